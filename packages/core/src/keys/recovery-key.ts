// The recovery key: a group key in a form the user can write down and type back.
//
// "VONDO-RK1", then "-"-separated groups of four Crockford base32 characters of: one byte L (the key
// id's UTF-8 length, 1 to 255), the L id bytes, the 32 key bytes, and the first 4 bytes of the SHA-256
// of those 1 + L + 32 bytes. Parsing forgives case, white space, hyphens, "O" for "0" and "I"/"L" for
// "1", but nothing that changes the bits.

import { sha256 } from '@noble/hashes/sha2.js';
import { base64Decode, base64Encode, utf8DecodeStrict, utf8Encode } from './bytes.ts';
import { isValidGroupKey, type GroupKey } from './group-key.ts';

const PREFIX = 'VONDO-RK1';
const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
const CHECKSUM_BYTES = 4;

const NOT_VALID = "This device's encryption key is not valid.";
const NOT_A_KEY = 'This is not a Vondo recovery key. It starts with VONDO-RK1.';
const BAD_CHARACTER =
  'This recovery key has a character that does not belong in one. Paste it again from where you saved it.';
const MISTYPED = 'This recovery key is incomplete or mistyped. Paste the whole key again from where you saved it.';
const UNUSABLE = 'This recovery key does not hold a usable key.';

/** The error of encoding or parsing a recovery key; its message is meant for the user. */
export class RecoveryKeyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RecoveryKeyError';
  }
}

function encodeBase32(bytes: Uint8Array): string {
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const byte of bytes) {
    buffer = ((buffer << 8) | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += ALPHABET[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) out += ALPHABET[(buffer << (5 - bits)) & 31];
  return out;
}

/** Five bits per character; bits left over at the end are dropped. */
function decodeBase32(text: string): Uint8Array {
  const out = new Uint8Array(Math.floor((text.length * 5) / 8));
  let buffer = 0;
  let bits = 0;
  let at = 0;
  for (const c of text) {
    buffer = ((buffer << 5) | ALPHABET.indexOf(c)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (buffer >> bits) & 0xff;
    }
  }
  return out;
}

function checksum(payload: Uint8Array): Uint8Array {
  return sha256(payload).slice(0, CHECKSUM_BYTES);
}

export function encodeRecoveryKey(group: GroupKey): string {
  if (!isValidGroupKey(group)) throw new RecoveryKeyError(NOT_VALID);
  const id = utf8Encode(group.id);
  if (id.length < 1 || id.length > 255) throw new RecoveryKeyError(NOT_VALID);
  const payload = new Uint8Array(1 + id.length + 32);
  payload[0] = id.length;
  payload.set(id, 1);
  payload.set(base64Decode(group.key), 1 + id.length);
  const data = new Uint8Array(payload.length + CHECKSUM_BYTES);
  data.set(payload);
  data.set(checksum(payload), payload.length);
  const text = encodeBase32(data);
  const groups: string[] = [];
  for (let i = 0; i < text.length; i += 4) groups.push(text.slice(i, i + 4));
  return [PREFIX, ...groups].join('-');
}

export function decodeRecoveryKey(text: string): GroupKey {
  const compact = text.toUpperCase().replace(/[\s-]+/gu, '');
  if (!/^VONDORK[1IL]/u.test(compact)) throw new RecoveryKeyError(NOT_A_KEY);
  const body = compact.slice('VONDORK1'.length).replace(/O/gu, '0').replace(/[IL]/gu, '1');
  for (const c of body) {
    if (!ALPHABET.includes(c)) throw new RecoveryKeyError(BAD_CHARACTER);
  }
  const data = decodeBase32(body);
  if (encodeBase32(data) !== body) throw new RecoveryKeyError(MISTYPED);
  if (data.length <= CHECKSUM_BYTES) throw new RecoveryKeyError(MISTYPED);
  const payload = data.subarray(0, data.length - CHECKSUM_BYTES);
  const idLength = payload[0] as number;
  if (payload.length !== 1 + idLength + 32) throw new RecoveryKeyError(MISTYPED);
  const expected = checksum(payload);
  for (let i = 0; i < CHECKSUM_BYTES; i += 1) {
    if (data[payload.length + i] !== expected[i]) throw new RecoveryKeyError(MISTYPED);
  }
  const id = utf8DecodeStrict(payload.subarray(1, 1 + idLength));
  if (id === null) throw new RecoveryKeyError(MISTYPED);
  const group = { id, key: base64Encode(payload.subarray(1 + idLength)) };
  if (!isValidGroupKey(group)) throw new RecoveryKeyError(UNUSABLE);
  return group;
}
