// A long code text drawn in pieces of 80 lines, each highlighted on its own: an edit redraws only the
// piece it falls in, and a long text shows its first pieces at once and the rest a moment later.
import { memo, useEffect, useMemo, useState } from 'react';
import { HighlightedCode } from '../ui/HighlightedCode.tsx';

export const PIECE_LINES = 80;
/** Pieces drawn with the first paint; more follow each tick until all are there. */
const FIRST_PIECES = 4;
const PIECES_PER_TICK = 12;

export function codePieces(code: string): string[] {
  const lines = code.split('\n');
  const pieces: string[] = [];
  for (let start = 0; start < lines.length; start += PIECE_LINES) pieces.push(lines.slice(start, start + PIECE_LINES).join('\n'));
  return pieces;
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
