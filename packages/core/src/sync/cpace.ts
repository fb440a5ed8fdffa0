// The PIN exchange of pairing: CPace over ristretto255 with SHA-512, two parties in initiator and
// responder roles, plus the keys and confirmation tags derived from its intermediate session key (ISK).
// Works on bytes and base64 texts only; the pairing messages carry the shares and tags.
// Vectors: testdata/pairing.json.

import { ristretto255, ristretto255_hasher } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, numberToBytesLE } from '@noble/curves/utils.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { base64Decode, base64Encode, randomBytes, sameText, utf8Encode } from '../keys/bytes.ts';
import { PAKE_CONFIRM_INFO, PAKE_INITIATOR_ROLE, PAKE_RESPONDER_ROLE, PAKE_WRAP_INFO } from '../keys/labels.ts';

/** One side's start: both standard base64 of 32 bytes. The secret never leaves the attempt's memory. */
export interface CpaceStart {
  /** The encoding of scalar × generator, sent to the other side. */
  readonly share: string;
  /** The scalar, little-endian. */
  readonly secret: string;
}

/** The inviter is always the initiator, the joiner the responder. */
export type CpaceRole = 'initiator' | 'responder';
export type PakePurpose = 'confirmation' | 'wrap';

const Point = ristretto255.Point;
const ORDER = Point.Fn.ORDER;
const DSI = utf8Encode('CPaceRistretto255');
const DSI_ISK = utf8Encode('CPaceRistretto255_ISK');
/** SHA-512's block size, which the generator string is padded towards. */
const HASH_BLOCK = 128;
const SCALAR_DRAWS = 8;

/** RFC 9496's element derivation: 64 uniform bytes to a group element. */
function deriveElement(uniform: Uint8Array): InstanceType<typeof Point> {
  const derive = ristretto255_hasher.deriveToCurve;
  if (derive === undefined) throw new Error('ristretto255 element derivation is missing');
  return derive(uniform);
}

/** Unsigned LEB128: 7 bits a byte, low group first, the high bit set on every byte but the last. */
export function leb128(length: number): Uint8Array {
  const out: number[] = [];
  let rest = length;
  do {
    const low = rest & 0x7f;
    rest = Math.floor(rest / 128);
    out.push(rest > 0 ? low | 0x80 : low);
  } while (rest > 0);
  return Uint8Array.from(out);
}

/** Each part preceded by its length. */
function lengthPrefixed(...parts: Uint8Array[]): Uint8Array {
  const prefixed = parts.flatMap((part) => [leb128(part.length), part]);
  const out = new Uint8Array(prefixed.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of prefixed) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The text hashed to the generator: domain, password, zero padding, channel and session ids. */
export function generatorString(password: string, sessionId: string, channelId = ''): Uint8Array {
  const secret = utf8Encode(password);
  const padding = Math.max(0, HASH_BLOCK - 1 - (leb128(secret.length).length + secret.length) - (1 + DSI.length));
  return lengthPrefixed(DSI, secret, new Uint8Array(padding), utf8Encode(channelId), utf8Encode(sessionId));
}

/**
 * A fresh start for one side. `random` is the secure random source; a scalar of 0 is drawn again, and
 * eight zero draws in a row fail the start.
 */
export function cpaceStart(
  password: string,
  sessionId: string,
  channelId = '',
  random: (count: number) => Uint8Array = randomBytes,
): CpaceStart {
  const generator = deriveElement(sha512(generatorString(password, sessionId, channelId)));
  for (let draw = 0; draw < SCALAR_DRAWS; draw += 1) {
    const scalar = bytesToNumberLE(random(64)) % ORDER;
    if (scalar === 0n) continue;
    return { share: base64Encode(generator.multiply(scalar).toBytes()), secret: base64Encode(numberToBytesLE(scalar, 32)) };
  }
  throw new Error('failed to sample PAKE scalar');
}

function scalarOf(secret: string): bigint {
  let bytes: Uint8Array;
  try {
    bytes = base64Decode(secret);
  } catch {
    throw new Error('invalid PAKE secret');
  }
  const scalar = bytes.length === 32 ? bytesToNumberLE(bytes) : 0n;
  if (scalar <= 0n || scalar >= ORDER) throw new Error('invalid PAKE secret');
  return scalar;
}

/**
 * The 64-byte ISK, the same on both sides when both used one password and session id. Fails on a
 * malformed or non-canonical peer share (the decoder's error) and on an identity shared point.
 */
export function cpaceIsk(own: CpaceStart, peerShare: string, sessionId: string, role: CpaceRole): Uint8Array {
  const scalar = scalarOf(own.secret);
  const peerBytes = base64Decode(peerShare);
  const shared = Point.fromBytes(peerBytes).multiply(scalar);
  if (shared.is0()) throw new Error('degenerate PAKE shared point');
  const ownBytes = base64Decode(own.share);
  const [initiator, responder] = role === 'initiator' ? [ownBytes, peerBytes] : [peerBytes, ownBytes];
  const empty = new Uint8Array(0);
  const transcript = [
    lengthPrefixed(DSI_ISK, utf8Encode(sessionId), shared.toBytes()),
    lengthPrefixed(initiator, empty),
    lengthPrefixed(responder, empty),
  ];
  return sha512(Uint8Array.from(transcript.flatMap((part) => [...part])));
}

/** The 32-byte key of a purpose: HKDF-SHA-256 of the ISK, no salt. */
export function pakeKey(isk: Uint8Array, purpose: PakePurpose): Uint8Array {
  const info = purpose === 'confirmation' ? PAKE_CONFIRM_INFO : PAKE_WRAP_INFO;
  return hkdf(sha256, isk, undefined, utf8Encode(info), 32);
}

/** The tag a side of the role sends to prove it derived the same ISK. */
export function confirmationTag(isk: Uint8Array, role: CpaceRole, sessionId: string): string {
  const label = role === 'initiator' ? PAKE_INITIATOR_ROLE : PAKE_RESPONDER_ROLE;
  return base64Encode(hmac(sha256, pakeKey(isk, 'confirmation'), utf8Encode(`${label}:${sessionId}`)));
}

/** Compared over the UTF-8 bytes without early exit; texts of different lengths are unequal. */
export function checkConfirmationTag(isk: Uint8Array, role: CpaceRole, sessionId: string, received: string): boolean {
  return sameText(confirmationTag(isk, role, sessionId), received);
}
