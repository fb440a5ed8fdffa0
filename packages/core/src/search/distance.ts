// Near spellings: the optimal string alignment distance (insertions, deletions, substitutions and
// swaps of two neighbours, each costing 1) over UTF-16 units, given up as soon as it must exceed the
// edits allowed.

/** Edits allowed when correcting a word of this many units: none below 4, one below 8, else two. */
export function allowedEdits(length: number): number {
  if (length < 4) return 0;
  if (length < 8) return 1;
  return 2;
}

/**
 * The distance between two texts, or `Infinity` when it is larger than `limit`: the lengths differ
 * by more than the limit, or every cell of some row of the table exceeds it.
 */
export function boundedDistance(a: string, b: string, limit: number): number {
  if (Math.abs(a.length - b.length) > limit) return Infinity;
  const width = b.length + 1;
  // Three rows: the one before the previous (for swaps), the previous and the current.
  let before = new Array<number>(width).fill(0);
  let previous = Array.from({ length: width }, (_, j) => j);
  let current = new Array<number>(width).fill(0);
  for (let i = 1; i <= a.length; i += 1) {
    current[0] = i;
    let rowLowest = i;
    const ai = a.charCodeAt(i - 1);
    for (let j = 1; j <= b.length; j += 1) {
      const bj = b.charCodeAt(j - 1);
      const cost = ai === bj ? 0 : 1;
      let value = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
      if (i > 1 && j > 1 && ai === b.charCodeAt(j - 2) && a.charCodeAt(i - 2) === bj) {
        value = Math.min(value, before[j - 2]! + 1);
      }
      current[j] = value;
      if (value < rowLowest) rowLowest = value;
    }
    if (rowLowest > limit) return Infinity;
    [before, previous, current] = [previous, current, before];
  }
  const distance = previous[b.length]!;
  return distance > limit ? Infinity : distance;
}
