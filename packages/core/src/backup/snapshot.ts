// The manifest of a backup archive (`LibrarySnapshot`) and its strict check. The writer checks the
// snapshot it is about to seal; the reader checks the one it opened. The first failing check wins.

import { checkClip, checkCollection, checkLibrarySettings, type LibrarySettings } from './records.ts';
import { invalid, isHexId, isInteger, isObject, isText, isTimestamp, need, type Json } from './rules.ts';

export const SNAPSHOT_KIND = 'vondo.library-snapshot';
export const SNAPSHOT_VERSION = 3;
const MAX_CLIPS = 100_000;
const MAX_COLLECTIONS = 10_000;
const MAX_BLOBS = 100_000;
const LOWER_HEX64 = /^[0-9a-f]{64}$/;

/** One picture file of an archive: the blob id, the stored file's size and the SHA-256 of those bytes. */
export interface ArchiveBlob {
  readonly id: string;
  readonly size: number;
  readonly sha256: string;
}

export interface BackupDevice {
  readonly id: string;
  readonly name: string;
}

/**
 * The sealed part of an archive. `clips` and `collections` are the library's records as held (clips
 * with `content` sealed under the manifest's key); they stay `unknown` here because the check admits
 * keys beyond those it reads.
 */
export interface LibrarySnapshot {
  readonly kind: typeof SNAPSHOT_KIND;
  readonly version: typeof SNAPSHOT_VERSION;
  readonly groupKeyId: string;
  readonly createdAt: string;
  readonly backupDevice?: BackupDevice;
  readonly clips: readonly unknown[];
  readonly collections: readonly unknown[];
  readonly blobs: readonly ArchiveBlob[];
  readonly librarySettings: LibrarySettings;
  readonly skippedSensitive: number;
  readonly skippedPictures: number;
}

/** The normalised snapshot, or an error naming the first check that failed. */
export function validateSnapshot(value: unknown, groupKeyId: string): LibrarySnapshot {
  need(isObject(value), 'manifest');
  const m = value as Json;
  if (m.kind !== SNAPSHOT_KIND || m.version !== SNAPSHOT_VERSION) {
    throw new Error('This file is not a Vondo backup archive.');
  }
  if (m.groupKeyId !== groupKeyId) throw new Error('This backup belongs to another recovery key.');
  need(isTimestamp(m.createdAt), 'backup date');
  need(Array.isArray(m.clips) && m.clips.length <= MAX_CLIPS, 'clip list');
  need(Array.isArray(m.collections) && m.collections.length <= MAX_COLLECTIONS, 'collection list');
  need(Array.isArray(m.blobs) && m.blobs.length <= MAX_BLOBS, 'picture list');
  const clips = m.clips as unknown[];
  const collections = m.collections as unknown[];
  collections.forEach(checkCollection);
  need(distinct(collections), 'duplicate collection id');
  clips.forEach(checkClip);
  need(distinct(clips), 'duplicate clip id');
  const blobs = checkBlobs(m.blobs as unknown[], clips);
  const backupDevice = checkDevice(m.backupDevice);
  const skippedSensitive = m.skippedSensitive ?? 0;
  need(isInteger(skippedSensitive, 0, 100_000), 'skipped sensitive count');
  const skippedPictures = m.skippedPictures ?? 0;
  need(isInteger(skippedPictures, 0, 100_000), 'skipped picture count');
  const librarySettings = checkLibrarySettings(m.librarySettings);
  return {
    kind: SNAPSHOT_KIND,
    version: SNAPSHOT_VERSION,
    groupKeyId,
    createdAt: m.createdAt as string,
    ...(backupDevice ? { backupDevice } : {}),
    clips,
    collections,
    blobs,
    librarySettings,
    skippedSensitive: skippedSensitive as number,
    skippedPictures: skippedPictures as number,
  };
}

function distinct(records: readonly unknown[]): boolean {
  const ids = new Set(records.map((record) => (record as Json).id));
  return ids.size === records.length;
}

function checkBlobs(entries: readonly unknown[], clips: readonly unknown[]): ArchiveBlob[] {
  const referenced = new Set<unknown>();
  for (const clip of clips) {
    const blob = (clip as Json).blob;
    if (isObject(blob)) referenced.add(blob.id);
  }
  const seen = new Set<string>();
  return entries.map((entry, index) => {
    const subject = `picture at index ${index}`;
    need(isObject(entry), subject);
    const e = entry as Json;
    need(isHexId(e.id) && !seen.has(e.id), `${subject}.id`);
    const id = e.id as string;
    seen.add(id);
    if (!referenced.has(id)) throw invalid(`unreferenced picture ${id}`);
    need(isInteger(e.size, 16, 8_388_640), `${subject}.size`);
    need(isText(e.sha256, 64) && LOWER_HEX64.test(e.sha256), `${subject}.sha256`);
    return { id, size: e.size as number, sha256: e.sha256 as string };
  });
}

function checkDevice(value: unknown): BackupDevice | undefined {
  if (value === undefined) return undefined;
  need(isObject(value), 'backup device');
  const d = value as Json;
  need(isText(d.id, 256), 'backup device id');
  need(isText(d.name, 1000), 'backup device name');
  return d as unknown as BackupDevice;
}
