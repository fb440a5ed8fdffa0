// The palette's fuzzy score: a query scores against a text when its characters occur in order, more
// for a plain substring, a match at the start, consecutive characters and characters that start words,
// less for gaps and for long texts.

const SEPARATORS = new Set([' ', '-', '_', '.', '/', '\\', ':', '·', '(', '[', '{', '\u2019', "'", ',']);

/** The score of `query` against one text, or null when it does not match. */
export function textScore(text: string, query: string): number | null {
  if (query === '') return 0;
  const hay = Array.from(text.toLocaleLowerCase());
  const needle = Array.from(query.toLocaleLowerCase());
  const startsWord = (position: number) => position === 0 || SEPARATORS.has(hay[position - 1]!);
  const substring = hay.join('').includes(needle.join(''));
  const base = substring ? 45 + (substringAtStart(hay, needle) ? 30 : 0) : 0;
  const span = substring ? Number.POSITIVE_INFINITY : Math.max(24, 4 * needle.length);

  const match = (start: number): number | null => {
    let pos = start;
    let last = -2;
    let points = 0;
    for (const character of needle) {
      const found = hay.indexOf(character, pos);
      if (found < 0 || found - start + 1 > span) return null;
      points += 1;
      if (found === last + 1) points += 10;
      if (startsWord(found)) points += 14;
      if (found > pos) points -= Math.min(found - pos, 6);
      last = found;
      pos = found + 1;
    }
    return points;
  };

  let best: number | null = null;
  for (let start = hay.indexOf(needle[0]!); start >= 0; start = hay.indexOf(needle[0]!, start + 1)) {
    const points = match(start);
    if (points !== null && (best === null || points > best)) best = points;
    if (substring) break;
  }
  if (best === null) return null;
  return base + best - 0.01 * hay.length;
}

function substringAtStart(hay: readonly string[], needle: readonly string[]): boolean {
  return needle.every((character, index) => hay[index] === character);
}

/** The primary text's score; failing that the secondary's less 100; null when neither matches. */
export function commandScore(primary: string, secondary: string | undefined, query: string): number | null {
  const first = textScore(primary, query);
  if (first !== null) return first;
  if (secondary === undefined) return null;
  const second = textScore(secondary, query);
  return second === null ? null : second - 100;
}
