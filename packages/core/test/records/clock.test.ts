import { describe, expect, it } from 'vitest';
import { canonicalText } from '../../src/records/canonical.ts';
import { compareStamps, LamportClock, nextStamp } from '../../src/records/clock.ts';
import { stampEdit, stampMembership } from '../../src/records/stamping.ts';
import { clip, stamp } from './fixtures.ts';

describe('LamportClock', () => {
  it('ticks from 0 and catches up with what it observes without adding 1', () => {
    const clock = new LamportClock('devA');
    expect(clock.tick()).toEqual(stamp(1, 'devA'));
    clock.observe(stamp(10, 'devB'));
    expect(clock.value()).toBe(10);
    clock.observe(stamp(4, 'devC'));
    expect(clock.counter).toBe(10);
    expect(clock.tick()).toEqual(stamp(11, 'devA'));
  });

  it.each([
    ['a negative counter', { counter: -1, deviceId: 'x' }],
    ['a fractional counter', { counter: 1.5, deviceId: 'x' }],
    ['an infinite counter', { counter: Number.POSITIVE_INFINITY, deviceId: 'x' }],
    ['a counter past the safe integers', { counter: 2 ** 53, deviceId: 'x' }],
    ['a missing device id', { counter: 1 }],
  ])('refuses to observe %s and keeps its counter', (_name, bad) => {
    const clock = new LamportClock('devA');
    clock.observe(stamp(5, 'devB'));
    expect(() => clock.observe(bad as never)).toThrow(RangeError);
    expect(clock.value()).toBe(5);
  });
});

describe('compareStamps', () => {
  it.each([
    [stamp(3, 'b'), stamp(5, 'a'), -2],
    [stamp(5, 'a'), stamp(3, 'z'), 2],
    [stamp(7, 'devB'), stamp(7, 'devA'), 1],
    [stamp(7, 'devA'), stamp(7, 'devB'), -1],
    [stamp(7, 'devA'), stamp(7, 'devA'), 0],
    // Text order is by UTF-16 code units: upper case sorts before lower case.
    [stamp(1, 'Z'), stamp(1, 'a'), -1],
  ])('%j against %j is %d', (a, b, expected) => {
    expect(compareStamps(a, b)).toBe(expected);
  });
});

describe('nextStamp and the stamp rules', () => {
  it.each([
    ['no previous stamp', stamp(4, 'devA'), undefined, stamp(4, 'devA')],
    ['fresh is later', stamp(4, 'devA'), stamp(3, 'devB'), stamp(4, 'devA')],
    ['another clock ran ahead', stamp(4, 'devA'), stamp(9, 'devB'), stamp(10, 'devA')],
    ['equal counter, greater device id before', stamp(9, 'devA'), stamp(9, 'devB'), stamp(10, 'devA')],
    ['the same stamp again', stamp(9, 'devA'), stamp(9, 'devA'), stamp(10, 'devA')],
  ])('%s', (_name, fresh, previous, expected) => {
    expect(nextStamp(fresh, previous)).toEqual(expected);
  });

  it('stampEdit lays the changes over, removes fields given as undefined and keeps other meta keys', () => {
    const before = clip({ expiresAt: '2026-02-01T00:00:00.000Z', meta: { sourceApp: 'Editor', custom: 1 }, fieldsClock: stamp(9, 'devB') });
    const after = stampEdit(
      before,
      { title: 'New', expiresAt: undefined, meta: { ...before.meta, language: 'go' } },
      stamp(4, 'devA'),
      '2026-01-05T00:00:00.000Z',
    );
    expect(after).toMatchObject({ title: 'New', fieldsClock: stamp(10, 'devA'), updatedAt: '2026-01-05T00:00:00.000Z' });
    expect(after.meta).toEqual({ sourceApp: 'Editor', custom: 1, language: 'go' });
    expect('expiresAt' in after).toBe(false);
    expect(before.title).toBe('hello');
  });

  it.each([
    ['the id', { id: 'other' }],
    ['the membership', { members: {} }],
    ['a required field to nothing', { title: undefined }],
  ])('stampEdit refuses to change %s', (_name, changes) => {
    expect(() => stampEdit(clip(), changes as never, stamp(2, 'devA'), 'now')).toThrow(TypeError);
  });

  it('stampMembership stamps the entry on its own clock and leaves the fields clock alone', () => {
    const before = clip({ fieldsClock: stamp(8, 'devA') });
    const added = stampMembership(before, 'b-col', true, stamp(2, 'devA'), '2026-01-02T00:00:00.000Z');
    const both = stampMembership(added, 'a-col', true, stamp(3, 'devA'), '2026-01-03T00:00:00.000Z');
    const again = stampMembership(both, 'b-col', true, stamp(1, 'devA'), '2026-01-04T00:00:00.000Z');
    expect(again.collectionIds).toEqual(['a-col', 'b-col']);
    expect(again.members['b-col']?.clock).toEqual(stamp(3, 'devA'));
    expect(again.fieldsClock).toEqual(stamp(8, 'devA'));
    expect(again.updatedAt).toBe('2026-01-04T00:00:00.000Z');
  });
});

describe('canonicalText', () => {
  it.each([
    ['key order does not matter', { b: 1, a: [true, null] }, '{"a":[true,null],"b":1}'],
    ['absent fields are left out', { a: undefined, b: 'x' }, '{"b":"x"}'],
    ['only quotes, reverse solidus and controls are escaped', 'q"\\\n\u0001é/', '"q\\"\\\\\\n\\u0001é/"'],
    ['numbers in their shortest form', [1.5, -0, 1e21, 0.1], '[1.5,0,1e+21,0.1]'],
    ['byte arrays', new Uint8Array([0, 7, 255]), 'bytes:0,7,255'],
    ['keys in code-unit order', { 'é': 1, Z: 2, a: 3 }, '{"Z":2,"a":3,"é":1}'],
  ])('%s', (_name, value, expected) => {
    expect(canonicalText(value)).toBe(expected);
  });
});
