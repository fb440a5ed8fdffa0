// The content hash of a captured text, streamed: the same value as `clipHash` without building the
// "kind:text" string or a second UTF-8 copy of a long text. When the capture holds the text's UTF-8
// bytes already, the trimmed part of them is hashed in place.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { utf8Length } from '../blobs/blob-helpers.ts';
import { utf8Encode } from '../keys/bytes.ts';
import { CLIP_HASH_PREFIX, normaliseClipText } from '../records/hash.ts';
import type { ClipType } from '../records/kinds.ts';

/** UTF-16 units encoded per step: small enough to stay in the cache, large enough to amortise a call. */
const CHUNK_UNITS = 64 * 1024;

type Hasher = ReturnType<typeof sha256.create>;

/** Feeds the UTF-8 of `text` in chunks that never split a surrogate pair. */
function updateWithText(hasher: Hasher, text: string): void {
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + CHUNK_UNITS);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    hasher.update(utf8Encode(text.slice(at, end)));
    at = end;
  }
}

/**
 * `clipHash(kind, text)`, streamed. `bytes`, when given, must be the UTF-8 of `text` exactly; the
 * normalised text is then hashed straight from them whenever it is the text's trimmed middle (every
 * kind but the case-folded ones, whose lower-cased text is encoded instead).
 */
export function streamedClipHash(kind: ClipType, text: string, bytes?: Uint8Array): string {
  const normalised = normaliseClipText(kind, text);
  const hasher = sha256.create().update(utf8Encode(`${kind}:`));
  const lead = normalised === '' ? 0 : text.length - text.trimStart().length;
  if (bytes !== undefined && normalised !== '' && text.startsWith(normalised, lead)) {
    const start = utf8Length(text.slice(0, lead));
    const end = bytes.length - utf8Length(text.slice(lead + normalised.length));
    hasher.update(bytes.subarray(start, end));
  } else {
    updateWithText(hasher, normalised);
  }
  return CLIP_HASH_PREFIX + bytesToHex(hasher.digest());
}

/** Bytes from which the platform's digest (native code, off the page's thread) beats hashing here. */
export const PLATFORM_DIGEST_BYTES = 64 * 1024;

/**
 * The lowercase hexadecimal SHA-256 of the bytes: long inputs through the platform's digest when the page
 * has one, the rest (and any platform failure) here.
 */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle !== undefined && bytes.length >= PLATFORM_DIGEST_BYTES) {
    try {
      return bytesToHex(new Uint8Array(await subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)));
    } catch {
      // Hashed here instead.
    }
  }
  return bytesToHex(sha256(bytes));
}

/**
 * `streamedClipHash`, with a long text's bytes hashed by the platform's digest: the same value, without
 * running SHA-256 over a megabyte on the page's thread.
 */
export async function textClipHash(kind: ClipType, text: string, bytes?: Uint8Array): Promise<string> {
  if (bytes === undefined || bytes.length < PLATFORM_DIGEST_BYTES) return streamedClipHash(kind, text, bytes);
  const normalised = normaliseClipText(kind, text);
  const lead = normalised === '' ? 0 : text.length - text.trimStart().length;
  if (normalised === '' || !text.startsWith(normalised, lead)) return streamedClipHash(kind, text, bytes);
  const start = utf8Length(text.slice(0, lead));
  const end = bytes.length - utf8Length(text.slice(lead + normalised.length));
  const head = utf8Encode(`${kind}:`);
  const input = new Uint8Array(head.length + end - start);
  input.set(head);
  input.set(bytes.subarray(start, end), head.length);
  return CLIP_HASH_PREFIX + (await sha256Hex(input));
}
