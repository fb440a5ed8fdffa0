// The paste stack in the windows: the stored cases on memory, then a run followed through the
// bridge with a fake back end (start, progress events, cancel and the last skip seen by two
// windows), the import of lines as new clips, and the queue's items for clips the list lacks.

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ClipRepository } from '../../src/library/repository.ts';
import { StoredPasteStack } from '../../src/library/paste-stack-model.ts';
import type { ClipItem } from '../../src/clips/clip-item.ts';
import type { PasteLibrary, PasteStackProgress } from '../../src/platform/paste.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import { Library, waitUntil } from './harness.ts';
import { describePasteStackChecks, stackItem } from './paste-stack-checks.ts';

describePasteStackChecks('memory', async () => new MemoryStorage());

type Paste = typeof import('../../src/platform/paste.ts');

const pasteLibraryOf = (repo: ClipRepository): PasteLibrary => ({
  plaintextOf: (id) => repo.lists.plaintextOf(id),
  htmlFlavorOf: async () => undefined,
  clipboardImageDataUrl: async () => undefined,
  recordPaste: async () => undefined,
  getStackSession: () => repo.stack.getSession(),
  saveStackSession: (session) => repo.stack.saveSession(session),
  recordStackRun: (session) => repo.stack.recordRun(session),
  getSettingsSnapshot: () => ({}),
});

/** The back end's side of the bridge: it answers `start_paste_stack` and sends progress to every window. */
class FakeBackEnd {
  readonly starts: { texts: string[]; startIndex: number }[] = [];
  readonly #listeners = new Set<(message: { payload: unknown }) => void>();

  readonly invoke = async (command: string, args?: unknown): Promise<unknown> => {
    if (command === 'start_paste_stack') {
      this.starts.push(args as { texts: string[]; startIndex: number });
      return true;
    }
    return null;
  };

  readonly listen = (event: string, handler: (message: { payload: unknown }) => void) => {
    if (event !== 'paste-stack://changed') return () => undefined;
    this.#listeners.add(handler);
    return () => this.#listeners.delete(handler);
  };

  announce(progress: Partial<PasteStackProgress> & Pick<PasteStackProgress, 'total' | 'currentIndex'>): void {
    const full = { remaining: Math.max(progress.total - progress.currentIndex, 0), active: true, paused: false, targetChanged: false, ...progress };
    for (const listener of this.#listeners) listener({ payload: full });
  }
}

/** One window's bridge module, plugged into that window's repository. */
async function bridgeOf(backEnd: FakeBackEnd, repo: ClipRepository): Promise<{ paste: Paste; heard: PasteStackProgress[] }> {
  vi.resetModules();
  vi.stubGlobal('__VONDO_SHELL__', { label: repo.label, invoke: backEnd.invoke, listen: backEnd.listen });
  const paste: Paste = await import('../../src/platform/paste.ts');
  paste.configurePasteServices({ library: pasteLibraryOf(repo) });
  const heard: PasteStackProgress[] = [];
  paste.onPasteStackProgress((progress) => heard.push(progress));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { paste, heard };
}

async function queueOf(repo: ClipRepository, texts: readonly string[]) {
  await repo.start();
  await repo.stack.createFromText(texts);
  await waitUntil(() => repo.stack.getSnapshot().length === texts.length, 'the queue lists its clips');
  return repo.stack.getSnapshot();
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a paste-stack run through the bridge', () => {
  it('a cancel after two of five keeps index 2, and the next start of the same queue resumes there', async () => {
    const { repo } = new Library().window('main');
    const clips = await queueOf(repo, ['one', 'two', 'three', 'four', 'five']);
    const backEnd = new FakeBackEnd();
    const { paste, heard } = await bridgeOf(backEnd, repo);

    await expect(paste.pasteStack(clips)).resolves.toBe('started');
    expect(backEnd.starts[0]).toEqual({ texts: ['one', 'two', 'three', 'four', 'five'], startIndex: 0 });
    backEnd.announce({ total: 5, currentIndex: 1 });
    backEnd.announce({ total: 5, currentIndex: 2 });
    backEnd.announce({ total: 5, currentIndex: 2, active: false });
    await waitUntil(() => heard.length === 3, 'the window hears three changes');
    expect(heard[2]).toMatchObject({ active: false, currentIndex: 2, total: 5 });
    expect(await repo.stack.getSession()).toMatchObject({ currentIndex: 2, paused: false, runId: null });
    expect(await repo.stack.getHistory()).toEqual([]);

    await expect(paste.pasteStack(clips)).resolves.toBe('started');
    expect(backEnd.starts[1]?.startIndex).toBe(2);
  });

  it('skipping the last text records the run once across windows and stores index 0', async () => {
    const library = new Library();
    const main = library.window('main').repo;
    const strip = library.window('strip').repo;
    const clips = await queueOf(main, ['a', 'b', 'c']);
    await strip.start();
    const backEnd = new FakeBackEnd();
    const mainBridge = await bridgeOf(backEnd, main);
    const stripBridge = await bridgeOf(backEnd, strip);

    await main.stack.setTransform(clips[1]!.id, 'upper');
    await mainBridge.paste.pasteStack(clips);
    const { runId } = (await main.stack.getSession())!;
    backEnd.announce({ total: 3, currentIndex: 2 });
    backEnd.announce({ total: 3, currentIndex: 3, active: false });
    await waitUntil(() => mainBridge.heard.length === 2 && stripBridge.heard.length === 2, 'both windows hear both changes');

    const history = await strip.stack.getHistory();
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ id: runId, steps: [{ clipId: clips[0]!.id }, { clipId: clips[1]!.id, transformId: 'upper' }, { clipId: clips[2]!.id }] });
    expect(await main.stack.getSession()).toMatchObject({ currentIndex: 0, runId: null });
  });
});

