// The backup archive container: "VONDOARC", a big-endian version 3, the header's length and JSON text,
// the manifest envelope's 64-bit length and JSON text, then the picture files back to back. The writer
// builds the prefix (magic to manifest); the back end appends the pictures. The reader treats the file
// as outside input: every length is checked before it is read and the file must end exactly after
// the last picture.

import type { Envelope } from '../records/types.ts';
import { utf8DecodeStrict, utf8Encode } from '../keys/bytes.ts';
import { openText, sealText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import { validateSnapshot, type ArchiveBlob, type LibrarySnapshot } from './snapshot.ts';

export const ARCHIVE_MAGIC = 'VONDOARC';
export const CONTAINER_VERSION = 3;
export const MAX_HEADER_BYTES = 65_536;
export const MAX_MANIFEST_BYTES = 268_435_456;
const MAGIC_BYTES = utf8Encode(ARCHIVE_MAGIC);

export const DAMAGED = 'This backup file is damaged or incomplete.';
export const NEWER = 'This backup was made by a newer version of Vondo.';
export const NOT_AUTHENTIC = 'Backup authentication failed. The file is corrupt or belongs to another recovery key.';

/** The clear header, readable without the group key. */
export interface BackupArchiveHeader {
  readonly format: 'vondo-backup-archive';
  readonly version: 3;
  readonly platform: string;
  readonly createdAt: string;
  readonly groupKeyId: string;
  readonly deviceId: string;
  readonly deviceName: string;
  readonly clips: number;
  readonly collections: number;
  readonly pictures: number;
  readonly skippedSensitive: number;
  readonly skippedPictures: number;
}

/** A picture file of an archive with its byte position from the start of the archive. */
export interface LocatedBlob extends ArchiveBlob {
  readonly offset: number;
}

/** Random access to one archive file. `read` answers the bytes of the range (fewer at the end). */
export interface ArchiveReader {
  readonly size: number;
  read(offset: number, length: number): Promise<Uint8Array>;
}

export interface OpenedArchive {
  readonly header: BackupArchiveHeader;
  readonly manifest: LibrarySnapshot;
  readonly blobs: ReadonlyMap<string, LocatedBlob>;
  readonly group: GroupKey;
}

export function hasArchiveMagic(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && MAGIC_BYTES.every((byte, i) => bytes[i] === byte);
}

/** The envelope that seals the snapshot's JSON text under the key, with a fresh IV. */
export function sealManifest(snapshot: LibrarySnapshot, group: GroupKey): Envelope {
  return sealText(group, JSON.stringify(snapshot));
}

/** The bytes from the magic to the end of the manifest. */
export function writeArchivePrefix(header: BackupArchiveHeader, envelope: Envelope): Uint8Array {
  const headerBytes = utf8Encode(JSON.stringify(header));
  if (headerBytes.length > MAX_HEADER_BYTES) throw new Error('The backup header is too large.');
  const envelopeText = JSON.stringify({ iv: envelope.iv, ciphertext: envelope.ciphertext, keyId: envelope.keyId });
  const envelopeBytes = utf8Encode(envelopeText);
  if (envelopeBytes.length > MAX_MANIFEST_BYTES) throw new Error('This library is too large to back up.');
  const h = headerBytes.length;
  const m = envelopeBytes.length;
  const out = new Uint8Array(24 + h + m);
  const view = new DataView(out.buffer);
  out.set(MAGIC_BYTES, 0);
  view.setUint32(8, CONTAINER_VERSION);
  view.setUint32(12, h);
  out.set(headerBytes, 16);
  view.setBigUint64(16 + h, BigInt(m));
  out.set(envelopeBytes, 24 + h);
  return out;
}

/** The entries with their offsets: the first at `start`, each next one after the one before. */
export function locateBlobs(start: number, blobs: readonly ArchiveBlob[]): LocatedBlob[] {
  let offset = start;
  return blobs.map((blob) => {
    const located = { id: blob.id, offset, size: blob.size, sha256: blob.sha256 };
    offset += blob.size;
    return located;
  });
}

/** Opens and checks an archive with one of the held group keys (current or retired). */
export async function openArchive(reader: ArchiveReader, groups: readonly GroupKey[]): Promise<OpenedArchive> {
  const read = async (offset: number, length: number): Promise<Uint8Array> => {
    if (offset + length > reader.size) throw new Error(DAMAGED);
    const bytes = await reader.read(offset, length);
    if (bytes.length < length) throw new Error(DAMAGED);
    return bytes.length === length ? bytes : bytes.subarray(0, length);
  };
  const lead = await read(0, 16);
  if (!hasArchiveMagic(lead)) throw new Error(DAMAGED);
  const leadView = new DataView(lead.buffer, lead.byteOffset, 16);
  if (leadView.getUint32(8) !== CONTAINER_VERSION) throw new Error(NEWER);
  const h = leadView.getUint32(12);
  if (h > MAX_HEADER_BYTES) throw new Error(DAMAGED);
  const header = parseJson(await read(16, h));
  if (!isObject(header) || header.format !== 'vondo-backup-archive' || header.version !== CONTAINER_VERSION) {
    throw new Error(NEWER);
  }
  const lengthBytes = await read(16 + h, 8);
  const m = new DataView(lengthBytes.buffer, lengthBytes.byteOffset, 8).getBigUint64(0);
  if (m > BigInt(MAX_MANIFEST_BYTES)) throw new Error(DAMAGED);
  const start = 24 + h + Number(m);
  const envelope = parseJson(await read(24 + h, Number(m)));
  if (!isObject(envelope) || typeof envelope.iv !== 'string' || typeof envelope.ciphertext !== 'string') {
    throw new Error(DAMAGED);
  }
  const group = groups.find((key) => key.id === envelope.keyId);
  if (group === undefined || typeof envelope.keyId !== 'string') throw new Error(NOT_AUTHENTIC);
  let plain: unknown;
  try {
    plain = JSON.parse(openText(group, { iv: envelope.iv, ciphertext: envelope.ciphertext, keyId: envelope.keyId }));
  } catch {
    throw new Error(NOT_AUTHENTIC);
  }
  const manifest = validateSnapshot(plain, group.id);
  const located = locateBlobs(start, manifest.blobs);
  const last = located.at(-1);
  const end = last === undefined ? start : last.offset + last.size;
  if (end !== reader.size) throw new Error(DAMAGED);
  return {
    header: header as unknown as BackupArchiveHeader,
    manifest,
    blobs: new Map(located.map((blob) => [blob.id, blob])),
    group,
  };
}

function isObject(value: unknown): value is Readonly<Record<string, unknown>> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseJson(bytes: Uint8Array): unknown {
  const text = utf8DecodeStrict(bytes);
  if (text === null) throw new Error(DAMAGED);
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(DAMAGED);
  }
}
