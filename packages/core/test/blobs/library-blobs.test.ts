import { describe, expect, it } from 'vitest';
import { openBlob, storeBlob } from '../../src/blobs/blob-helpers.ts';
import {
  collectUnreferencedBlobs,
  RESEAL_PAGE,
  type BlobClipPage,
  resealBlobs,
  type BlobReferenceSource,
  type ClipListFilter,
  type ClipThumbnails,
  type LinkPreviewEnrichment,
  type ResealProgress,
  type ResealStorage,
} from '../../src/blobs/library-blobs.ts';
import { MemoryBlobStore, NativeBlobStore, RECENT_WRITE_MS, type BlobStore } from '../../src/blobs/store.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import type { BlobRef, ClipRecord } from '../../src/records/types.ts';
import { clip } from '../records/fixtures.ts';
import { FakeShell } from './fake-shell.ts';

const NOW = '2026-06-01T12:00:00.000Z';
const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);

/** The library rows that blob upkeep reads and writes. */
class Library implements ResealStorage, BlobReferenceSource {
  readonly clips = new Map<string, ClipRecord>();
  readonly thumbnails = new Map<string, ClipThumbnails>();
  readonly enrichments: LinkPreviewEnrichment[] = [];
  readonly writes: string[] = [];

  add(id: string, blob: BlobRef | undefined, extra: Partial<ClipRecord> = {}): void {
    this.clips.set(id, clip({ id, type: 'image', ...(blob ? { blob } : {}), ...extra }));
  }

  async listClips(filter: ClipListFilter & Partial<BlobClipPage>): Promise<ClipRecord[]> {
    const { afterId, limit } = filter;
    const listed = [...this.clips.values()].filter(
      (c) => (filter.includeDeleted || !c.deletedAt) && (filter.includeExpired || !c.expiresAt || c.expiresAt > NOW) && (!filter.blobsOnly || c.blob !== undefined),
    );
    if (afterId === undefined) return listed;
    const page = listed.filter((c) => c.id > afterId).sort((a, b) => (a.id < b.id ? -1 : 1));
    return limit === undefined ? page : page.slice(0, limit);
  }
  async getClip(id: string): Promise<ClipRecord | null> {
    return this.clips.get(id) ?? null;
  }
  listClipSummaries = this.listClips;
  async upsertClip(record: ClipRecord): Promise<void> {
    this.writes.push(`clip ${record.id}`);
    this.clips.set(record.id, record);
  }
  async listClipThumbnails(): Promise<ClipThumbnails[]> {
    return [...this.thumbnails.values()];
  }
  async saveClipThumbnails(thumbnails: ClipThumbnails): Promise<void> {
    this.writes.push(`thumbnails ${thumbnails.clipId}`);
    this.thumbnails.set(thumbnails.clipId, thumbnails);
  }
  async listClipAiEnrichments(): Promise<LinkPreviewEnrichment[]> {
    return this.enrichments;
  }
  async saveClipAiEnrichment(enrichment: LinkPreviewEnrichment): Promise<void> {
    this.writes.push(`enrichment ${enrichment.clipId}`);
    const at = this.enrichments.findIndex((e) => e.clipId === enrichment.clipId);
    this.enrichments.splice(at < 0 ? this.enrichments.length : at, 1, enrichment);
  }
}

const stores: [string, () => BlobStore][] = [
  ['in the shell', () => new NativeBlobStore(new FakeShell().invoke)],
  ['in memory', () => new MemoryBlobStore()],
];

