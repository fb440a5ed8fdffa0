// Blob bytes sealed in the page: the same files the back end's blob store writes (ciphertext followed
// by the 16-byte tag, no header). Used where there is no desktop shell to seal and open for us.

import { gcm } from '@noble/ciphers/aes.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import type { BlobRef } from '../records/types.ts';
import { base64Decode, base64Encode, randomBytes, utf8Encode } from './bytes.ts';
import { groupKeyBytes, type GroupKey } from './group-key.ts';
import { BLOB_IV_LABEL } from './labels.ts';

/** A blob sealed in memory: `ciphertext` is exactly the bytes of its blob file. */
export interface SealedBlobBytes {
  readonly iv: string;
  readonly keyId: string;
  readonly ciphertext: Uint8Array;
}

/** HMAC-SHA-256 of the blob-IV label and the bytes under the key, first 12 bytes: the back end's rule. */
export function deriveBlobIv(group: GroupKey, bytes: Uint8Array): Uint8Array {
  return hmac.create(sha256, groupKeyBytes(group)).update(utf8Encode(BLOB_IV_LABEL)).update(bytes).digest().slice(0, 12);
}

export function sealBlobBytes(
  group: GroupKey,
  bytes: Uint8Array,
  options: { readonly deterministicIv?: boolean } = {},
): SealedBlobBytes {
  const iv = options.deterministicIv ? deriveBlobIv(group, bytes) : randomBytes(12);
  return { iv: base64Encode(iv), keyId: group.id, ciphertext: gcm(groupKeyBytes(group), iv).encrypt(bytes) };
}

/** The plaintext; throws on a key-id mismatch or a failed authentication. */
export function openBlobBytes(group: GroupKey, ref: Pick<BlobRef, 'keyId' | 'iv'>, sealed: Uint8Array): Uint8Array {
  if (ref.keyId !== group.id) throw new Error(`blob encrypted under key ${ref.keyId}, have ${group.id}`);
  return gcm(groupKeyBytes(group), base64Decode(ref.iv)).decrypt(sealed);
}
