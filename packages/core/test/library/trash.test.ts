import { describe, expect, it, vi } from 'vitest';
import { WINDOW_LIST_LIMIT } from '../../src/library/repository.ts';
import { TRASH_ID_PAGE, TRASH_PAGE_SIZE } from '../../src/library/trash-list.ts';
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import { HOUR_MS, openEditWindow } from './edit-fixtures.ts';
import { Library, waitUntil } from './harness.ts';

const DAY_MS = 24 * HOUR_MS;

describe('trash', () => {
  it('clears 450 clips in pages of 200, 200 and 50, then restores them all', async () => {
    const w = await openEditWindow();
    const ids = await w.seed(...Array.from({ length: 450 }, (_, i) => ({ text: `clip ${i}`, ...(i === 7 ? { expiresAt: '2020-01-01T00:00:00.000Z' } : {}) })));
    const moved = await w.repo.trash.clearAll();
    expect(w.commits.mock.calls.map(([clips]) => clips.length)).toEqual([200, 200, 50]);
    expect(new Set(moved)).toEqual(new Set(ids));
    expect(w.repo.lists.getSnapshot()).toEqual([]);
    // The window holds the newest page of the trash; the rest comes as the user scrolls.
    expect(w.repo.lists.getTrashSnapshot()).toHaveLength(TRASH_PAGE_SIZE);
    expect(w.repo.lists.getTrashPaging().hasMore).toBe(true);
    expect(w.library.bus.sentOf(WINDOW_EVENTS.libraryChange).filter((event) => (event as { operation: string }).operation === 'delete')).toHaveLength(3);

    const back = await w.repo.trash.restore(moved);
    expect(back).toHaveLength(450);
    expect(w.repo.lists.getTrashSnapshot()).toEqual([]);
    // The expired clip leaves the trash without joining the library; the window lists the newest.
    const live = await w.library.memory.listClipSummaries();
    expect(live).toHaveLength(449);
    expect(live.some((clip) => clip.id === ids[7])).toBe(false);
    expect(w.repo.lists.getSnapshot()).toHaveLength(WINDOW_LIST_LIMIT);
    expect(w.repo.lists.getSnapshot().some((item) => item.id === ids[7])).toBe(false);
    expect((await w.stored(ids[7]!)).deletedAt).toBeUndefined();
    w.repo.close();
  });

  it('purges a clip trashed 720 hours ago at the next sweep, not one trashed 719 hours ago', async () => {
    const w = await openEditWindow();
    const [older, newer] = await w.seed({ text: 'older' }, { text: 'newer' });
    await w.repo.trash.remove([older!]);
    w.clock.offset = HOUR_MS;
    await w.repo.trash.remove([newer!]);
    w.clock.offset = 720 * HOUR_MS;
    expect(await w.repo.maintenance.sweepExpiredTrash()).toBe(1);
    expect(await w.library.memory.getClip(older!)).toBeNull();
    expect(await w.library.memory.isPurged(older!)).toBe(true);
    expect(await w.library.memory.getClip(newer!)).not.toBeNull();
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).toEqual([newer]);
    expect(w.sync.calls.push).toHaveBeenCalled();
    w.repo.close();
  });

  it('logs a failing sweep and counts it as none', async () => {
    const w = await openEditWindow();
    w.library.memory.listTrashedBefore = async () => {
      throw new Error('disk gone');
    };
    expect(await w.repo.maintenance.sweepExpiredTrash()).toBe(0);
    expect(w.log).toHaveBeenCalledWith('warn', 'trash.sweep.failed', expect.anything());
    w.repo.close();
  });

  it('announces purges, so another open window drops them from its trash without regaining focus', async () => {
    const library = new Library();
    const w = await openEditWindow(library);
    const other = await openEditWindow(library, { label: 'library' });
    const [byHand, swept, live] = await w.seed({ text: 'by hand' }, { text: 'swept' }, { text: 'live' });
    await w.repo.trash.remove([byHand!]);
    w.clock.offset = 720 * HOUR_MS;
    await w.repo.trash.remove([swept!]);
    const trashOf = (window: typeof w) => window.repo.lists.getTrashSnapshot().map((item) => item.id).sort();
    await waitUntil(() => trashOf(other).length === 2, 'the other window lists both in its trash');

    await w.repo.trash.purge([byHand!, live!]);
    await waitUntil(() => !trashOf(other).includes(byHand!), 'the other window drops the purged clip');
    // Sweeping purges what was trashed 720 hours before the sweeping window's time.
    w.clock.offset = 1440 * HOUR_MS;
    expect(await w.repo.trash.sweepExpiredTrash()).toBe(1);
    await waitUntil(() => trashOf(other).length === 0, 'the other window drops the swept clip');
    const deletes = library.bus.sentOf(WINDOW_EVENTS.libraryChange).filter((event) => (event as { operation: string }).operation === 'delete');
    expect(deletes.slice(-2).map((event) => (event as { ids: string[] }).ids)).toEqual([[byHand], [swept]]);
    w.repo.close();
    other.repo.close();
  });

  it('purges only trashed clips; a live id leaves the library alone', async () => {
    const w = await openEditWindow();
    const [live, gone] = await w.seed({ text: 'live' }, { text: 'gone' });
    await w.repo.trash.remove([gone!]);
    await w.repo.trash.purge([live!, gone!]);
    expect(await w.library.memory.getClip(gone!)).toBeNull();
    expect(await w.library.memory.getClip(live!)).not.toBeNull();
    expect(w.repo.lists.getSnapshot().map((item) => item.id)).toEqual([live]);
    expect(w.repo.lists.getTrashSnapshot()).toEqual([]);
    w.repo.close();
  });

  it('moves loaded clips out of the list, drops collection counts and orders the trash newest first', async () => {
    const w = await openEditWindow();
    const col = await w.repo.collections.createCollection('Work');
    const [a, b] = await w.seed({ text: 'a' }, { text: 'b' });
    await w.repo.bulk.bulkSetCollection([a!, b!], col, true);
    expect(w.repo.lists.getCollections()[0]!.count).toBe(2);
    await w.repo.trash.remove([a!]);
    w.clock.offset = 1000;
    await w.repo.trash.remove([b!, b!, 'missing']);
    expect(w.repo.lists.getCollections()[0]!.count).toBe(0);
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).toEqual([b, a]);
    // Trashing again does not restart a clip's 30 days.
    w.commits.mockClear();
    await w.repo.trash.remove([a!]);
    expect(w.commits).not.toHaveBeenCalled();
    w.repo.close();
  });
});

