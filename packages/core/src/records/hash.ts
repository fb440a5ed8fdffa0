// Content hashes: equal content gives an equal hash on every device and in both the front end and the
// back end. Vectors shared with the native side live in testdata/clip-hash.json.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { CLIP_TYPES, type ClipType } from './kinds.ts';

export const CLIP_HASH_PREFIX = 'sha256:';

// The blanks trimmed from both ends, spelled out so that the rule does not follow the Unicode version
// of whichever engine runs it: tab, line feed, vertical tab, form feed, carriage return, space,
// no-break space, U+FEFF, the other space separators (U+1680, U+2000..U+200A, U+202F, U+205F,
// U+3000) and the line and paragraph separators U+2028 and U+2029.
const BLANK = '\\u0009-\\u000d\\u0020\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const EDGE_BLANKS = new RegExp(`^[${BLANK}]+|[${BLANK}]+$`, 'g');

/** The text without its leading and trailing blanks (the set above). */
export function trimBlanks(text: string): string {
  return text.replace(EDGE_BLANKS, '');
}

/** Kinds whose content is compared without regard to letter case. */
const CASE_FOLDED: ReadonlySet<ClipType> = new Set<ClipType>(['color', 'email', 'link']);

/**
 * The text a hash is taken over: trimmed, and for colours, e-mail addresses and links lower-cased
 * with the locale-independent default mapping.
 */
export function normaliseClipText(type: ClipType, text: string): string {
  const trimmed = trimBlanks(text);
  return CASE_FOLDED.has(type) ? trimmed.toLowerCase() : trimmed;
}

/**
 * `clipHash`: "sha256:" and the lowercase hexadecimal SHA-256 of the UTF-8 bytes of the kind, ":"
 * and the normalised text. For a captured picture the text is its pixel hash; for other binary
 * content use `clipHashOfBytes`.
 */
export function clipHash(type: ClipType, text: string): string {
  const input = new TextEncoder().encode(`${type}:${normaliseClipText(type, text)}`);
  return CLIP_HASH_PREFIX + bytesToHex(sha256(input));
}

/** The hash of binary content: `clipHash` over the 64 lowercase hex digits of its SHA-256. */
export function clipHashOfBytes(type: ClipType, bytes: Uint8Array): string {
  return clipHash(type, bytesToHex(sha256(bytes)));
}

/**
 * `hashProvesText`: whether the text hashes to the hash under one of the eleven kinds, so that a
 * text can be recognised as a clip's without knowing the kind it was hashed under. A blank text
 * proves nothing.
 */
export function hashProvesText(text: string, hash: string): boolean {
  if (trimBlanks(text) === '' || !hash.startsWith(CLIP_HASH_PREFIX)) return false;
  return CLIP_TYPES.some((type) => clipHash(type, text) === hash);
}

/** `rehashOrKeep`: the hash of the text under the kind, or the old hash when the text is blank. */
export function rehashOrKeep(type: ClipType, text: string, oldHash: string): string {
  return trimBlanks(text) === '' ? oldHash : clipHash(type, text);
}