describe.each(stores)('collecting unreferenced blobs %s', (_name, makeStore) => {
  it('keeps every referenced blob and deletes the rest', async () => {
    const store = makeStore();
    const group = newGroupKey();
    const library = new Library();
    const put = (text: string) => storeBlob(store, group, bytes(text), undefined);
    library.add('live', await put('live picture'));
    library.add('trashed', await put('trashed picture'), { deletedAt: NOW });
    library.add('expired', await put('expired picture'), { expiresAt: '2020-01-01T00:00:00.000Z' });
    library.thumbnails.set('live', { clipId: 'live', list: await put('list'), card: await put('card') });
    library.enrichments.push({ clipId: 'live', link: { image: await put('link image'), favicon: await put('favicon') } });
    const orphan = await put('orphan');

    const later = () => Date.now() + RECENT_WRITE_MS;
    expect(await collectUnreferencedBlobs(library, store, { now: later })).toBe(1);
    expect(await store.has(orphan.id)).toBe(false);
    expect(await store.list()).toHaveLength(7);
  });

  it('spares a blob written a moment ago whose record is not committed yet', async () => {
    const store = makeStore();
    const group = newGroupKey();
    const capture = await storeBlob(store, group, bytes('just captured'), 'image/png');
    const library = new Library();
    expect(await collectUnreferencedBlobs(library, store)).toBe(0);
    expect(await store.has(capture.id)).toBe(true);
    expect(await collectUnreferencedBlobs(library, store, { now: () => Date.now() + RECENT_WRITE_MS + 1 })).toBe(1);
  });

  it('uses the storage\'s own list of referenced ids when it has one', async () => {
    const store = makeStore();
    const group = newGroupKey();
    const kept = await storeBlob(store, group, bytes('kept'), undefined);
    await storeBlob(store, group, bytes('dropped'), undefined);
    const library = new Library();
    const source: BlobReferenceSource = { ...library, listClipSummaries: library.listClipSummaries, referencedBlobIds: async () => [kept.id] };
    expect(await collectUnreferencedBlobs(source, store, { now: () => Date.now() + RECENT_WRITE_MS })).toBe(1);
    expect(await store.list()).toEqual([kept.id]);
  });
});

it('spares any blob file written in the last 10 minutes, whichever window or restore wrote it', async () => {
  const shell = new FakeShell();
  const group = newGroupKey();
  const otherWindow = new NativeBlobStore(shell.invoke);
  const captured = await storeBlob(otherWindow, group, bytes('captured in another window'), 'image/png');
  const restored = await storeBlob(otherWindow, group, bytes('restored from a backup'), 'image/png');
  const old = await storeBlob(otherWindow, group, bytes('left over'), 'image/png');
  const now = Date.now();
  // A restore sets the file's time; one written 11 minutes ago has had time for its record.
  shell.writeFile(restored.id, shell.files.get(restored.id)!, now - 60_000);
  shell.writeFile(old.id, shell.files.get(old.id)!, now - RECENT_WRITE_MS - 60_000);

  const collecting = new NativeBlobStore(shell.invoke);
  expect(await collectUnreferencedBlobs(new Library(), collecting, { now: () => now })).toBe(1);
  expect([...shell.files.keys()].sort()).toEqual([captured.id, restored.id].sort());
});

it('stops collecting at the first failed deletion', async () => {
  const shell = new FakeShell();
  const store = new NativeBlobStore(shell.invoke);
  const group = newGroupKey();
  await storeBlob(store, group, bytes('a'), undefined);
  await storeBlob(store, group, bytes('b'), undefined);
  shell.failing.set('blob_delete', 'Unable to delete blob: Permission denied (os error 13)');
  await expect(
    collectUnreferencedBlobs(new Library(), store, { now: () => Date.now() + RECENT_WRITE_MS }),
  ).rejects.toThrow('Unable to delete blob: Permission denied (os error 13)');
  expect(shell.commands().filter((c) => c === 'blob_delete')).toHaveLength(1);
});