describe('trash pages', () => {
  it('reads the trash a page at a time in storage order, and reloads as far as it had read', async () => {
    const w = await openEditWindow();
    const ids = await w.seed(...Array.from({ length: 250 }, (_, i) => ({ text: `clip ${i}` })));
    // Two clips trashed at the same moment keep the storage's order (greater id first).
    await w.repo.trash.clearAll();
    await w.repo.lists.refreshTrash();
    const expected = (await w.library.memory.listTrashPage({ limit: 1000 })).map((clip) => clip.id);
    expect(new Set(expected)).toEqual(new Set(ids));
    const held = () => w.repo.lists.getTrashSnapshot().map((item) => item.id);
    expect(held()).toEqual(expected.slice(0, 100));
    await Promise.all([w.repo.lists.loadMoreTrash(), w.repo.lists.loadMoreTrash()]);
    expect(held()).toEqual(expected.slice(0, 200));
    await w.repo.lists.refreshTrash();
    expect(held()).toEqual(expected.slice(0, 200));
    await w.repo.lists.loadMoreTrash();
    expect(held()).toEqual(expected);
    expect(w.repo.lists.getTrashPaging()).toEqual({ hasMore: false, loadingMore: false });
    w.repo.close();
  });

  it('searches the whole trash and selects every match, read or not', async () => {
    const w = await openEditWindow();
    // More matches than one page of ids: "Select all" reads the storage's pages to the end.
    const texts = Array.from({ length: TRASH_ID_PAGE + 20 }, (_, i) => ({ text: i % 60 === 0 ? `note ${i}` : `Receipt ${i}` }));
    const notes = texts.filter(({ text }) => text.startsWith('note')).length;
    await w.seed(...texts);
    await w.repo.trash.clearAll();
    await w.repo.lists.refreshTrash();
    const held = () => w.repo.lists.getTrashSnapshot().map((item) => item.preview);
    const every = async (query: string) =>
      (await w.library.memory.listTrashPage({ limit: 5000, query })).map((clip) => clip.id);

    await w.repo.lists.searchTrash('  NOTE ');
    // The notes are spread over the whole trash; all are found, not only those of the first page.
    expect(held()).toHaveLength(notes);
    expect(held().every((preview) => preview.startsWith('note '))).toBe(true);
    expect(w.repo.lists.getTrashPaging().hasMore).toBe(false);
    expect(await w.repo.lists.trashMatchingIds()).toEqual(await every('note'));

    await w.repo.lists.searchTrash('receipt');
    expect(held()).toHaveLength(TRASH_PAGE_SIZE);
    expect(w.repo.lists.getTrashPaging().hasMore).toBe(true);
    const receipts = await w.repo.lists.trashMatchingIds();
    expect(receipts).toHaveLength(texts.length - notes);
    expect(receipts).toEqual(await every('receipt'));

    // A clip trashed meanwhile joins a search only when it matches.
    const [fresh, other] = await w.seed({ text: 'Receipt fresh' }, { text: 'unrelated' });
    await w.repo.trash.remove([fresh!, other!]);
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).toContain(fresh);
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).not.toContain(other);

    // Ending the search reads the whole trash again.
    await w.repo.lists.searchTrash('');
    expect(w.repo.lists.getTrashSnapshot().map((item) => item.id)).toEqual((await every('')).slice(0, TRASH_PAGE_SIZE));
    w.repo.close();
  });

  it('reads on when restoring leaves less than a page held', async () => {
    const w = await openEditWindow();
    await w.seed(...Array.from({ length: 150 }, (_, i) => ({ text: `clip ${i}` })));
    await w.repo.trash.clearAll();
    await w.repo.lists.refreshTrash();
    await w.repo.trash.restore(w.repo.lists.getTrashSnapshot().slice(0, 80).map((item) => item.id));
    await waitUntil(() => w.repo.lists.getTrashSnapshot().length === 70, 'the trash reads the clips that were past its page');
    expect(w.repo.lists.getTrashPaging().hasMore).toBe(false);
    w.repo.close();
  });

  it('empties the whole trash, pages not read included, in one storage batch, and tells the other windows', async () => {
    const library = new Library();
    const w = await openEditWindow(library);
    const other = await openEditWindow(library, { label: 'library' });
    const ids = await w.seed(...Array.from({ length: 230 }, (_, i) => ({ text: `clip ${i}` })));
    const [kept] = await w.seed({ text: 'kept' });
    await w.repo.trash.clearAll();
    await w.repo.trash.restore([kept!]);
    await waitUntil(() => other.repo.lists.getTrashSnapshot().length > 0, 'the other window lists the trash');
    const purgeTrash = vi.spyOn(w.library.memory, 'purgeTrash');
    const deleteClips = vi.spyOn(w.library.memory, 'deleteClips');
    await w.repo.trash.purgeAll();
    expect(purgeTrash).toHaveBeenCalledTimes(1);
    expect(deleteClips).not.toHaveBeenCalled();
    expect(await w.library.memory.listTrashPage({ limit: 1000 })).toEqual([]);
    expect(await w.library.memory.purgedAmong(ids)).toHaveLength(ids.length);
    expect(await w.library.memory.getClip(kept!)).not.toBeNull();
    expect(w.repo.lists.getTrashSnapshot()).toEqual([]);
    expect(w.repo.lists.getTrashPaging().hasMore).toBe(false);
    await waitUntil(() => other.repo.lists.getTrashSnapshot().length === 0, 'the other window empties its trash');
    w.repo.close();
    other.repo.close();
  });
});

