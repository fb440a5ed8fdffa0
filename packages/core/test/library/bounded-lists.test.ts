// A window holds a bounded part of the library however large it grows: the newest clips as items,
// small records only, long texts without their bodies; clips it does not hold are still edited,
// trashed and announced; and the main window claims capture before it reads any list.
import { describe, expect, it, vi } from 'vitest';
import { HELD_BODY_CHARS, WINDOW_LIST_LIMIT } from '../../src/library/repository.ts';
import type { ClipRepositoryOptions } from '../../src/library/repository.ts';
import { BACK_END_EVENTS, WINDOW_EVENTS } from '../../src/platform/events.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import type { Storage } from '../../src/storage/types.ts';
import { openEditWindow } from './edit-fixtures.ts';
import { Library, pause, waitUntil } from './harness.ts';

const LIBRARY_SIZE = 3 * WINDOW_LIST_LIMIT;
const LONG_TEXT = 'long line of text '.repeat(Math.ceil((4 * HELD_BODY_CHARS) / 18));

/** Full records the storage layer answered through `listClips` and `getClips`, counted as they come back. */
function countRowsRead(library: Library): { rows: number } {
  const counted = { rows: 0 };
  for (const method of ['listClips', 'getClips'] as const) {
    const original = library.memory[method].bind(library.memory) as (...args: unknown[]) => Promise<ClipRecord[]>;
    vi.spyOn(library.memory, method).mockImplementation((async (...args: unknown[]) => {
      const rows = await original(...args);
      counted.rows += rows.length;
      return rows;
    }) as never);
  }
  return counted;
}

describe('a large library', () => {
  it('opens with the newest clips only, counts collections over the whole library and keeps long texts out of memory', async () => {
    const library = new Library();
    const w = await openEditWindow(library);
    const work = await w.repo.collections.createCollection('Work');
    // Every third clip is in the collection; the newest is a long text.
    const ids = await w.seed(
      ...Array.from({ length: LIBRARY_SIZE - 1 }, (_, i) => ({ text: `clip ${i}`, ...(i % 3 === 0 ? { collectionIds: [work] } : {}) })),
    );
    const [long] = await w.seed({ text: LONG_TEXT });

    const again = library.window('settings');
    const read = countRowsRead(library);
    await again.repo.start();
    await vi.waitFor(() => expect(again.repo.lists.getCollections()).toMatchObject([{ id: work, count: Math.ceil((LIBRARY_SIZE - 1) / 3) }]));

    expect(again.repo.lists.getSnapshot()).toHaveLength(WINDOW_LIST_LIMIT);
    expect(again.repo.lists.heldCount).toBeLessThanOrEqual(WINDOW_LIST_LIMIT);
    expect(read.rows).toBeLessThanOrEqual(WINDOW_LIST_LIMIT);
    expect(again.repo.lists.getSnapshot()[0]!.id).toBe(long);
    expect(again.repo.lists.getSnapshot().some((item) => item.id === ids[0])).toBe(false);

    // The long text is listed by a preview; its record is not held; its text is read on demand.
    const item = again.repo.lists.getSnapshot()[0]!;
    expect(item.body).toBeUndefined();
    expect(item.cardPreview).toBe(LONG_TEXT.slice(0, item.cardPreview!.length));
    expect(item.charCount).toBe(LONG_TEXT.length);
    expect(again.repo.lists.loadedClip(long!)).toBeUndefined();
    expect(await again.repo.lists.plaintextOf(long!)).toBe(LONG_TEXT);
    expect(await again.repo.lists.plaintextOf(ids[0]!)).toBe('clip 0');

    again.repo.close();
    w.repo.close();
  });

  it('edits and trashes a clip on no loaded page: storage changes, the other windows hear it, the list stays bounded', async () => {
    const library = new Library();
    const w = await openEditWindow(library);
    const work = await w.repo.collections.createCollection('Work');
    const ids = await w.seed(...Array.from({ length: LIBRARY_SIZE }, (_, i) => ({ text: `clip ${i}` })));
    const oldest = ids[0]!;
    const second = ids[1]!;
    const sent = () => library.bus.sentOf(WINDOW_EVENTS.libraryChange) as { operation: string; ids: string[] }[];
    expect(w.repo.lists.getSnapshot().some((item) => item.id === oldest)).toBe(false);

    await w.repo.edits.editClip(oldest, { body: 'edited far down' });
    expect(w.text(await w.stored(oldest))).toBe('edited far down');
    await w.repo.edits.setClipCollection(second, work, true);
    expect((await w.stored(second)).collectionIds).toEqual([work]);
    await vi.waitFor(() => expect(w.repo.lists.getCollections()).toMatchObject([{ id: work, count: 1 }]));

    await w.repo.edits.togglePin(oldest);
    expect((await w.stored(oldest)).pinned).toBe(true);
    // A pinned clip heads the list; the list keeps its bound.
    expect(w.repo.lists.getSnapshot()[0]).toMatchObject({ id: oldest, pinned: true, body: 'edited far down' });
    expect(w.repo.lists.getSnapshot()).toHaveLength(WINDOW_LIST_LIMIT);

    await w.repo.trash.remove([second]);
    expect((await w.stored(second)).deletedAt).toBeDefined();
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).toEqual([second]);
    await vi.waitFor(() => expect(w.repo.lists.getCollections()).toMatchObject([{ id: work, count: 0 }]));
    for (const id of [oldest, second]) expect(sent().some((change) => change.ids.includes(id) && change.operation === 'upsert')).toBe(true);
    expect(sent().some((change) => change.ids.includes(second) && change.operation === 'delete')).toBe(true);

    // Trashing a listed clip lets the next older clip move up into the freed place.
    const listed = w.repo.lists.getSnapshot().map((item) => item.id);
    await w.repo.trash.remove([listed[1]!]);
    await vi.waitFor(() => expect(w.repo.lists.getSnapshot()).toHaveLength(WINDOW_LIST_LIMIT));
    expect(w.repo.lists.getSnapshot().some((item) => item.id === listed[1])).toBe(false);
    w.repo.close();
  });
});

