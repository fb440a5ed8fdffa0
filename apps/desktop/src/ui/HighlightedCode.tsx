// A code view: highlighted where it can be, plain where not; optionally with line numbers.
import { useMemo } from 'react';
import { highlightCode, splitHighlightedLines } from './highlight.ts';

const LINE_NUMBER_COLOUR = 'rgba(229,233,240,0.34)';

/** The gutter's width for `lineCount` lines, in character widths (editors that overlay the view use it). */
export function gutterWidth(lineCount: number): string {
  return `${String(Math.max(1, lineCount)).length}ch`;
}

/**
 * Long highlighted code is drawn in pieces of this many lines; the engine lays out only the pieces near
 * the view (the rest keep an estimated height until they scroll close).
 */
export const CODE_PIECE_LINES = 200;

/** The highlighted lines in pieces of `CODE_PIECE_LINES`, each piece's markup well formed. */
function markupPieces(markup: string): string[] {
  const lines = splitHighlightedLines(markup);
  const pieces: string[] = [];
  for (let at = 0; at < lines.length; at += CODE_PIECE_LINES) pieces.push(lines.slice(at, at + CODE_PIECE_LINES).join('\n'));
  return pieces;
}

const pieceStyle = (html: string) =>
  ({ display: 'block', contentVisibility: 'auto', containIntrinsicBlockSize: `auto ${(html.split('\n').length * 1.5).toFixed(1)}em` }) as const;

const escapeHtml = (text: string): string => text.replace(/&/gu, '&amp;').replace(/</gu, '&lt;').replace(/>/gu, '&gt;');

export function HighlightedCode({
  code,
  language,
  wrap = true,
  lineNumbers = false,
  onSurface = false,
  firstLine = 1,
  gutterLines,
}: {
  code: string;
  language?: string;
  wrap?: boolean;
  lineNumbers?: boolean;
  /** Drawn on a light surface of its own. */
  onSurface?: boolean;
  /** The number of the first line (a piece of a longer text). */
  firstLine?: number;
  /** The line count the gutter is sized for, when this view is a piece of a longer text. */
  gutterLines?: number;
}) {
  const markup = useMemo(() => highlightCode(code, language), [code, language]);
  const lines = useMemo(() => {
    if (!lineNumbers) return [];
    return markup === undefined ? code.split('\n').map(escapeHtml) : splitHighlightedLines(markup);
  }, [code, markup, lineNumbers]);
  // Short code is one block; a long one is drawn in pieces only when it is not already split by lines.
  const pieces = useMemo(
    () => (lineNumbers || markup === undefined || !hasMoreLines(code, CODE_PIECE_LINES) ? undefined : markupPieces(markup)),
    [code, markup, lineNumbers],
  );
  const className = ['hljs-code', onSurface ? 'hljs-on-surface' : '', markup === undefined ? 'is-plain' : ''].filter(Boolean).join(' ');
  const wrapping = wrap ? { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' } as const : { whiteSpace: 'pre' } as const;

  if (!lineNumbers) {
    return (
      <pre className={className} style={{ margin: 0, ...wrapping }}>
        {markup === undefined ? (
          <code>{code}</code>
        ) : pieces === undefined ? (
          <code dangerouslySetInnerHTML={{ __html: markup }} />
        ) : (
          pieces.map((piece, index) => <code key={index} style={pieceStyle(piece)} dangerouslySetInnerHTML={{ __html: piece }} />)
        )}
      </pre>
    );
  }
  return (
    <pre className={className} style={{ margin: 0, display: 'grid', gridTemplateColumns: `${gutterWidth(gutterLines ?? lines.length)} 1fr`, columnGap: 12 }}>
      {lines.map((line, index) => (
        <LineRow key={index} number={index + firstLine} html={line} wrapping={wrapping} />
      ))}
    </pre>
  );
}

/** Whether the text has more than `count` lines, without splitting it. */
function hasMoreLines(text: string, count: number): boolean {
  let at = -1;
  for (let breaks = 0; breaks < count; breaks += 1) {
    at = text.indexOf('\n', at + 1);
    if (at === -1) return false;
  }
  return true;
}

function LineRow({ number, html, wrapping }: { number: number; html: string; wrapping: { whiteSpace: 'pre' | 'pre-wrap'; overflowWrap?: 'anywhere' } }) {
  return (
    <>
      <span className="code-line-number" aria-hidden="true" style={{ textAlign: 'right', userSelect: 'none', fontVariantNumeric: 'tabular-nums', color: `var(--code-line-number, ${LINE_NUMBER_COLOUR})` }}>
        {number}
      </span>
      <code className="code-line" style={wrapping} dangerouslySetInnerHTML={{ __html: html === '' ? ' ' : html }} />
    </>
  );
}
