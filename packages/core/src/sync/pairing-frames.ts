// The frames the two devices of a pairing session exchange on the LAN, the names of the session's
// slots, and the discovery tag that keeps the session's LAN search to its own two devices.
//
// A frame travels as a `pairing` peer message: the kind byte 4, then the frame in MessagePack.
// Vectors: testdata/pairing.json.

import { decode, encode } from '@msgpack/msgpack';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { base64Encode, utf8Encode } from '../keys/bytes.ts';
import type { PairingSlotName } from './pairing-exchange.ts';

export const PAIR_FRAME_VERSION = 2;
/** The first byte of a `pairing` peer message. */
export const PAIRING_PEER_KIND = 4;

export type PairFrame =
  | { readonly t: 'pair-hello'; readonly v: 2; readonly discoveryTag: string }
  | { readonly t: 'pair-pull'; readonly v: 2; readonly discoveryTag: string; readonly slot: string }
  | { readonly t: 'pair-push'; readonly v: 2; readonly discoveryTag: string; readonly slot: string; readonly payload: string };

/** The slot's id: the first 12 bytes of a SHA-256 over the session and the name, in hex. */
export function pairingSlotId(sessionId: string, name: PairingSlotName): string {
  return bytesToHex(sha256(utf8Encode(`vondo-pair-slot:${sessionId}:${name}`)).subarray(0, 12));
}

export function inviteSlotId(sessionId: string): string {
  return pairingSlotId(sessionId, 'invite');
}

/** The LAN discovery tag the two devices of one session run under, instead of their groups' tags. */
export function pairingDiscoveryTag(sessionId: string): string {
  return base64Encode(sha256(utf8Encode(`vondo-pair-discovery-v1:${sessionId}`))).slice(0, 22);
}

export function encodePairingPeerMessage(frame: PairFrame): Uint8Array {
  const body = encode(frame);
  const out = new Uint8Array(1 + body.length);
  out[0] = PAIRING_PEER_KIND;
  out.set(body, 1);
  return out;
}

/** The MessagePack value of a `pairing` peer message, whatever it is; undefined for anything else. */
export function decodePairingPeerMessage(bytes: Uint8Array): { readonly frame: unknown } | undefined {
  if (bytes[0] !== PAIRING_PEER_KIND) return undefined;
  try {
    return { frame: decode(bytes.subarray(1)) };
  } catch {
    return undefined;
  }
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/**
 * The frame when it belongs to the session: a map of version 2 under the session's tag, with a slot for
 * pulls and pushes and a text payload for pushes. Only the named fields are kept.
 */
export function acceptPairFrame(value: unknown, discoveryTag: string): PairFrame | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value) || value instanceof Uint8Array) return undefined;
  const { t, v, discoveryTag: tag, slot, payload } = value as Record<string, unknown>;
  if (v !== PAIR_FRAME_VERSION || tag !== discoveryTag) return undefined;
  if (t === 'pair-hello') return { t, v, discoveryTag };
  if (t === 'pair-pull' && nonEmptyText(slot)) return { t, v, discoveryTag, slot };
  if (t === 'pair-push' && nonEmptyText(slot) && typeof payload === 'string') return { t, v, discoveryTag, slot, payload };
  return undefined;
}
