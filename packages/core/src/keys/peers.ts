// What devices derive from the group key and their identities: the per-pair key, the relay and LAN
// discovery tags, and the LAN hello a device introduces itself with.

import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64Decode, base64Encode, randomBytes, sameText, utf8Encode } from './bytes.ts';
import { groupKeyBytes, type GroupKey } from './group-key.ts';
import { deviceIdMatches, deviceIdOf, signText, verifySignature, type DeviceIdentity } from './identity.ts';
import { LAN_DISCOVERY_LABEL, LAN_HELLO_LABEL, PAIR_KEY_LABEL, RELAY_GROUP_LABEL } from './labels.ts';

/** A device's self-introduction to LAN peers. */
export interface LanHello {
  readonly t: 'hello';
  readonly v: 1;
  readonly deviceId: string;
  readonly publicKey: string;
  readonly discoveryTag: string;
  readonly nonce: string;
  readonly signature: string;
  readonly proof: string;
}

/**
 * The key two devices share under one group key: HKDF-SHA-256 of their X25519 secret (both Ed25519
 * keys through the standard birational map), salted with the group key, with the two public key texts
 * in ascending order in the info. Either device derives the same key; a new group key gives a new one.
 * Callers that derive it often cache it by peer, public key, group key id and key.
 */
export function derivePairKey(own: DeviceIdentity, peerPublicKey: string, group: GroupKey): GroupKey {
  const secret = ed25519.utils.toMontgomerySecret(base64Decode(own.privateKey));
  const peer = ed25519.utils.toMontgomery(base64Decode(peerPublicKey));
  const shared = x25519.getSharedSecret(secret, peer);
  const [lower, higher] = [own.publicKey, peerPublicKey].sort();
  const info = utf8Encode(`${PAIR_KEY_LABEL}|${lower}|${higher}`);
  return { id: group.id, key: base64Encode(hkdf(sha256, shared, groupKeyBytes(group), info, 32)) };
}

function tag(group: GroupKey, label: string): string {
  return base64Encode(hmac(sha256, groupKeyBytes(group), utf8Encode(label + group.id))).slice(0, 22);
}

/** The tag under which the relay groups this user's devices. */
export function relayGroupTag(group: GroupKey): string {
  return tag(group, RELAY_GROUP_LABEL);
}

/** The tag a device advertises on the LAN so that only its own group answers. */
export function lanDiscoveryTag(group: GroupKey): string {
  return tag(group, LAN_DISCOVERY_LABEL);
}

function proofText(deviceId: string, publicKey: string, discoveryTag: string, nonce: string): string {
  return `${LAN_HELLO_LABEL}${deviceId}:${publicKey}:${discoveryTag}:${nonce}`;
}

function proofOf(group: GroupKey, text: string): string {
  return base64Encode(hmac(sha256, groupKeyBytes(group), utf8Encode(text)));
}

export function makeLanHello(own: DeviceIdentity, group: GroupKey, nonce?: string): LanHello {
  const deviceId = deviceIdOf(own.publicKey);
  const discoveryTag = lanDiscoveryTag(group);
  const chosenNonce = nonce ?? base64Encode(randomBytes(16));
  const text = proofText(deviceId, own.publicKey, discoveryTag, chosenNonce);
  return {
    t: 'hello',
    v: 1,
    deviceId,
    publicKey: own.publicKey,
    discoveryTag,
    nonce: chosenNonce,
    signature: signText(own.privateKey, text),
    proof: proofOf(group, text),
  };
}

/**
 * Whether a received hello comes from a device of this group: its kind and version, the discovery tag,
 * a device id that names its public key, a signature by that key and a proof under the group key,
 * checked in that order. Never throws.
 */
export function checkLanHello(group: GroupKey, hello: unknown): boolean {
  if (typeof hello !== 'object' || hello === null) return false;
  const h = hello as Record<string, unknown>;
  if (h.t !== 'hello' || h.v !== 1) return false;
  const { deviceId, publicKey, discoveryTag, nonce, signature, proof } = h;
  if (
    typeof deviceId !== 'string' ||
    typeof publicKey !== 'string' ||
    typeof discoveryTag !== 'string' ||
    typeof nonce !== 'string' ||
    typeof signature !== 'string' ||
    typeof proof !== 'string'
  ) {
    return false;
  }
  try {
    if (discoveryTag !== lanDiscoveryTag(group)) return false;
    if (!deviceIdMatches(deviceId, publicKey)) return false;
    const text = proofText(deviceId, publicKey, discoveryTag, nonce);
    if (!verifySignature(publicKey, text, signature)) return false;
    return sameText(proof, proofOf(group, text));
  } catch {
    return false;
  }
}
