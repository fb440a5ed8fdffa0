import { describe, expect, it } from 'vitest';
import { canonicalText } from '../../src/records/canonical.ts';
import { mergeClips, mergeCollections, mergeMembers } from '../../src/records/merge.ts';
import { stampEdit, stampMembership, stampRestore, stampTrash } from '../../src/records/stamping.ts';
import { isSyncable } from '../../src/records/syncable.ts';
import type { ClipRecord, Members } from '../../src/records/types.ts';
import { clip, collection, sealed, stamp } from './fixtures.ts';

/** Merges both ways round, checks that the order did not matter, and answers the result. */
function merged(a: ClipRecord, b: ClipRecord): ClipRecord {
  const ab = mergeClips(a, b);
  expect(canonicalText(mergeClips(b, a))).toBe(canonicalText(ab));
  return ab;
}

describe('mergeClips', () => {
  it('takes the fields of the device with the greater id when both edited at the same counter', () => {
    const first = clip({ title: 'from A', fieldsClock: stamp(7, 'devA') });
    const second = clip({ title: 'from B', fieldsClock: stamp(7, 'devB') });
    expect(merged(first, second).title).toBe('from B');
  });

  it('keeps one side’s fields and the other side’s later membership change', () => {
    const base = clip({ fieldsClock: stamp(3, 'devA') });
    const edited = stampEdit(base, { title: 'renamed' }, stamp(9, 'devA'), '2026-01-02T00:00:00.000Z');
    const filed = stampMembership(base, 'col-1', true, stamp(12, 'devB'), '2026-01-03T00:00:00.000Z');
    const result = merged(edited, filed);
    expect(result.title).toBe('renamed');
    expect(result.fieldsClock).toEqual(stamp(9, 'devA'));
    expect(result.collectionIds).toEqual(['col-1']);
    expect(result.updatedAt).toBe('2026-01-03T00:00:00.000Z');
  });

  it('keeps a removed membership as an entry and lets a later re-add win', () => {
    const base = stampMembership(clip(), 'col-1', true, stamp(2, 'devA'), '2026-01-02T00:00:00.000Z');
    const removed = stampMembership(base, 'col-1', false, stamp(3, 'devA'), '2026-01-03T00:00:00.000Z');
    expect(removed.members['col-1']).toEqual({ present: false, clock: stamp(3, 'devA') });
    expect(removed.collectionIds).toEqual([]);

    const readded = stampMembership(base, 'col-1', true, stamp(4, 'devB'), '2026-01-04T00:00:00.000Z');
    expect(merged(removed, readded).collectionIds).toEqual(['col-1']);
    expect(merged(removed, base).collectionIds).toEqual([]);
  });

  it('breaks a tie of equal stamps and equal times by the values, the same way on both sides', () => {
    const one = clip({ title: 'alpha', fieldsClock: stamp(5, 'devA') });
    const other = clip({ title: 'beta', fieldsClock: stamp(5, 'devA') });
    expect(merged(one, other).title).toBe('beta');
  });

  it('breaks a tie of equal stamps by the values even when the times differ', () => {
    // Two windows of one device stamped different edits alike. A rule on `updatedAt` would not
    // survive regrouping: the merged record carries the later time of both versions.
    const early = clip({ title: 'beta', fieldsClock: stamp(5, 'devA'), updatedAt: '2026-01-01T00:00:01.000Z' });
    const late = clip({ title: 'alpha', fieldsClock: stamp(5, 'devA'), updatedAt: '2026-01-01T00:00:02.000Z' });
    const older = clip({ title: 'gamma', fieldsClock: stamp(2, 'devB'), updatedAt: '2026-01-01T00:00:09.000Z' });
    const leftFirst = mergeClips(mergeClips(early, older), late);
    const rightFirst = mergeClips(early, mergeClips(older, late));
    expect(leftFirst.title).toBe('beta');
    expect(canonicalText(rightFirst)).toBe(canonicalText(leftFirst));
  });

  it('takes the earlier creation and the later update whichever side wins', () => {
    const winner = clip({
      fieldsClock: stamp(9, 'devB'),
      createdAt: '2026-01-05T00:00:00.000Z',
      updatedAt: '2026-01-05T00:00:00.000Z',
    });
    const loser = clip({
      fieldsClock: stamp(2, 'devA'),
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-09T00:00:00.000Z',
    });
    const result = merged(winner, loser);
    expect(result.fieldsClock).toEqual(stamp(9, 'devB'));
    expect([result.createdAt, result.updatedAt]).toEqual(['2026-01-01T00:00:00.000Z', '2026-01-09T00:00:00.000Z']);
  });

  it('follows trash and restore by their stamps', () => {
    const live = clip({ fieldsClock: stamp(4, 'devA') });
    const trashed = stampTrash(live, stamp(5, 'devA'), '2026-01-02T00:00:00.000Z');
    const restored = stampRestore(trashed, stamp(6, 'devB'), '2026-01-03T00:00:00.000Z');
    expect(merged(trashed, live).deletedAt).toBe('2026-01-02T00:00:00.000Z');
    expect(merged(trashed, restored).deletedAt).toBeUndefined();
    expect('deletedAt' in restored).toBe(false);
  });

  it('changes nothing when a version is merged again', () => {
    const a = stampMembership(clip({ fieldsClock: stamp(3, 'devA') }), 'c1', true, stamp(4, 'devA'), '2026-01-02T00:00:00.000Z');
    const b = stampEdit(clip(), { pinned: true, content: sealed('other') }, stamp(3, 'devB'), '2026-01-03T00:00:00.000Z');
    const ab = merged(a, b);
    expect(canonicalText(mergeClips(ab, b))).toBe(canonicalText(ab));
    expect(canonicalText(mergeClips(ab, ab))).toBe(canonicalText(ab));
  });

  it.each([
    ['different ids', clip({ id: 'x' }), clip({ id: 'y' }), 'cannot merge different clips: x vs y'],
    [
      'a malformed stamp',
      clip(),
      clip({ fieldsClock: { counter: Number.NaN, deviceId: 'devB' } }),
      /invalid stamp/,
    ],
  ])('refuses %s', (_name, a, b, message) => {
    expect(() => mergeClips(a, b)).toThrow(message);
  });

  it('merges the plain form sync carries the same way', () => {
    const { content: _a, ...restA } = clip({ fieldsClock: stamp(5, 'devA') });
    const { content: _b, ...restB } = clip({ fieldsClock: stamp(5, 'devA') });
    const a = { ...restA, text: 'one' };
    const b = { ...restB, text: 'two' };
    expect(mergeClips(a, b).text).toBe('two');
    expect(mergeClips(b, a).text).toBe('two');
  });
});

