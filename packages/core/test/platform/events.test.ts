import { describe, expect, it } from 'vitest';
import { BACK_END_EVENTS, isOwnEvent, WINDOW_EVENTS } from '../../src/platform/events.ts';

describe('event names', () => {
  it('are an area, "://" and a lower-case hyphenated name', () => {
    for (const name of [...Object.values(BACK_END_EVENTS), ...Object.values(WINDOW_EVENTS)]) {
      expect(name).toMatch(/^[a-z][a-z0-9-]*:\/\/[a-z][a-z-]*$/);
    }
  });

  it.each([
    [{ origin: 'main' }, 'main', true],
    [{ origin: 'strip' }, 'main', false],
    [{ origin: 'cli', revision: 3 }, 'main', false],
    [{}, 'main', false],
    [null, 'main', false],
    ['main', 'main', false],
  ])('%j sent by %s is its own: %s', (payload, label, own) => {
    expect(isOwnEvent(payload, label)).toBe(own);
  });
});
