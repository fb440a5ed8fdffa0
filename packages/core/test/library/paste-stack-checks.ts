// The paste stack's stored queue, session and history over a real storage: every queue change
// resets where a run stands and keeps only the transforms of clips still queued, transforms keep
// the session of the same queue, the history keeps each finished run once and only the newest 20,
// and running a recent run again queues its clips with their transforms. The body takes a factory
// of storages, so the same cases run on memory and, inside the shell, on SQLCipher.

import { beforeEach, describe, expect, it } from 'vitest';
import type { ClipItem } from '../../src/clips/clip-item.ts';
import { StoredPasteStack } from '../../src/library/paste-stack-model.ts';
import type { StackSession } from '../../src/platform/paste.ts';
import type { Storage } from '../../src/storage/types.ts';

export type StackStorageFactory = () => Promise<Pick<Storage, 'getPasteStack' | 'savePasteStack' | 'getPasteStackSession' | 'savePasteStackSession' | 'getPasteStackHistory' | 'savePasteStackHistory'>>;

export const stackItem = (id: string): ClipItem =>
  ({ id, kind: 'text', source: 'linux', title: `Clip ${id}`, preview: id, body: id, createdAt: '2026-01-01T00:00:00.000Z', copiedAt: '2026-01-01T00:00:00.000Z', favorite: false, pinned: false, collectionIds: [] }) as ClipItem;

const session = (fields: Partial<StackSession>): StackSession => ({ ids: [], currentIndex: 0, paused: false, transforms: {}, runId: null, ...fields });

