import { describe, expect, it } from 'vitest';
import { PIECE_LINES, codePieces } from '../../src/detail/ChunkedCode';
import { countLines } from '../../src/detail/detail-text';

const lines = (count: number, end = '') => Array.from({ length: count }, (_, index) => `line ${index}`).join('\n') + end;

/** The pieces by their definition: the text's lines in groups of 80, each group joined again. */
function byLines(code: string): string[] {
  const all = code.split('\n');
  const pieces: string[] = [];
  for (let start = 0; start < all.length; start += PIECE_LINES) pieces.push(all.slice(start, start + PIECE_LINES).join('\n'));
  return pieces;
}

describe('long code in pieces', () => {
  it.each([
    ['an empty text', ''],
    ['one line', 'a'],
    ['exactly one piece', lines(PIECE_LINES)],
    ['one piece and a line break', lines(PIECE_LINES, '\n')],
    ['one line more than a piece', lines(PIECE_LINES + 1)],
    ['blank lines across a boundary', `${lines(PIECE_LINES - 1)}\n\n\n${lines(3)}`],
    ['three pieces and a bit', lines(3 * PIECE_LINES + 7, '\n')],
  ])('%s: the pieces join back to the text, cut every 80 lines, and count its lines', (_name, code) => {
    const pieces = codePieces(code);
    expect(pieces).toEqual(byLines(code));
    expect(pieces.join('\n')).toBe(code);
    expect(countLines(code)).toBe(code.split('\n').length);
  });
});