describe('mergeMembers', () => {
  const entry = (present: boolean, counter: number, deviceId = 'devA') => ({ present, clock: stamp(counter, deviceId) });

  it.each<[string, Members, Members, Members]>([
    ['one side only', { c1: entry(true, 1) }, {}, { c1: entry(true, 1) }],
    ['greater clock', { c1: entry(true, 2) }, { c1: entry(false, 3) }, { c1: entry(false, 3) }],
    ['equal counter, greater device', { c1: entry(false, 3, 'devB') }, { c1: entry(true, 3, 'devA') }, { c1: entry(false, 3, 'devB') }],
    ['equal clocks: present wins', { c1: entry(false, 3) }, { c1: entry(true, 3) }, { c1: entry(true, 3) }],
  ])('%s', (_name, a, b, expected) => {
    expect(mergeMembers(a, b)).toEqual(expected);
    expect(mergeMembers(b, a)).toEqual(expected);
  });
});

describe('mergeCollections', () => {
  it('takes the greater clock and the later update', () => {
    const renamed = collection({ name: 'Renamed', clock: stamp(4, 'devA'), updatedAt: '2026-01-02T00:00:00.000Z' });
    const deleted = collection({ deletedAt: '2026-01-01T00:00:00.000Z', clock: stamp(6, 'devB'), updatedAt: '2026-01-01T00:00:00.000Z' });
    for (const result of [mergeCollections(renamed, deleted), mergeCollections(deleted, renamed)]) {
      expect(result.name).toBe('Work');
      expect(result.deletedAt).toBe('2026-01-01T00:00:00.000Z');
      expect(result.updatedAt).toBe('2026-01-02T00:00:00.000Z');
    }
  });

  it('breaks equal clocks by the values', () => {
    const a = collection({ color: '#111111', clock: stamp(4, 'devA'), updatedAt: '2026-01-03T00:00:00.000Z' });
    const b = collection({ color: '#222222', clock: stamp(4, 'devA') });
    expect(mergeCollections(a, b).color).toBe('#222222');
    expect(mergeCollections(b, a)).toEqual(mergeCollections(a, b));
  });

  it('refuses different ids', () => {
    expect(() => mergeCollections(collection({ id: 'p' }), collection({ id: 'q' }))).toThrow(
      'cannot merge different collections: p vs q',
    );
  });
});

describe('isSyncable', () => {
  it.each([
    ['an ordinary clip', clip(), true],
    ['a concealed clip', clip({ sensitive: true, title: 'Concealed', preview: '' }), true],
    ['an ephemeral clip', clip({ ephemeral: true }), false],
    ['a local-only clip', clip({ meta: { localOnly: true } }), false],
  ])('%s: %s', (_name, record, expected) => {
    expect(isSyncable(record)).toBe(expected);
  });
});
