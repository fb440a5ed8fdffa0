// Importing a checked legacy backup: its collections, its clips rebuilt as records (pictures and long
// texts moved into the blob store) and its saved searches, by merge or by replace.

import { storeBlob, BLOB_OFFLOAD_BYTES } from '../blobs/blob-helpers.ts';
import { previewLine } from '../clips/clip-text.ts';
import { base64Decode, utf8Encode } from '../keys/bytes.ts';
import { sealText } from '../keys/envelope.ts';
import { clipHash, clipHashOfBytes } from '../records/hash.ts';
import type { ClipType } from '../records/kinds.ts';
import { stampMembership } from '../records/stamping.ts';
import type { BlobRef, ClipMeta, ClipRecord, Envelope, LamportStamp } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import { throwIfAborted } from './commands.ts';
import type { RestoreMode, RestoreResult } from './contract.ts';
import { legacyPayload, type LegacyClip } from './legacy.ts';
import { clearForReplace, syncs, type RestoreContext } from './restore.ts';
import { isOutsideRetention } from './settings.ts';

const DATA_URL = /^data:(image\/[A-Za-z0-9.+-]+);base64,/u;

export interface Picture {
  readonly bytes: Uint8Array;
  readonly mime: string;
}

/** The bytes and MIME type of a picture's base64 data URL, or null when it is not one. */
export function parseImageDataUrl(text: string): Picture | null {
  const match = DATA_URL.exec(text);
  if (match === null) return null;
  try {
    return { bytes: base64Decode(text.slice(match[0].length)), mime: match[1] as string };
  } catch {
    return null;
  }
}

/** Replace: the backup's list. Merge: the local list, then the backup's entries whose id is new. */
export function mergeSavedSearches(local: readonly unknown[], backup: readonly unknown[], mode: RestoreMode): unknown[] {
  if (mode === 'replace') return [...backup];
  const idOf = (entry: unknown) => (entry as { id?: unknown } | null)?.id;
  const ids = new Set(local.map(idOf));
  const out = [...local];
  for (const entry of backup) {
    if (ids.has(idOf(entry))) continue;
    ids.add(idOf(entry));
    out.push(entry);
  }
  return out;
}

function plain(envelope: Envelope): Envelope {
  return { iv: envelope.iv, ciphertext: envelope.ciphertext, keyId: envelope.keyId };
}

/**
 * The legacy clip as a record. A merge stamps everything with counter 0, so that any version another
 * device holds wins; a replace takes fresh stamps.
 */
export async function rebuildLegacyClip(
  engine: StorageEngine,
  clip: LegacyClip,
  hash: string,
  picture: Picture | null,
  mode: RestoreMode,
  now: string,
): Promise<ClipRecord> {
  const stamp = (): LamportStamp => (mode === 'merge' ? { counter: 0, deviceId: engine.clock.deviceId } : engine.clock.tick());
  const text = clip.content ?? '';
  const meta = (clip.meta ?? {}) as ClipMeta;
  let blob: BlobRef | undefined;
  if (picture !== null) blob = await storeBlob(engine.blobStore, engine.group, picture.bytes, picture.mime);
  else {
    const bytes = utf8Encode(text);
    if (clip.type === 'image' || clip.type === 'file' || bytes.length > BLOB_OFFLOAD_BYTES) {
      blob = await storeBlob(engine.blobStore, engine.group, bytes, typeof meta.mime === 'string' ? meta.mime : undefined);
    }
  }
  const preview = typeof clip.preview === 'string' ? clip.preview : picture !== null ? '' : previewLine(text);
  let record: ClipRecord = {
    id: clip.id,
    type: clip.type as ClipType,
    content: plain(sealText(engine.group, blob === undefined ? text : '')),
    ...(blob === undefined ? {} : { blob }),
    preview,
    title: typeof clip.title === 'string' ? clip.title : '',
    meta: picture === null ? meta : { ...meta, mime: picture.mime, bytes: picture.bytes.length },
    pinned: clip.pinned === true,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: clip.createdAt,
    updatedAt: clip.updatedAt ?? clip.createdAt,
    hash,
    fieldsClock: stamp(),
    members: {},
  };
  for (const id of clip.collectionIds) record = stampMembership(record, id, true, stamp(), now);
  return record;
}

/** Imports a legacy backup's text; nothing is written unless the whole document passes its checks. */
export async function importLegacy(context: RestoreContext, text: string, mode: RestoreMode, signal?: AbortSignal): Promise<RestoreResult> {
  const { host, engine } = context;
  const backup = legacyPayload(text, engine.group);
  if (mode === 'replace') await clearForReplace(context);
  let collections = 0;
  for (const collection of backup.collections) {
    throwIfAborted(signal);
    if (mode === 'merge' && (await engine.storage.getCollection(collection.id)) !== null) continue;
    await host.writeCollection({ ...collection, updatedAt: host.now(), clock: engine.clock.tick() });
    collections += 1;
  }
  const purged = new Set(await engine.storage.purgedAmong(backup.clips.map((clip) => clip.id)));
  const settings = host.settings();
  let imported = 0;
  let skipped = 0;
  let outsideRetention = 0;
  for (const clip of backup.clips) {
    throwIfAborted(signal);
    const now = host.now();
    if (clip.sensitive === true || clip.content === null || clip.content === '' || purged.has(clip.id)) {
      skipped += 1;
      continue;
    }
    if (isOutsideRetention(clip, settings.retentionDays, Date.parse(now))) {
      outsideRetention += 1;
      continue;
    }
    const picture = clip.type === 'image' ? parseImageDataUrl(clip.content) : null;
    if (clip.type === 'image' && picture === null) {
      skipped += 1;
      continue;
    }
    const hash = picture !== null ? clipHashOfBytes('image', picture.bytes) : clipHash(clip.type as ClipType, clip.content);
    if (mode === 'merge') {
      const [here] = await engine.storage.getClips([clip.id]);
      const same = here === undefined ? await engine.storage.findByHash(hash) : null;
      if (here !== undefined || (same !== null && same.deletedAt === undefined)) {
        skipped += 1;
        continue;
      }
    }
    const record = await rebuildLegacyClip(engine, clip, hash, picture, mode, now);
    await engine.storage.commitClipMutations([record], syncs(record) ? [{ kind: 'clip', clip: record }] : []);
    imported += 1;
  }
  await host.refresh();
  throwIfAborted(signal);
  if (backup.savedSearches !== undefined) {
    const current = host.settings();
    await host.commitSettings({ ...current, savedSearches: mergeSavedSearches(current.savedSearches, backup.savedSearches, mode) });
    host.emitSettings();
  }
  host.flushSync();
  return { imported, skipped, collections, skippedPictures: 0, outsideRetention };
}
