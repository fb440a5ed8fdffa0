// Digests of text: SHA-1, SHA-256 and SHA-512 of the UTF-8 bytes, in hexadecimal or Base64.

import { sha1 } from '@noble/hashes/legacy.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

export type DigestAlgorithm = 'sha1' | 'sha256' | 'sha512';
export type DigestEncoding = 'hex' | 'base64';

const HASHES: Readonly<Record<DigestAlgorithm, (bytes: Uint8Array) => Uint8Array>> = { sha1, sha256, sha512 };

/** The digest of the text's UTF-8 bytes (hexadecimal in lower case), or undefined for an empty text. */
export function digestText(text: string, algorithm: DigestAlgorithm, encoding: DigestEncoding): string | undefined {
  if (text === '') return undefined;
  const digest = HASHES[algorithm](new TextEncoder().encode(text));
  if (encoding === 'hex') return bytesToHex(digest);
  return btoa(String.fromCharCode(...digest));
}