describe.each(stores)('re-sealing %s', (_name, makeStore) => {
  const setup = () => {
    const store = makeStore();
    const retired = newGroupKey();
    const current = newGroupKey();
    const library = new Library();
    const reseal = (extra: { shouldStop?: () => boolean; onProgress?: (p: ResealProgress) => void } = {}) =>
      resealBlobs({ storage: library, blobStore: store, group: current, groups: [retired], ...extra });
    const opens = async (ref: BlobRef | null | undefined, keys: GroupKey[] = [current, retired]) =>
      ref ? openBlob(store, keys, ref) : null;
    return { store, retired, current, library, reseal, opens };
  };

  it('does nothing when every reference uses the current key and one IV per blob', async () => {
    const { store, current, library, reseal } = setup();
    const ref = await storeBlob(store, current, bytes('picture'), 'image/png');
    library.add('a', ref);
    library.add('b', ref);
    expect(await reseal()).toEqual({ scanned: 0, migrated: 0, unreadable: 0, migratedClipIds: [] });
    expect(library.writes).toEqual([]);
  });

  it('points a clip with another IV at the first sealing that opens, without rewriting the file', async () => {
    const { store, current, library, reseal, opens } = setup();
    const first = await storeBlob(store, current, bytes('picture'), 'image/png');
    library.add('a', first);
    library.add('b', { ...first, iv: 'AAAAAAAAAAAAAAAA' });
    const file = await store.get(first.id);
    expect(await reseal()).toEqual({ scanned: 2, migrated: 1, unreadable: 0, migratedClipIds: ['b'] });
    expect(library.clips.get('b')?.blob).toEqual(first);
    expect(await store.get(first.id)).toEqual(file);
    expect(await opens(library.clips.get('b')?.blob)).toEqual(bytes('picture'));
  });

  it('carries a link preview\'s pictures to the new sealing, also where a clip shares the blob', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const linkImage = async (text: string) => storeBlob(store, retired, bytes(text), 'image/png', { deterministicIv: true });
    const image = await linkImage('page picture');
    const favicon = await linkImage('site icon');
    library.add('pasted', image);
    library.enrichments.push({ clipId: 'link', link: { title: 'A page', image, favicon } });

    const report = await reseal();
    expect(report).toMatchObject({ migrated: 3, unreadable: 0 });
    const link = library.enrichments[0]!.link!;
    expect(link.title).toBe('A page');
    for (const [ref, text] of [[link.image, 'page picture'], [link.favicon, 'site icon'], [library.clips.get('pasted')?.blob, 'page picture']] as const) {
      expect(ref?.keyId).toBe(current.id);
      expect(await opens(ref, [current])).toEqual(bytes(text));
    }
  });

  it('seals a blob under a retired key again, with a random IV for clips alone', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const old = await storeBlob(store, retired, bytes('old picture'), 'image/jpeg', { deterministicIv: true });
    library.add('a', old);
    const report = await reseal();
    expect(report).toEqual({ scanned: 1, migrated: 1, unreadable: 0, migratedClipIds: ['a'] });
    const ref = library.clips.get('a')?.blob as BlobRef;
    expect(ref).toEqual({ ...old, keyId: current.id, iv: expect.any(String) });
    expect(ref.iv).not.toBe((await storeBlob(new MemoryBlobStore(), current, bytes('old picture'), undefined, { deterministicIv: true })).iv);
    expect(await opens(ref, [current])).toEqual(bytes('old picture'));
  });

  it('uses the deterministic IV when a thumbnail shares the blob, and updates both thumbnail references', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const old = await storeBlob(store, retired, bytes('small picture'), 'image/png', { deterministicIv: true });
    library.add('a', old);
    library.thumbnails.set('a', { clipId: 'a', list: old, card: old });
    expect(await reseal()).toMatchObject({ scanned: 3, migrated: 3, unreadable: 0, migratedClipIds: ['a'] });
    const expected = await storeBlob(new MemoryBlobStore(), current, bytes('small picture'), undefined, { deterministicIv: true });
    const thumbnails = library.thumbnails.get('a') as ClipThumbnails;
    expect(thumbnails.list).toEqual({ ...old, keyId: current.id, iv: expected.iv });
    expect(thumbnails.card).toEqual({ ...old, keyId: current.id, iv: expected.iv });
    expect(library.clips.get('a')?.blob).toEqual({ ...old, keyId: current.id, iv: expected.iv });
    expect(await opens(thumbnails.card, [current])).toEqual(bytes('small picture'));
  });

  it('keeps both changes to a thumbnail record whose two renderings live in different blobs', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const list = await storeBlob(store, retired, bytes('list rendering'), 'image/png', { deterministicIv: true });
    const card = await storeBlob(store, retired, bytes('card rendering'), 'image/png', { deterministicIv: true });
    library.add('a', undefined);
    library.thumbnails.set('a', { clipId: 'a', list, card });
    expect(await reseal()).toMatchObject({ scanned: 2, migrated: 2, unreadable: 0 });
    const saved = library.thumbnails.get('a') as ClipThumbnails;
    expect(saved.list?.keyId).toBe(current.id);
    expect(saved.card?.keyId).toBe(current.id);
    expect(await opens(saved.list, [current])).toEqual(bytes('list rendering'));
    expect(await opens(saved.card, [current])).toEqual(bytes('card rendering'));
  });

  it('keeps a trashed or expired clip\'s picture opening when the blob is sealed again', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const old = await storeBlob(store, retired, bytes('shared picture'), 'image/png');
    library.add('live', old);
    library.add('trashed', old, { deletedAt: NOW });
    library.add('expired', old, { expiresAt: '2020-01-01T00:00:00.000Z' });
    library.add('local', old, { meta: { localOnly: true } });
    const report = await reseal();
    expect([...report.migratedClipIds].sort()).toEqual(['expired', 'live', 'local', 'trashed']);
    for (const id of ['live', 'trashed', 'expired', 'local']) {
      expect(await opens(library.clips.get(id)?.blob, [current, retired])).toEqual(bytes('shared picture'));
    }
  });

  it('gathers the references of clips over several pages, and clips without a blob are not read', async () => {
    const { store, retired, current, library, reseal, opens } = setup();
    const old = await storeBlob(store, retired, bytes('copied often'), 'image/png');
    const ids = Array.from({ length: 2 * RESEAL_PAGE + 3 }, (_, n) => `c${String(n).padStart(5, '0')}`);
    for (const id of ids) library.add(id, old);
    library.add('text', undefined, { type: 'text' });
    const report = await reseal();
    expect(report).toMatchObject({ scanned: ids.length, migrated: ids.length, unreadable: 0 });
    expect([...report.migratedClipIds].sort()).toEqual(ids);
    expect(library.writes).toEqual(ids.map((id) => `clip ${id}`));
    expect(await opens(library.clips.get(ids.at(-1)!)?.blob, [current])).toEqual(bytes('copied often'));
  });

  it('counts a blob that no known key opens as unreadable and leaves its references', async () => {
    const { store, library, reseal } = setup();
    const lost = await storeBlob(store, newGroupKey(), bytes('lost'), undefined);
    library.add('a', lost);
    library.thumbnails.set('a', { clipId: 'a', list: lost });
    expect(await reseal()).toEqual({ scanned: 2, migrated: 0, unreadable: 2, migratedClipIds: [] });
    expect(library.writes).toEqual([]);
  });

  it('reports progress per blob and stops between blobs when asked', async () => {
    const { store, retired, library, reseal } = setup();
    for (const name of ['a', 'b', 'c']) library.add(name, await storeBlob(store, retired, bytes(name), undefined));
    const progress: ResealProgress[] = [];
    const report = await reseal({ onProgress: (p) => progress.push(p), shouldStop: () => progress.length === 2 });
    expect(progress).toEqual([{ completed: 1, total: 3 }, { completed: 2, total: 3 }]);
    expect(report.migratedClipIds).toEqual(['a', 'b']);
  });
});

it('ends re-sealing with a storage error', async () => {
  const store = new MemoryBlobStore();
  const retired = newGroupKey();
  const library = new Library();
  library.add('a', await storeBlob(store, retired, bytes('a'), undefined));
  library.upsertClip = async () => {
    throw new Error('database is closed');
  };
  await expect(resealBlobs({ storage: library, blobStore: store, group: newGroupKey(), groups: [retired] })).rejects.toThrow(
    'database is closed',
  );
});
