import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { BACK_END_EVENTS, fromBackEnd, isOwnEvent, UNSENT_EVENTS, WINDOW_EVENTS } from '../../src/platform/events.ts';

/** Who may send which event; the shell's manifest tests read the same file. */
const shared = JSON.parse(readFileSync(new URL('../../../../testdata/events.json', import.meta.url), 'utf8')) as {
  backEnd: string[];
  windows: string[];
};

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

describe('who sends an event', () => {
  it('agrees with the list the shell refuses to pages and the list windows may send', () => {
    const windows = new Set<string>(Object.values(WINDOW_EVENTS));
    // `vondo://library-change` is both: the local endpoint sends it too, as "cli".
    const backEnd = [...Object.values(BACK_END_EVENTS), ...Object.values(UNSENT_EVENTS)].filter((name) => !windows.has(name));
    expect(new Set(backEnd)).toEqual(new Set(shared.backEnd));
    expect(windows).toEqual(new Set(shared.windows));
  });

  it.each([
    [{ payload: 1, sender: null }, true],
    [{ payload: 1 }, true],
    [{ payload: 1, sender: 'strip' }, false],
    [{ payload: 1, sender: '' }, false],
    [{ payload: { origin: 'cli' }, sender: 'toast' }, false],
  ])('%j comes from the back end: %s', (message, expected) => {
    expect(fromBackEnd(message)).toBe(expected);
  });
});