export function describePasteStackChecks(name: string, factory: StackStorageFactory): void {
  describe(`paste stack storage: ${name}`, () => {
    let storage: Awaited<ReturnType<StackStorageFactory>>;
    let model: StoredPasteStack;
    let broadcasts: number;
    let clock: number;

    beforeEach(async () => {
      storage = await factory();
      broadcasts = 0;
      clock = Date.UTC(2026, 2, 1);
      model = new StoredPasteStack({
        storage: async () => storage as Storage,
        loadedItems: () => ['a', 'b', 'c', 'd', 'e'].map(stackItem),
        itemsFor: async () => [],
        broadcast: () => void (broadcasts += 1),
        nowIso: () => new Date((clock += 1000)).toISOString(),
      });
      await model.replace(['a', 'b', 'c']);
      await model.saveSession(session({ ids: ['a', 'b', 'c'], currentIndex: 2, paused: true, transforms: { a: 'upper', c: 'base64' }, runId: 'run-1' }));
      broadcasts = 0;
    });

    const storedSession = async () => (await storage.getPasteStackSession()) as Record<string, unknown>;

    it.each([
      ['adding', (m: StoredPasteStack) => m.add(['d', 'a']), ['a', 'b', 'c', 'd'], { a: 'upper', c: 'base64' }],
      ['removing', (m: StoredPasteStack) => m.remove('c'), ['a', 'b'], { a: 'upper' }],
      ['removing the missing ones', (m: StoredPasteStack) => m.removeMany(['a', 'x', 'c']), ['b'], undefined],
      ['moving down', (m: StoredPasteStack) => m.moveItem('a', 2), ['b', 'c', 'a'], { a: 'upper', c: 'base64' }],
      ['dropping in front of another', (m: StoredPasteStack) => m.reorder('c', 'a'), ['c', 'a', 'b'], { a: 'upper', c: 'base64' }],
      ['dropping on the end', (m: StoredPasteStack) => m.reorder('a', null), ['b', 'c', 'a'], { a: 'upper', c: 'base64' }],
      ['clearing', (m: StoredPasteStack) => m.clear(), [], undefined],
      ['replacing (an import)', (m: StoredPasteStack) => m.replace(['e', 'c']), ['e', 'c'], { c: 'base64' }],
    ])('%s stores the queue and a fresh session with the transforms still queued', async (_name, change, queue, transforms) => {
      await change(model);
      expect(await storage.getPasteStack()).toEqual(queue);
      expect(await storedSession()).toEqual({ ids: queue, currentIndex: 0, paused: false, ...(transforms === undefined ? {} : { transforms }) });
      expect(model.getIdsSnapshot()).toEqual(queue);
      expect(model.getSnapshot().map((item) => item.id)).toEqual(queue);
      expect(broadcasts).toBe(1);
    });

    it.each([
      ['adding a queued id', (m: StoredPasteStack) => m.add(['b'])],
      ['moving past the top', (m: StoredPasteStack) => m.moveItem('a', -1)],
      ['moving past the end', (m: StoredPasteStack) => m.moveItem('c', 1)],
      ['moving an id not queued', (m: StoredPasteStack) => m.moveItem('x', 1)],
      ['dropping on itself', (m: StoredPasteStack) => m.reorder('b', 'b')],
      ['dropping in front of its own successor', (m: StoredPasteStack) => m.reorder('a', 'b')],
      ['dropping the last on the end', (m: StoredPasteStack) => m.reorder('c', 'x')],
      ['dropping an id not queued', (m: StoredPasteStack) => m.reorder('x', 'a')],
      ['removing an id not queued', (m: StoredPasteStack) => m.remove('x')],
    ])('%s changes nothing and keeps the session', async (_name, change) => {
      await change(model);
      expect(await storage.getPasteStack()).toEqual(['a', 'b', 'c']);
      expect(await storedSession()).toMatchObject({ currentIndex: 2, runId: 'run-1' });
      expect(broadcasts).toBe(0);
    });

    it('a transform keeps the session of the same queue; of another queue it starts afresh', async () => {
      await model.setTransform('b', 'sort-lines');
      expect(await storedSession()).toEqual({ ids: ['a', 'b', 'c'], currentIndex: 2, paused: true, transforms: { a: 'upper', b: 'sort-lines', c: 'base64' } });
      await model.setTransform('a', null);
      await model.setTransform('b', undefined);
      await model.setTransform('c', null);
      expect(await storedSession()).toEqual({ ids: ['a', 'b', 'c'], currentIndex: 2, paused: true });

      await model.saveSession(session({ ids: ['c', 'b', 'a'], currentIndex: 1, paused: true, transforms: { a: 'upper' } }));
      await model.setTransform('b', 'base64');
      expect(await storedSession()).toEqual({ ids: ['a', 'b', 'c'], currentIndex: 0, paused: false, transforms: { b: 'base64' } });
    });

    it('records a finished run once, newest first, keeping the 20 newest', async () => {
      const finished = (runId: string | null, currentIndex = 3) => session({ ids: ['a', 'b', 'c'], currentIndex, transforms: { a: 'upper' }, runId });
      await model.recordRun(finished(null));
      await model.recordRun(finished('short', 2));
      expect(await model.getHistory()).toEqual([]);

      await model.recordRun(finished('run-0'));
      await model.recordRun(finished('run-0'));
      const [first] = await model.getHistory();
      expect(first).toEqual({ id: 'run-0', completedAt: expect.stringMatching(/^2026-03-01T00:00:\d\d\.000Z$/u), steps: [{ clipId: 'a', transformId: 'upper' }, { clipId: 'b' }, { clipId: 'c' }] });
      expect(await model.getHistory()).toHaveLength(1);

      for (let run = 1; run <= 21; run += 1) await model.recordRun(finished(`run-${run}`));
      const history = await model.getHistory();
      expect(history.map((run) => run.id)).toEqual(Array.from({ length: 20 }, (_, index) => `run-${21 - index}`));
    });

    it('runs a recent run again: its clips queued from the first, with their transforms, nothing started', async () => {
      await model.runAgain({ id: 'old', completedAt: '2026-02-01T00:00:00.000Z', steps: [{ clipId: 'e', transformId: 'upper' }, { clipId: 'a' }] });
      expect(await storage.getPasteStack()).toEqual(['e', 'a']);
      expect(await storedSession()).toEqual({ ids: ['e', 'a'], currentIndex: 0, paused: false, transforms: { e: 'upper' } });
      expect(model.getSnapshot().map((item) => item.id)).toEqual(['e', 'a']);
      expect(broadcasts).toBe(1);
    });

    it('reads what another window stored, and ignores stored values of the wrong shape', async () => {
      await storage.savePasteStack(['c', 42, 'a']);
      await model.load();
      expect(model.getIdsSnapshot()).toEqual(['c', 'a']);
      await storage.savePasteStackSession({ ids: 'a', currentIndex: 1 });
      expect(await model.getSession()).toBeUndefined();
      await storage.savePasteStackSession({ ids: ['a'], currentIndex: -3, paused: 'yes', transforms: { a: 7, b: 'upper' }, runId: '' });
      expect(await model.getSession()).toEqual({ ids: ['a'], currentIndex: 0, paused: false, transforms: { b: 'upper' }, runId: null });
      await storage.savePasteStackHistory([{ id: 'r' }, { id: 'ok', completedAt: 'x', steps: [{ clipId: 'a' }, 5] }]);
      expect(await model.getHistory()).toEqual([{ id: 'ok', completedAt: 'x', steps: [{ clipId: 'a' }] }]);
    });
  });
}
