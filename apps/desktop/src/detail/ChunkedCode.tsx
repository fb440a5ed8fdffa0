// A long code text drawn in pieces of 80 lines, each highlighted on its own: an edit redraws only the
// piece it falls in, and a long text shows its first pieces at once and the rest a moment later.
import { memo, useEffect, useMemo, useState } from 'react';
import { HighlightedCode } from '../ui/HighlightedCode.tsx';

export const PIECE_LINES = 80;
/** Pieces drawn with the first paint; more follow each tick until all are there. */
const FIRST_PIECES = 4;
const PIECES_PER_TICK = 12;

/**
 * The text cut after every 80th line break. It runs on every keystroke, so it walks the line breaks
 * and cuts the text once per piece instead of splitting it into lines and joining them again.
 */
export function codePieces(code: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  for (;;) {
    let end = start - 1;
    for (let line = 0; line < PIECE_LINES; line += 1) {
      end = code.indexOf('\n', end + 1);
      if (end < 0) break;
    }
    if (end < 0) {
      pieces.push(code.slice(start));
      return pieces;
    }
    pieces.push(code.slice(start, end));
    start = end + 1;
  }
}

const Piece = memo(HighlightedCode);

export function ChunkedCode({ code, language, wrap, lineNumbers }: { code: string; language?: string | undefined; wrap: boolean; lineNumbers: boolean }) {
  const pieces = useMemo(() => codePieces(code), [code]);
  const [shown, setShown] = useState(FIRST_PIECES);
  useEffect(() => {
    if (shown >= pieces.length) return undefined;
    const timer = setTimeout(() => setShown((count) => count + PIECES_PER_TICK), 0);
    return () => clearTimeout(timer);
  }, [shown, pieces.length]);
  const lineCount = pieces.length === 0 ? 1 : (pieces.length - 1) * PIECE_LINES + (pieces.at(-1)?.split('\n').length ?? 1);
  return (
    <div className="chunked-code">
      {pieces.slice(0, shown).map((piece, index) => (
        <Piece
          key={index}
          code={piece}
          {...(language === undefined ? {} : { language })}
          wrap={wrap}
          lineNumbers={lineNumbers}
          firstLine={index * PIECE_LINES + 1}
          gutterLines={lineCount}
        />
      ))}
    </div>
  );
}