describe('a queue made from lines', () => {
  it('makes one trimmed text clip per non-empty line, titled by its first 72 characters, and queues only them', async () => {
    const library = new Library();
    const { repo } = library.window('main');
    await repo.start();
    await repo.stack.createFromText(['old']);
    const long = 'x'.repeat(80);
    await expect(repo.stack.createFromText(['  first  ', '', '   ', long, 'café'])).resolves.toBe(3);

    const ids = repo.stack.getIdsSnapshot();
    const stored = await Promise.all(ids.map((id) => library.memory.getClip(id)));
    expect(stored.map((clip) => [clip?.type, clip?.title])).toEqual([
      ['text', 'first'],
      ['text', 'x'.repeat(72)],
      ['text', 'café'],
    ]);
    expect(await Promise.all(ids.map((id) => repo.lists.plaintextOf(id)))).toEqual(['first', long, 'café']);
    const outbox = library.memory.pendingChanges().map((change) => (change.body as { clip?: { id: string } }).clip?.id);
    expect(outbox).toEqual(expect.arrayContaining([...ids]));
    expect(library.bus.sentOf('vondo://stack').length).toBeGreaterThanOrEqual(2);
  });

  it('writes nothing for no lines', async () => {
    const library = new Library();
    const { repo } = library.window('main');
    await repo.start();
    const before = library.revision;
    await expect(repo.stack.createFromText(['', '  \n ', ''])).resolves.toBe(0);
    expect(library.revision).toBe(before);
    expect(repo.stack.getIdsSnapshot()).toEqual([]);
  });
});

describe('the queued items', () => {
  it('fetches clips the list lacks once; the newest fetch wins and what no fetch finds stays out', async () => {
    const storage = new MemoryStorage();
    const fetches: { ids: readonly string[]; resolve: (items: ReturnType<typeof stackItem>[]) => void }[] = [];
    const model = new StoredPasteStack({
      storage: async () => storage as never,
      loadedItems: () => [stackItem('a')],
      itemsFor: (ids) => new Promise((resolve) => fetches.push({ ids, resolve })),
      broadcast: () => undefined,
      nowIso: () => '2026-01-01T00:00:00.000Z',
    });
    await model.replace(['a', 'far', 'gone']);
    await model.moveItem('gone', -1);
    expect(fetches.map((fetch) => fetch.ids)).toEqual([['far', 'gone'], ['gone', 'far']]);
    fetches[0]!.resolve([stackItem('far'), stackItem('gone')]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(model.getSnapshot().map((item) => item.id)).toEqual(['a']);
    fetches[1]!.resolve([stackItem('far')]);
    await waitUntil(() => model.getSnapshot().length === 2, 'the fetched clip is listed');
    expect(model.getSnapshot().map((item) => item.id)).toEqual(['a', 'far']);
    expect(fetches).toHaveLength(2);
  });

  it('reads a fetched clip again when it changes, showing the old item until the new one comes', async () => {
    const fetches: { ids: readonly string[]; resolve: (items: ClipItem[]) => void }[] = [];
    const model = new StoredPasteStack({
      storage: async () => new MemoryStorage() as never,
      loadedItems: () => [],
      itemsFor: (ids) => new Promise((resolve) => fetches.push({ ids, resolve })),
      broadcast: () => undefined,
      nowIso: () => '2026-01-01T00:00:00.000Z',
    });
    await model.replace(['far', 'other']);
    fetches[0]!.resolve([{ ...stackItem('far'), title: 'before the edit' }, stackItem('other')]);
    await waitUntil(() => model.getSnapshot().length === 2, 'the fetched clips are listed');

    // A list change that names no queued clip reads nothing; one that names a fetched clip reads it.
    model.project([], ['unrelated']);
    expect(fetches).toHaveLength(1);
    model.project([], ['far']);
    expect(fetches.map((fetch) => fetch.ids)).toEqual([['far', 'other'], ['far']]);
    expect(model.getSnapshot()[0]?.title).toBe('before the edit');
    fetches[1]!.resolve([{ ...stackItem('far'), title: 'after the edit', pinned: true }]);
    await waitUntil(() => model.getSnapshot()[0]?.title === 'after the edit', 'the edited clip is shown');
    expect(model.getSnapshot().map((item) => item.id)).toEqual(['far', 'other']);

    // A whole reload reads every fetched clip again; one no longer found leaves the queue's items.
    model.project([], null);
    expect(fetches[2]?.ids).toEqual(['far', 'other']);
    fetches[2]!.resolve([stackItem('other')]);
    await waitUntil(() => model.getSnapshot().length === 1, 'the vanished clip leaves');
  });
});