describe('a lean list', () => {
  it('hears of a long text written elsewhere and reads only as much of it as an item holds', async () => {
    const library = new Library();
    const w = await openEditWindow(library);
    const [id, secret] = await w.seed({ text: 'short at first' }, { text: 'a secret', sensitive: true });
    const strip = library.window('strip');
    await strip.repo.start();
    await vi.waitFor(() => expect(strip.repo.lists.getSnapshot().map((item) => item.id)).toContain(id));
    const heldReads = vi.spyOn(library.memory as Required<Pick<Storage, 'getHeldClips'>>, 'getHeldClips');

    await w.repo.edits.editClip(id!, { body: LONG_TEXT });
    await w.repo.edits.editClip(secret!, { body: LONG_TEXT });
    const text = w.text(await w.stored(id!));
    expect(text.length).toBeGreaterThan(4 * HELD_BODY_CHARS);
    const item = () => strip.repo.lists.getSnapshot().find((listed) => listed.id === id);
    await vi.waitFor(() => expect(item()?.charCount).toBe(text.length));
    expect(heldReads.mock.calls.some(([ids, held]) => ids.includes(id!) && held === HELD_BODY_CHARS + 1)).toBe(true);
    expect(item()?.body).toBeUndefined();
    expect(item()?.cardPreview).toBe(text.slice(0, item()!.cardPreview!.length));
    // The cut record is not held: the text is read whole when it is needed.
    expect(strip.repo.lists.loadedClip(id!)).toBeUndefined();
    expect(await strip.repo.lists.plaintextOf(id!)).toBe(text);
    // A concealed long text shows neither its start nor its length.
    const concealed = strip.repo.lists.getSnapshot().find((listed) => listed.id === secret);
    expect(concealed).toMatchObject({ concealed: true });
    expect(concealed?.cardPreview).toBeUndefined();
    expect(concealed?.charCount).not.toBe(text.length);
    strip.repo.close();
    w.repo.close();
  });
});

/** The main window's back end, whose capture claim hands over one payload it held until then. */
function holdingAtClaim(library: Library, held: unknown) {
  const backEnd = library.invokeFor('main');
  return vi.fn(async (command: string, args?: unknown) => {
    const reply = await backEnd(command, args);
    return command === 'claim_capture_owner' ? { ...(reply as object), pending: [held] } : reply;
  });
}

