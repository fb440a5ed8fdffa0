import { describe, expect, it } from 'vitest';
import { CLIP_TYPES, isClipType } from '../src/records/kinds.ts';

describe('clip kinds', () => {
  it.each([
    ['text', true],
    ['tracking', true],
    ['secret', false], // a display kind, not a record kind
    ['Text', false],
    [3, false],
  ])('isClipType(%j) is %s', (value, expected) => {
    expect(isClipType(value)).toBe(expected);
  });

  it('keeps the hash order', () => {
    expect(CLIP_TYPES[0]).toBe('text');
    expect(CLIP_TYPES.at(-1)).toBe('tracking');
  });
});
