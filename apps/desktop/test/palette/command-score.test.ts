import { describe, expect, it } from 'vitest';
import { commandScore } from '../../src/palette/command-score.ts';

describe('command score', () => {
  it.each([
    // label, hint, query, score (null: dropped)
    ['Open settings', undefined, 'set', 81.87],
    ['Search clips', 'Library', 'lib', 11.93],
    ['Trashed notes', 'Clip', 'trash', 133.87],
    ['Open trash', 'Empty', 'trash', 103.9],
    ['Open settings', undefined, '', 0],
    ['Open settings', 'General', 'xyz', null],
    // Letters in order but spread further than the allowed span do not match.
    ['a' + 'x'.repeat(30) + 'b', undefined, 'ab', null],
    // The best of all starting points, where "p" after "-" starts a word.
    ['open-paste', undefined, 'ps', 14.9],
    // Case and locale: upper-case text matches a lower-case query.
    ['NEW CLIP', undefined, 'nc', 26.92],
  ] as const)('%s / %s for %j', (label, hint, query, expected) => {
    const score = commandScore(label, hint, query);
    if (expected === null) expect(score).toBeNull();
    else expect(score).toBeCloseTo(expected, 6);
  });

  it('ranks a clip whose title starts with the query above the command that contains it', () => {
    const ranked = [
      ['Open trash', 'Empty'],
      ['Trashed notes', 'Clip'],
    ].sort(([a, ah], [b, bh]) => commandScore(b!, bh, 'trash')! - commandScore(a!, ah, 'trash')!);
    expect(ranked.map(([label]) => label)).toEqual(['Trashed notes', 'Open trash']);
  });
});
