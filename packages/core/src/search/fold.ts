// Folding for search: the same lower-casing and accent removal for query words and every field a
// query is compared with, and the tokens a typed query becomes.

const COMBINING_MARKS = /\p{M}/gu;
const WORD_BREAKS = /[^\p{L}\p{N}]+/u;
const QUOTED = /"([^"]+)"/g;

/** Whether every UTF-16 unit of the text is ASCII. */
function isAscii(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (text.charCodeAt(i) > 127) return false;
  return true;
}

/**
 * Lower-cases the text, and strips accents from letters that decompose into one unit and combining
 * marks ("É" → "e"); a code point that would not fold to a single unit stays as it was. Plain ASCII
 * text is only lower-cased.
 */
export function foldSearchText(text: string): string {
  if (isAscii(text)) return text.toLowerCase();
  let folded = '';
  for (const point of text) {
    const bare = point.normalize('NFD').replace(COMBINING_MARKS, '');
    folded += bare.length === 1 ? bare : point;
  }
  return folded.toLowerCase();
}

export interface QueryToken {
  readonly text: string;
  /** A double-quoted phrase: matched as typed, never through aliases or near spellings. */
  readonly literal: boolean;
}

/**
 * The tokens of a query: every double-quoted phrase (folded, trimmed, non-empty) as a literal token,
 * then the folded words of the rest (runs of letters and digits), each group in query order.
 */
export function queryTokens(query: string): QueryToken[] {
  const literals: QueryToken[] = [];
  const rest = query.replace(QUOTED, (_whole, phrase: string) => {
    const text = foldSearchText(phrase).trim();
    if (text !== '') literals.push({ text, literal: true });
    return ' ';
  });
  const words = foldSearchText(rest)
    .split(WORD_BREAKS)
    .filter((word) => word !== '')
    .map((text) => ({ text, literal: false }));
  return [...literals, ...words];
}

/** Whether the code point is a Unicode letter or digit. */
export function isLetterOrDigit(point: string): boolean {
  return /^[\p{L}\p{N}]$/u.test(point);
}

const WORDS = /[\p{L}\p{N}]+/gu;

/** The distinct words (runs of letters and digits) of the texts, in order of first appearance. */
export function distinctWords(texts: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const text of texts) for (const [word] of text.matchAll(WORDS)) seen.add(word);
  return [...seen];
}
