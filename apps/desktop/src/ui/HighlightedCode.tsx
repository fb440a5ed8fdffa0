// A code view: highlighted where it can be, plain where not; optionally with line numbers.
import { useMemo } from 'react';
import { highlightCode, splitHighlightedLines } from './highlight.ts';

const LINE_NUMBER_COLOUR = 'rgba(229,233,240,0.34)';

/** The gutter's width for `lineCount` lines, in character widths (editors that overlay the view use it). */
export function gutterWidth(lineCount: number): string {
  return `${String(Math.max(1, lineCount)).length}ch`;
}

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
  const className = ['hljs-code', onSurface ? 'hljs-on-surface' : '', markup === undefined ? 'is-plain' : ''].filter(Boolean).join(' ');
  const wrapping = wrap ? { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' } as const : { whiteSpace: 'pre' } as const;

  if (!lineNumbers) {
    return (
      <pre className={className} style={{ margin: 0, ...wrapping }}>
        {markup === undefined ? <code>{code}</code> : <code dangerouslySetInnerHTML={{ __html: markup }} />}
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
