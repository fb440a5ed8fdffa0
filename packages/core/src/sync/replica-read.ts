// Reading records for sync: the records of a list of versions, with their versions and, for
// pictures, their stored thumbnails.

import type { BlobStore } from '../blobs/store.ts';
import type { SyncVersion } from '../storage/sync-statements.ts';
import type { Storage } from '../storage/types.ts';
import { recordKey, type SyncRecord, type SyncThumbs } from './records.ts';

/** The records of the versions, in their order; records not held are left out. */
export async function loadRecords(storage: Storage, versions: readonly SyncVersion[]): Promise<SyncRecord[]> {
  const ids = (kind: string): string[] => [...new Set(versions.filter((v) => v.kind === kind).map((v) => v.id))];
  const clipIds = ids('clip');
  const collectionIds = ids('collection');
  const purgeIds = ids('purge');
  const [clips, collections, purged, all] = await Promise.all([
    clipIds.length > 0 ? storage.getClipRecords(clipIds) : [],
    Promise.all(collectionIds.map((id) => storage.getCollection(id))),
    purgeIds.length > 0 ? storage.purgedAmong(purgeIds) : [],
    versions.length > 0 ? storage.getSyncVersions(versions.map(({ kind, id }) => ({ kind, id }))) : [],
  ]);
  const versionsOf = new Map<string, Record<string, number>>();
  for (const version of all) {
    const key = recordKey(version.kind, version.id);
    const map = versionsOf.get(key) ?? {};
    map[version.origin] = Math.max(map[version.origin] ?? 0, version.seq);
    versionsOf.set(key, map);
  }
  const clipById = new Map(clips.map((clip) => [clip.id, clip]));
  const collectionById = new Map(collections.flatMap((c) => (c ? [[c.id, c] as const] : [])));
  const purgedSet = new Set(purged);
  const records: SyncRecord[] = [];
  const seen = new Set<string>();
  for (const { kind, id } of versions) {
    const key = recordKey(kind, id);
    if (seen.has(key)) continue;
    seen.add(key);
    const recordVersions = versionsOf.get(key) ?? {};
    if (kind === 'clip') {
      const clip = clipById.get(id);
      if (clip) records.push({ kind, id, clip, versions: recordVersions });
    } else if (kind === 'collection') {
      const collection = collectionById.get(id);
      if (collection) records.push({ kind, id, collection, versions: recordVersions });
    } else if (purgedSet.has(id)) records.push({ kind: 'purge', id, versions: recordVersions });
  }
  return records;
}

/** The stored thumbnails of the clips that have a blob, by clip id. */
export async function readThumbs(
  storage: Storage,
  blobStore: BlobStore,
  clipIds: readonly string[],
): Promise<Map<string, SyncThumbs>> {
  const found = new Map<string, SyncThumbs>();
  if (clipIds.length === 0) return found;
  const rows = await storage.getClipThumbnailsMany(clipIds);
  for (const row of rows) {
    const thumbs: { list?: SyncThumbs['list']; card?: SyncThumbs['card'] } = {};
    for (const size of ['list', 'card'] as const) {
      const ref = row[size];
      if (!ref) continue;
      const bytes = await blobStore.get(ref.id);
      if (bytes) thumbs[size] = { ref, bytes };
    }
    if (thumbs.list || thumbs.card) found.set(row.clipId, thumbs);
  }
  return found;
}

/**
 * Stores the thumbnails that came with accepted clips. A stored reference stays unless its key is
 * no longer held; an incoming one under a key this device lacks is not taken.
 */
export async function storeThumbs(
  storage: Storage,
  blobStore: BlobStore,
  incoming: ReadonlyMap<string, SyncThumbs>,
  holdsKey: ((keyId: string) => boolean) | undefined,
): Promise<void> {
  for (const [clipId, thumbs] of incoming) {
    const current = await storage.getClipThumbnails(clipId);
    const row = { clipId, list: current?.list ?? null, card: current?.card ?? null };
    let taken = false;
    for (const size of ['list', 'card'] as const) {
      const offered = thumbs[size];
      if (!offered) continue;
      const stored = row[size];
      const replacing = stored !== null && holdsKey !== undefined && !holdsKey(stored.keyId);
      if (stored !== null && !replacing) continue;
      if (holdsKey !== undefined && !holdsKey(offered.ref.keyId)) continue;
      if (replacing || !(await blobStore.has(offered.ref.id))) {
        await blobStore.put(offered.ref.id, offered.bytes, { overwrite: replacing });
      }
      row[size] = offered.ref;
      taken = true;
    }
    if (taken) await storage.saveClipThumbnails(row);
  }
}
