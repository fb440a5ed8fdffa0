import { describe, expect, it } from 'vitest';
import { ChangeAccumulator, readLibraryChange } from '../../src/clips/change-events.ts';
import type { LibraryChange } from '../../src/clips/change-events.ts';

type Event = Pick<LibraryChange, 'operation' | 'ids' | 'revision'>;

describe('change accumulator', () => {
  it.each<[string, Event[], { ids: string[]; reset: boolean; trash: boolean; revision: number }]>([
    ['upserts gather their ids', [
      { operation: 'upsert', ids: ['a', 'b'], revision: 3 },
      { operation: 'membership', ids: ['b', 'c'], revision: 2 },
    ], { ids: ['a', 'b', 'c'], reset: false, trash: false, revision: 3 }],
    ['a delete also reloads the trash', [{ operation: 'delete', ids: ['a'], revision: 1 }], { ids: ['a'], reset: false, trash: true, revision: 1 }],
    ['a reset reloads everything', [{ operation: 'reset', ids: ['x'], revision: 5 }], { ids: [], reset: true, trash: false, revision: 5 }],
    // An event that names no clip stands for everything, also when it shares the period with one that does.
    ['an upsert without ids beside one with ids still reloads', [
      { operation: 'upsert', ids: ['a'], revision: 1 },
      { operation: 'upsert', ids: [], revision: 2 },
    ], { ids: ['a'], reset: true, trash: false, revision: 2 }],
  ])('%s', (_name, events, expected) => {
    const accumulator = new ChangeAccumulator();
    for (const event of events) accumulator.add(event);
    expect(accumulator.drain()).toEqual(expected);
  });

  it('draining clears ids and flags but keeps the highest revision', () => {
    const accumulator = new ChangeAccumulator();
    accumulator.add({ operation: 'delete', ids: ['a'], revision: 9 });
    accumulator.drain();
    accumulator.add({ operation: 'upsert', ids: ['b'], revision: 4 });
    expect(accumulator.drain()).toEqual({ ids: ['b'], reset: false, trash: false, revision: 9 });
  });
});

describe('reading a change event', () => {
  it.each([
    ['a well-formed event', { revision: 7, origin: 'main', scope: 'clips', operation: 'delete', ids: ['a'] }, { revision: 7, origin: 'main', operation: 'delete', ids: ['a'] }],
    ['ids that are not texts are dropped', { revision: 1, origin: 'cli', operation: 'upsert', ids: ['a', 3, '', null] }, { ids: ['a'] }],
    ['an unknown operation reloads everything', { revision: 1, origin: 'main', operation: 'shuffle', ids: ['a'] }, { operation: 'reset' }],
    ['a revision that is not a count', { revision: -2, origin: 'main', operation: 'upsert', ids: [] }, { revision: 0 }],
    ['no payload', null, { revision: 0, origin: '', operation: 'reset', ids: [] }],
  ])('%s', (_name, payload, expected) => {
    expect(readLibraryChange(payload)).toMatchObject(expected);
  });
});
