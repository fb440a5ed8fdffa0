// Thumbnails that arrive with a pushed clip are outside input: each is kept only when it is under
// its cap, names the current group key and opens under it to bytes whose digest is its id.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { openBlobBytes } from '../keys/blob-bytes.ts';
import { base64Decode } from '../keys/bytes.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { BlobRef } from '../records/types.ts';
import type { PlainClip } from '../storage/types.ts';
import { THUMB_CAPS, type SyncThumb, type SyncThumbs } from './records.ts';

/** A thumbnail as a push carries it: the sealed file in base64. */
export interface PushedThumb {
  readonly ref?: unknown;
  readonly ciphertext?: unknown;
}

const DIGEST = /^[0-9a-f]{64}$/;

function acceptOne(entry: PushedThumb | undefined, cap: number, group: GroupKey): SyncThumb | undefined {
  if (entry === undefined || entry === null || typeof entry.ciphertext !== 'string') return undefined;
  const ref = entry.ref as Partial<BlobRef> | undefined | null;
  if (ref === undefined || ref === null || typeof ref !== 'object') return undefined;
  if (ref.keyId !== group.id || typeof ref.iv !== 'string' || typeof ref.id !== 'string' || !DIGEST.test(ref.id)) {
    return undefined;
  }
  try {
    const bytes = base64Decode(entry.ciphertext);
    if (bytes.length <= 16 || bytes.length > cap) return undefined;
    const plain = openBlobBytes(group, { keyId: ref.keyId, iv: ref.iv }, bytes);
    if (bytesToHex(sha256(plain)) !== ref.id) return undefined;
    return { ref: ref as BlobRef, bytes };
  } catch {
    return undefined;
  }
}

export function acceptPushedThumbnails(
  clip: Pick<PlainClip, 'type' | 'blob'>,
  thumbnails: { readonly list?: PushedThumb; readonly card?: PushedThumb } | undefined | null,
  group: GroupKey,
): SyncThumbs | undefined {
  if (clip.type !== 'image' || !clip.blob || thumbnails === undefined || thumbnails === null) return undefined;
  const list = acceptOne(thumbnails.list, THUMB_CAPS.list, group);
  const card = acceptOne(thumbnails.card, THUMB_CAPS.card, group);
  if (list === undefined && card === undefined) return undefined;
  return { ...(list ? { list } : {}), ...(card ? { card } : {}) };
}