describe('retention', () => {
  it('keeps pinned clips past the window until they are unpinned', async () => {
    const w = await openEditWindow();
    const old = new Date(Date.now() - 10 * DAY_MS).toISOString();
    const [pinned, stale, fresh] = await w.seed({ text: 'pinned', pinned: true, createdAt: old }, { text: 'stale', createdAt: old }, { text: 'fresh' });
    expect(await w.repo.trash.clipsOutsideRetention(7)).toBe(1);
    expect(await w.repo.trash.clipsOutsideRetention(0)).toBe(0);
    await w.repo.settings.updateSetting('retentionDays', 7);
    expect(await w.library.memory.getClip(stale!)).toBeNull();
    expect(await w.library.memory.isPurged(stale!)).toBe(false);
    expect(w.repo.lists.getSnapshot().map((item) => item.id).sort()).toEqual([pinned, fresh].sort());
    await w.repo.edits.togglePin(pinned!);
    await w.repo.maintenance.pruneHistory();
    expect(await w.library.memory.getClip(pinned!)).toBeNull();
    w.repo.close();
  });

  it('with retention 0 removes no clip for age, but expired clips still go', async () => {
    const w = await openEditWindow();
    await w.repo.settings.updateSetting('retentionDays', 0);
    const ancient = new Date(Date.now() - 1000 * DAY_MS).toISOString();
    const [kept, expired] = await w.seed({ text: 'ancient', createdAt: ancient }, { text: 'expired', expiresAt: new Date(Date.now() - 1000).toISOString() });
    await w.repo.maintenance.pruneHistory();
    expect(await w.library.memory.getClip(kept!)).not.toBeNull();
    expect(await w.library.memory.getClip(expired!)).toBeNull();
    w.repo.close();
  });

  it('reports storage usage over every clip and cleans up', async () => {
    const w = await openEditWindow();
    const [, trashed] = await w.seed({ text: 'abc' }, { text: 'héllo' }, { type: 'code', text: 'x = 1' });
    await w.repo.trash.remove([trashed!]);
    expect(await w.repo.trash.storageUsage()).toEqual({
      totalBytes: 3 + 6 + 5,
      byType: { text: { clips: 2, bytes: 9 }, code: { clips: 1, bytes: 5 } },
    });
    expect(await w.repo.trash.cleanupStorage()).toEqual({ blobs: 0, enrichment: 0, search: 0, embeddings: 0 });
    w.repo.close();
  });
});
