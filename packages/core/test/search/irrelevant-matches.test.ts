import { describe, expect, it } from 'vitest';
import {
  IRRELEVANT_MATCHES_KEY,
  readIrrelevantMatches,
  recordIrrelevantMatch,
} from '../../src/search/irrelevant-matches.ts';
import { LocalMap } from '../library/harness.ts';

const envelope = (ids: readonly string[]) => JSON.stringify({ version: 1, value: { rejectedClipIds: ids } });
const many = (count: number) => Array.from({ length: count }, (_, i) => `id-${i}`);

describe('irrelevant meaning matches', () => {
  // [stored value (null: nothing), ids read, value afterwards]
  it.each([
    ['nothing stored', null, [], null],
    ['an envelope', envelope(['a', 'b']), ['a', 'b'], envelope(['a', 'b'])],
    ['a bare list', JSON.stringify(['a', 'b', 'a']), ['b', 'a'], envelope(['b', 'a'])],
    ['a bare list over 500', JSON.stringify(many(502)), many(502).slice(2), envelope(many(502).slice(2))],
    ['unreadable JSON', '{oops', [], envelope([])],
    ['another version', JSON.stringify({ version: 2, value: { rejectedClipIds: ['a'] } }), [], envelope([])],
    ['duplicate ids', envelope(['a', 'a']), [], envelope([])],
    ['an id too long', envelope(['x'.repeat(257)]), [], envelope([])],
    ['a bare list with a number', JSON.stringify(['a', 3]), [], envelope([])],
    ['over 500 in an envelope', envelope(many(501)), [], envelope([])],
  ])('reads %s', (_name, stored, read, after) => {
    const area = new LocalMap();
    if (stored !== null) area.setItem(IRRELEVANT_MATCHES_KEY, stored);
    expect([...readIrrelevantMatches(area)]).toEqual(read);
    expect(area.getItem(IRRELEVANT_MATCHES_KEY)).toBe(after);
  });

  it('records a clip once, last, and keeps the newest 500', () => {
    const area = new LocalMap();
    area.setItem(IRRELEVANT_MATCHES_KEY, envelope(many(500)));
    recordIrrelevantMatch(area, 'id-0');
    recordIrrelevantMatch(area, 'new');
    const ids = [...readIrrelevantMatches(area)];
    expect(ids).toHaveLength(500);
    expect(ids.slice(-2)).toEqual(['id-0', 'new']);
    expect(ids[0]).toBe('id-2');
    expect(() => recordIrrelevantMatch(area, '')).toThrow(RangeError);
  });
});