describe('start order', () => {
  it('the main window claims capture before it reads any list, and a payload held meanwhile is written', async () => {
    const library = new Library();
    const held = { kind: 'text', text: 'copied while starting' };
    const invoke = holdingAtClaim(library, held);
    const enqueuePayload = vi.fn(async () => undefined);
    const capture = { enqueuePayload, payloadSummary: () => ({}), runHudAction: async () => undefined } as unknown as NonNullable<ClipRepositoryOptions['capture']>;
    const listClips = vi.spyOn(library.memory, 'listClips');
    const listSummaries = vi.spyOn(library.memory, 'listClipSummaries');
    const main = library.window('main', { invoke: invoke as ClipRepositoryOptions['invoke'], capture });
    await main.repo.start();

    const claim = invoke.mock.calls.findIndex(([command]) => command === 'claim_capture_owner');
    expect(claim).toBeGreaterThanOrEqual(0);
    const claimedAt = invoke.mock.invocationCallOrder[claim]!;
    const firstRead = Math.min(...listClips.mock.invocationCallOrder, ...listSummaries.mock.invocationCallOrder);
    expect(claimedAt).toBeLessThan(firstRead);
    expect(enqueuePayload).toHaveBeenCalledWith(held);
    main.repo.close();
  });

  it('claims capture before the storage upkeep, and writes what it is handed only once the clock has seen the stored stamps', async () => {
    const library = new Library();
    const held = { kind: 'text', text: 'copied while starting' };
    const invoke = holdingAtClaim(library, held);
    const enqueuePayload = vi.fn(async () => undefined);
    const runHudAction = vi.fn(async () => undefined);
    const capture = { enqueuePayload, payloadSummary: () => ({}), runHudAction } as unknown as NonNullable<ClipRepositoryOptions['capture']>;
    let endUpkeep = (): void => undefined;
    const upkeep = new Promise<void>((resolve) => {
      endUpkeep = resolve;
    });
    vi.spyOn(library.memory, 'init').mockImplementation(() => upkeep);
    const clock = vi.spyOn(library.memory, 'maxLamportCounter');
    const main = library.window('main', { invoke: invoke as ClipRepositoryOptions['invoke'], capture });
    const started = main.repo.start();

    await waitUntil(() => library.captureOwner === 'main', 'capture is claimed');
    // A copy and a HUD button arriving while the upkeep runs wait for it, as the held payload does.
    const live = { kind: 'text', text: 'copied a moment later' };
    await library.bus.emitFrom(null, BACK_END_EVENTS.clipboardChanged, live);
    await library.bus.emitFrom(null, BACK_END_EVENTS.hudAction, { action: 'pin', clipId: 'c1' });
    await pause(20);
    expect(enqueuePayload).not.toHaveBeenCalled();
    expect(runHudAction).not.toHaveBeenCalled();
    expect(clock).not.toHaveBeenCalled();

    endUpkeep();
    await started;
    expect(enqueuePayload.mock.calls).toEqual([[held], [live]]);
    expect(runHudAction).toHaveBeenCalledWith('pin', 'c1');
    expect(enqueuePayload.mock.invocationCallOrder[0]!).toBeGreaterThan(clock.mock.invocationCallOrder[0]!);
    main.repo.close();
  });

  it('a start that fails after the claim still hands over what it held', async () => {
    const library = new Library();
    const enqueuePayload = vi.fn(async () => undefined);
    const capture = { enqueuePayload, payloadSummary: () => ({}), runHudAction: async () => undefined } as unknown as NonNullable<ClipRepositoryOptions['capture']>;
    vi.spyOn(library.memory, 'init').mockRejectedValue(new Error('disk gone'));
    const main = library.window('main', { capture });
    const started = main.repo.start();
    started.catch(() => undefined);
    await waitUntil(() => library.captureOwner === 'main', 'capture is claimed');
    await library.bus.emitFrom(null, BACK_END_EVENTS.clipboardChanged, { kind: 'text', text: 'x' });
    await expect(started).rejects.toThrow('disk gone');
    await vi.waitFor(() => expect(enqueuePayload).toHaveBeenCalledTimes(1));
    main.repo.close();
  });
});
