// Giving records new numbers of the local origin: each record goes through the outbox once more, whose
// trigger stamps it with the next number, and the outbox is emptied after.

import { isSyncable } from '../records/syncable.ts';
import { isExpired } from '../storage/clip-rules.ts';
import type { OutboxBody, Storage } from '../storage/types.ts';

const BATCH = 200;

export interface RestampCounts {
  readonly clips: number;
  readonly collections: number;
}

export async function restampRecords(
  storage: Storage,
  only?: { readonly clipIds?: readonly string[]; readonly collectionIds?: readonly string[] },
): Promise<RestampCounts> {
  let collections = 0;
  const skipCollections = only?.clipIds !== undefined && only.collectionIds !== undefined && only.collectionIds.length === 0;
  if (!skipCollections) {
    const wanted = only?.collectionIds === undefined ? undefined : new Set(only.collectionIds);
    const bodies: OutboxBody[] = (await storage.listCollections())
      .filter((c) => !c.localOnly && (wanted === undefined || wanted.has(c.id)))
      .map((collection) => ({ kind: 'collection', collection }));
    if (bodies.length > 0) await storage.enqueueOutboxMany(bodies);
    collections = bodies.length;
  }
  const clipIds =
    only?.clipIds !== undefined
      ? [...new Set(only.clipIds)]
      : storage.listSyncClipIds
        ? await storage.listSyncClipIds({ includeDeleted: true })
        : (await storage.listClipSummaries({ includeDeleted: true, includeExpired: true })).map((c) => c.id);
  let clips = 0;
  const now = new Date();
  for (let start = 0; start < clipIds.length; start += BATCH) {
    const records = await storage.getClips(clipIds.slice(start, start + BATCH));
    const bodies: OutboxBody[] = records.filter((clip) => isSyncable(clip) && !isExpired(clip, now)).map((clip) => ({ kind: 'clip', clip }));
    if (bodies.length > 0) await storage.enqueueOutboxMany(bodies);
    clips += bodies.length;
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
  }
  await storage.discardOutbox();
  return { clips, collections };
}
