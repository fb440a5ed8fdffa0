// The device identity: an Ed25519 key pair whose public key names the device.

import { ed25519 } from '@noble/curves/ed25519.js';
import { base64Decode, base64Encode, utf8Encode } from './bytes.ts';

/** Base64 texts of the 32-byte secret seed and the 32-byte public key. Stored as JSON. */
export interface DeviceIdentity {
  readonly privateKey: string;
  readonly publicKey: string;
}

export function newIdentity(): DeviceIdentity {
  const { secretKey, publicKey } = ed25519.keygen();
  return { privateKey: base64Encode(secretKey), publicKey: base64Encode(publicKey) };
}

/** The first 12 characters of the public key's base64 text. */
export function deviceIdOf(publicKey: string): string {
  return publicKey.slice(0, 12);
}

export function deviceIdMatches(deviceId: string, publicKey: string): boolean {
  return publicKey.length > 0 && deviceId === deviceIdOf(publicKey);
}

/** The decoded bytes when the text is the canonical base64 of exactly 32 bytes. */
export function canonicalKeyBytes(text: unknown): Uint8Array | null {
  if (typeof text !== 'string') return null;
  try {
    const bytes = base64Decode(text);
    return bytes.length === 32 && base64Encode(bytes) === text ? bytes : null;
  } catch {
    return null;
  }
}

/** The secret and public key bytes when both texts are canonical 32-byte keys. */
function identityBytes(value: unknown): { readonly secret: Uint8Array; readonly claimed: Uint8Array } | null {
  if (typeof value !== 'object' || value === null) return null;
  const { privateKey, publicKey } = value as Record<string, unknown>;
  const secret = canonicalKeyBytes(privateKey);
  const claimed = canonicalKeyBytes(publicKey);
  return secret && claimed ? { secret, claimed } : null;
}

function sameKey(derived: Uint8Array, claimed: Uint8Array): boolean {
  let difference = derived.length ^ claimed.length;
  for (let i = 0; i < 32; i += 1) difference |= (derived[i] ?? 0) ^ (claimed[i] as number);
  return difference === 0;
}

/** A usable identity: both texts canonical 32-byte keys, and the public key is the secret's own. */
export function isValidIdentity(value: unknown): value is DeviceIdentity {
  const bytes = identityBytes(value);
  if (!bytes) return false;
  try {
    return sameKey(ed25519.getPublicKey(bytes.secret), bytes.claimed);
  } catch {
    return false;
  }
}

// A PKCS #8 wrapping of a 32-byte Ed25519 seed: the DER header before the seed.
const PKCS8_ED25519_HEADER = Uint8Array.of(0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20);

/** The seed's public key from the engine's own Ed25519, or null where the engine has none. */
async function enginePublicKey(secret: Uint8Array): Promise<Uint8Array | null> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined) return null;
  const pkcs8 = new Uint8Array(PKCS8_ED25519_HEADER.length + secret.length);
  pkcs8.set(PKCS8_ED25519_HEADER);
  pkcs8.set(secret, PKCS8_ED25519_HEADER.length);
  try {
    const key = await subtle.importKey('pkcs8', pkcs8, { name: 'Ed25519' }, true, ['sign']);
    const { x } = await subtle.exportKey('jwk', key);
    if (typeof x !== 'string') return null;
    const text = x.replace(/-/gu, '+').replace(/_/gu, '/');
    return base64Decode(text.padEnd(Math.ceil(text.length / 4) * 4, '='));
  } catch {
    return null;
  } finally {
    pkcs8.fill(0);
  }
}

/**
 * The identity's two texts when `isValidIdentity` holds for it, else null; the public key is derived by
 * the engine's Ed25519 where it has one: the first derivation in script builds tables that cost tens of
 * milliseconds, which a window's start would otherwise wait for.
 */
export async function checkIdentity(value: unknown): Promise<DeviceIdentity | null> {
  const bytes = identityBytes(value);
  if (!bytes) return null;
  const derived = await enginePublicKey(bytes.secret);
  const valid = derived === null ? isValidIdentity(value) : sameKey(derived, bytes.claimed);
  if (!valid) return null;
  const { privateKey, publicKey } = value as DeviceIdentity;
  return { privateKey, publicKey };
}

function messageBytes(message: string | Uint8Array): Uint8Array {
  return typeof message === 'string' ? utf8Encode(message) : message;
}

/** Base64 of the 64-byte Ed25519 signature of the text's UTF-8 bytes (or the bytes). */
export function signText(secretKey: string, message: string | Uint8Array): string {
  return base64Encode(ed25519.sign(messageBytes(message), base64Decode(secretKey)));
}

/** Never throws: a bad signature and any decoding or verifying error answer false. */
export function verifySignature(publicKey: string, message: string | Uint8Array, signature: string): boolean {
  try {
    return ed25519.verify(base64Decode(signature), messageBytes(message), base64Decode(publicKey));
  } catch {
    return false;
  }
}
