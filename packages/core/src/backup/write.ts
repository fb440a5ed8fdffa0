// Writing a backup archive: which clips go in (not sensitive, readable, with their blob files, and
// pictures only when asked), their contents sealed again under the current group key, the manifest
// and the header, then the archive itself with its pictures appended by the back end.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { utf8Encode } from '../keys/bytes.ts';
import { openText, sealText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { ClipRecord, Envelope } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import type { ArchiveFile } from './archive-files.ts';
import { sealManifest, writeArchivePrefix, type BackupArchiveHeader } from './archive.ts';
import { blobDigests, createArchive } from './commands.ts';
import type { BackupOptions, BackupResult } from './contract.ts';
import { isArchivableClip } from './records.ts';
import { validateSnapshot, type ArchiveBlob, type LibrarySnapshot } from './snapshot.ts';

export const THIS_COMPUTER = 'This computer';

/** The computer's id in backups: the first 16 hex digits of the SHA-256 of its public key's text. */
export function backupDeviceId(publicKey: string): string {
  return bytesToHex(sha256(utf8Encode(publicKey))).slice(0, 16);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "vondo-backup-" and the local date and time of `createdAt`, joined by "-", then ".vondo". */
export function exportFileName(createdAt: string): string {
  const at = new Date(createdAt);
  const parts = [String(at.getFullYear()), two(at.getMonth() + 1), two(at.getDate()), two(at.getHours()), two(at.getMinutes()), two(at.getSeconds())];
  return `vondo-backup-${parts.join('-')}.vondo`;
}

/** The envelope opened with whichever held key sealed it; undefined when none does or it fails. */
export function openWithAnyKey(groups: readonly GroupKey[], envelope: Envelope): string | undefined {
  const key = groups.find((group) => group.id === envelope.keyId);
  if (key === undefined) return undefined;
  try {
    return openText(key, envelope);
  } catch {
    return undefined;
  }
}

/** The clip with `content` and `html` sealed again under the current key; undefined when one does not open. */
function resealed(clip: ClipRecord, engine: StorageEngine): ClipRecord | undefined {
  const text = openWithAnyKey(engine.groups, clip.content);
  if (text === undefined) return undefined;
  let html: Envelope | undefined;
  if (clip.html !== undefined) {
    const rich = openWithAnyKey(engine.groups, clip.html);
    if (rich === undefined) return undefined;
    html = plainEnvelope(sealText(engine.group, rich));
  }
  const content = plainEnvelope(sealText(engine.group, text));
  return html === undefined ? { ...clip, content } : { ...clip, content, html };
}

/** The envelope as plain data (its fields sealed now), as the manifest holds it. */
function plainEnvelope(envelope: Envelope): Envelope {
  return { iv: envelope.iv, ciphertext: envelope.ciphertext, keyId: envelope.keyId };
}

export interface WrittenArchive {
  readonly archive: ArchiveFile;
  readonly header: BackupArchiveHeader;
  readonly result: BackupResult;
}

export interface ArchiveSource {
  readonly engine: StorageEngine;
  readonly invoke: InvokeCommand;
  readonly settings: { readonly savedSearches?: readonly unknown[]; readonly savedPrompts?: readonly unknown[]; readonly pinnedOrder?: readonly string[] };
  readonly now: string;
  readonly deviceId: string;
}

/** Builds the manifest and header of the library and writes the archive into the backups folder. */
export async function writeArchive(source: ArchiveSource, options: BackupOptions): Promise<WrittenArchive> {
  const { engine, invoke } = source;
  const { storage } = engine;
  const live = (await storage.listClips()).filter((clip) => clip.deletedAt === undefined);
  let skippedSensitive = 0;
  let skippedPictures = 0;
  let skippedUnreadable = 0;
  const candidates: ClipRecord[] = [];
  for (const clip of live) {
    if (clip.sensitive) skippedSensitive += 1;
    else if (!options.pictures && clip.type === 'image') skippedPictures += 1;
    else candidates.push(clip);
  }
  const blobIds = [...new Set(candidates.flatMap((clip) => (clip.blob === undefined ? [] : [clip.blob.id])))];
  const measured = new Map<string, ArchiveBlob>();
  if (blobIds.length > 0) {
    const digests = await blobDigests(invoke, blobIds);
    blobIds.forEach((id, index) => {
      const digest = digests[index];
      if (digest) measured.set(id, { id, size: digest.size, sha256: digest.sha256 });
    });
  }
  const kept: ClipRecord[] = [];
  for (const clip of candidates) {
    if (clip.blob !== undefined && !measured.has(clip.blob.id)) {
      skippedPictures += 1;
      continue;
    }
    const record = resealed(clip, engine);
    if (record === undefined || !isArchivableClip(record)) {
      skippedUnreadable += 1;
      continue;
    }
    kept.push(record);
  }
  const referenced = new Set(kept.flatMap((clip) => (clip.blob === undefined ? [] : [clip.blob.id])));
  const blobs = [...measured.values()].filter((blob) => referenced.has(blob.id));
  const createdAt = source.now;
  const deviceName = (await storage.listDevices()).find((device) => device.isCurrent)?.name ?? THIS_COMPUTER;
  const collections = (await storage.listCollections()).filter((collection) => collection.deletedAt === undefined);
  const snapshot: LibrarySnapshot = {
    kind: 'vondo.library-snapshot',
    version: 3,
    groupKeyId: engine.group.id,
    createdAt,
    backupDevice: { id: source.deviceId, name: deviceName },
    clips: kept,
    collections,
    blobs,
    librarySettings: {
      savedSearches: source.settings.savedSearches ?? [],
      savedPrompts: source.settings.savedPrompts ?? [],
      pinnedOrder: source.settings.pinnedOrder ?? [],
    },
    skippedSensitive,
    skippedPictures,
  };
  validateSnapshot(snapshot, engine.group.id);
  const pictures = kept.filter((clip) => clip.type === 'image').length;
  const header: BackupArchiveHeader = {
    format: 'vondo-backup-archive',
    version: 3,
    platform: 'desktop',
    createdAt,
    groupKeyId: engine.group.id,
    deviceId: source.deviceId,
    deviceName,
    clips: kept.length,
    collections: collections.length,
    pictures,
    skippedSensitive,
    skippedPictures,
  };
  const prefix = writeArchivePrefix(header, sealManifest(snapshot, engine.group));
  const archive = await createArchive(invoke, prefix, blobs);
  return {
    archive,
    header,
    result: { clips: kept.length, pictures, skippedSensitive, skippedPictures, skippedUnreadable, bytes: archive.size },
  };
}
