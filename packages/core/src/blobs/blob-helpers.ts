// Storing, reusing and opening blobs: what records point to with a `BlobRef`.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { ClipType } from '../records/kinds.ts';
import type { BlobRef } from '../records/types.ts';
import { openBlobBytes, sealBlobBytes } from '../keys/blob-bytes.ts';
import { utf8Decode, utf8Encode } from '../keys/bytes.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { BlobStore, SealPutOptions } from './store.ts';

/** Content larger than this goes into a blob whatever its type. */
export const BLOB_OFFLOAD_BYTES = 1048576;

/** Pictures and files always live in blobs; other content once it passes 1 MiB. */
export function shouldOffloadToBlob(type: ClipType | string, size: number): boolean {
  return type === 'image' || type === 'file' || size > BLOB_OFFLOAD_BYTES;
}

export function utf8Length(text: string): number {
  return utf8Encode(text).length;
}

/** 64 lower-case hexadecimal digits of the SHA-256 of the bytes. */
export function blobIdOf(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}

function reference(id: string, keyId: string, iv: string, bytes: number, mime: string | undefined): BlobRef {
  return mime === undefined ? { id, keyId, iv, bytes } : { id, keyId, iv, bytes, mime };
}

/** Seals and stores the plaintext under the key; the store's errors pass through. */
export async function storeBlob(
  store: BlobStore,
  group: GroupKey,
  plaintext: Uint8Array,
  mime: string | undefined,
  options: SealPutOptions = {},
): Promise<BlobRef> {
  const deterministicIv = options.deterministicIv ?? false;
  const overwrite = options.overwrite ?? false;
  if (store.sealPut) {
    const sealed = await store.sealPut(plaintext, group, { deterministicIv, overwrite });
    return reference(sealed.id, group.id, sealed.iv, plaintext.length, mime);
  }
  const id = blobIdOf(plaintext);
  const sealed = sealBlobBytes(group, plaintext, { deterministicIv });
  if (overwrite) await store.delete(id).catch(() => undefined);
  await store.put(id, sealed.ciphertext);
  return reference(id, sealed.keyId, sealed.iv, plaintext.length, mime);
}

/**
 * The existing reference when it already names these bytes (same length and id), else a new blob with
 * the deterministic IV. Thumbnails pass their clip's picture, so an identical one shares its blob.
 */
export async function storeBlobUnlessSame(
  store: BlobStore,
  group: GroupKey,
  bytes: Uint8Array,
  mime: string | undefined,
  existing?: BlobRef | null,
): Promise<BlobRef> {
  if (existing && existing.bytes === bytes.length && existing.id === blobIdOf(bytes)) return existing;
  return storeBlob(store, group, bytes, mime, { deterministicIv: true, overwrite: true });
}

/** The key of a reference among the given ones, or null. */
export function keyFor(keys: GroupKey | readonly GroupKey[], ref: Pick<BlobRef, 'keyId'>): GroupKey | null {
  const list = Array.isArray(keys) ? (keys as readonly GroupKey[]) : [keys as GroupKey];
  return list.find((key) => key.id === ref.keyId) ?? null;
}

/** The plaintext, or null for a missing key, a missing file, a failed command or a wrong key. */
export async function openBlob(
  store: BlobStore,
  keys: GroupKey | readonly GroupKey[],
  ref: BlobRef,
): Promise<Uint8Array | null> {
  const key = keyFor(keys, ref);
  if (!key) return null;
  try {
    if (store.getOpen) return await store.getOpen(ref, key);
    const sealed = await store.get(ref.id);
    return sealed ? openBlobBytes(key, ref, sealed) : null;
  } catch {
    return null;
  }
}

export async function openBlobText(
  store: BlobStore,
  keys: GroupKey | readonly GroupKey[],
  ref: BlobRef,
): Promise<string | null> {
  const bytes = await openBlob(store, keys, ref);
  return bytes ? utf8Decode(bytes) : null;
}
