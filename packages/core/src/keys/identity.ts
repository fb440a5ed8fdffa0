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

/** A usable identity: both texts canonical 32-byte keys, and the public key is the secret's own. */
export function isValidIdentity(value: unknown): value is DeviceIdentity {
  if (typeof value !== 'object' || value === null) return false;
  const { privateKey, publicKey } = value as Record<string, unknown>;
  const secret = canonicalKeyBytes(privateKey);
  const claimed = canonicalKeyBytes(publicKey);
  if (!secret || !claimed) return false;
  try {
    const derived = ed25519.getPublicKey(secret);
    let difference = 0;
    for (let i = 0; i < 32; i += 1) difference |= (derived[i] as number) ^ (claimed[i] as number);
    return difference === 0;
  } catch {
    return false;
  }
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
