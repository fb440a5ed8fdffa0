// Small libraries to back up: valid clip and collection records, picture files and a finished archive.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { ArchiveReader, BackupArchiveHeader } from '../../src/backup/archive.ts';
import { sealManifest, writeArchivePrefix } from '../../src/backup/archive.ts';
import type { ArchiveBlob, LibrarySnapshot } from '../../src/backup/snapshot.ts';
import { sealText } from '../../src/keys/envelope.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';

export const CREATED_AT = '2026-03-01T10:00:00.000Z';
const CLOCK = { counter: 1, deviceId: 'AAAAAAAAAAAA' };

export function hex(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}

/** A picture file as the blob store would hold it, `size` bytes derived from `seed`. */
export function pictureFile(seed: number, size: number): Uint8Array {
  return Uint8Array.from({ length: size }, (_, i) => (seed * 31 + i * 7) & 0xff);
}

export function collection(id: string, order = 0): Record<string, unknown> {
  return { id, name: `Collection ${id}`, icon: '📁', color: '#336699', order, updatedAt: CREATED_AT, clock: CLOCK };
}

export function clip(group: GroupKey, id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    type: 'text',
    content: JSON.parse(JSON.stringify(sealText(group, `text of ${id}`))) as unknown,
    preview: `text of ${id}`,
    title: '',
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: CREATED_AT,
    updatedAt: CREATED_AT,
    hash: `sha256:${'a'.repeat(64)}`,
    fieldsClock: CLOCK,
    members: {},
    ...extra,
  };
}

/** A picture clip referring to the blob `blobId`. */
export function pictureClip(group: GroupKey, id: string, blobId: string): Record<string, unknown> {
  return clip(group, id, {
    type: 'image',
    blob: { id: blobId, keyId: group.id, iv: 'AAAAAAAAAAAAAAAA', bytes: 100, mime: 'image/png' },
  });
}

export function snapshot(group: GroupKey, parts: Partial<LibrarySnapshot> = {}): LibrarySnapshot {
  return {
    kind: 'vondo.library-snapshot',
    version: 3,
    groupKeyId: group.id,
    createdAt: CREATED_AT,
    clips: [],
    collections: [],
    blobs: [],
    librarySettings: { savedSearches: [], savedPrompts: [], pinnedOrder: [] },
    skippedSensitive: 0,
    skippedPictures: 0,
    ...parts,
  };
}

export function header(manifest: LibrarySnapshot): BackupArchiveHeader {
  return {
    format: 'vondo-backup-archive',
    version: 3,
    platform: 'desktop',
    createdAt: manifest.createdAt,
    groupKeyId: manifest.groupKeyId,
    deviceId: '0123456789abcdef',
    deviceName: 'This computer',
    clips: manifest.clips.length,
    collections: manifest.collections.length,
    pictures: manifest.clips.filter((c) => (c as { type?: unknown }).type === 'image').length,
    skippedSensitive: 0,
    skippedPictures: 0,
  };
}

/** A library of `clips` text clips, one collection and the given pictures, each with a picture clip. */
export function library(group: GroupKey, clips: number, pictures: readonly Uint8Array[]) {
  const blobs: ArchiveBlob[] = pictures.map((bytes, i) => ({
    id: hex(Uint8Array.of(i, 1, 2, 3)),
    size: bytes.length,
    sha256: hex(bytes),
  }));
  const manifest = snapshot(group, {
    clips: [
      ...Array.from({ length: clips }, (_, i) => clip(group, `clip-${i}`, { collectionIds: ['c1'] })),
      ...blobs.map((blob, i) => pictureClip(group, `picture-${i}`, blob.id)),
    ],
    collections: [collection('c1')],
    blobs,
  });
  return { manifest, blobs };
}

/** The whole archive file: the prefix and the pictures in list order. */
export function archiveBytes(group: GroupKey, manifest: LibrarySnapshot, pictures: readonly Uint8Array[]): Uint8Array {
  const prefix = writeArchivePrefix(header(manifest), sealManifest(manifest, group));
  const total = prefix.length + pictures.reduce((sum, p) => sum + p.length, 0);
  const out = new Uint8Array(total);
  out.set(prefix, 0);
  let at = prefix.length;
  for (const picture of pictures) {
    out.set(picture, at);
    at += picture.length;
  }
  return out;
}

/** An in-memory archive file that counts its reads. */
export function memoryReader(bytes: Uint8Array): ArchiveReader & { reads: number } {
  return {
    size: bytes.length,
    reads: 0,
    read(offset: number, length: number) {
      this.reads += 1;
      return Promise.resolve(bytes.slice(offset, offset + length));
    },
  };
}
