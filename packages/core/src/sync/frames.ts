// Sync frames: one message sealed for one device pair. Version 3 carries a whole message in MessagePack
// under AES-256-GCM; version 4 carries a blob chunk as raw bytes after a small sealed header (the
// chunk is a stored blob file, sealed already). The associated data names sender and recipient, so a
// frame opens only at the device it was sealed for and only as coming from its sender.
//
//   v3: 3 | L | key id (L bytes) | IV (12) | ciphertext and tag
//   v4: 4 | L | key id (L bytes) | IV (12) | H (u16 BE) | sealed header (H) | chunk
//   relay envelope: N | device id (N bytes) | frame
// Vectors: testdata/sync-frames.json.

import { gcm } from '@noble/ciphers/aes.js';
import { decode, encode } from '@msgpack/msgpack';
import { randomBytes, utf8DecodeStrict, utf8Encode } from '../keys/bytes.ts';
import { groupKeyBytes, type GroupKey } from '../keys/group-key.ts';
import { SYNC_BLOB_HEADER_SUFFIX, SYNC_FRAME_LABEL } from '../keys/labels.ts';

export const FRAME_V3 = 3;
export const FRAME_V4 = 4;
const IV_BYTES = 12;

export interface BlobDataMessage {
  readonly t: 'blobData';
  readonly id: string;
  readonly offset: number;
  readonly total: number;
  readonly bytes: Uint8Array;
  readonly seal?: { readonly keyId: string; readonly iv: string };
}

/** Looks up the sending peer's pair key under the group key with this id. */
export type PairKeyLookup = (keyId: string) => GroupKey | undefined;

export class FrameError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FrameError';
  }
}

/** The associated data of a frame from `sender` to `recipient`. */
export function directionLabel(sender: string, recipient: string): string {
  return `${SYNC_FRAME_LABEL}${sender}>${recipient}`;
}

function keyIdBytes(key: GroupKey): Uint8Array {
  const bytes = utf8Encode(key.id);
  if (bytes.length > 255) throw new FrameError('group key id too long for a sync frame');
  return bytes;
}

function seal(key: GroupKey, iv: Uint8Array, plaintext: Uint8Array, label: string): Uint8Array {
  return gcm(groupKeyBytes(key), iv, utf8Encode(label)).encrypt(plaintext);
}

function open(key: GroupKey, iv: Uint8Array, sealed: Uint8Array, label: string): Uint8Array {
  return gcm(groupKeyBytes(key), iv, utf8Encode(label)).decrypt(sealed);
}

function join(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** A version 3 frame; `iv` is for test vectors only. */
export function sealFrame(key: GroupKey, message: Readonly<Record<string, unknown>>, label: string, iv = randomBytes(IV_BYTES)): Uint8Array {
  const id = keyIdBytes(key);
  return join([Uint8Array.of(FRAME_V3, id.length), id, iv, seal(key, iv, encode(message), label)]);
}

/** A version 4 frame of a blob chunk; `iv` is for test vectors only. */
export function sealBlobFrame(key: GroupKey, message: BlobDataMessage, label: string, iv = randomBytes(IV_BYTES)): Uint8Array {
  const id = keyIdBytes(key);
  const header: Record<string, unknown> = { t: 'blobData', id: message.id, offset: message.offset, total: message.total, len: message.bytes.length };
  if (message.seal) header.seal = { keyId: message.seal.keyId, iv: message.seal.iv };
  const sealed = seal(key, iv, encode(header), label + SYNC_BLOB_HEADER_SUFFIX);
  if (sealed.length > 0xffff) throw new FrameError('blob frame header too long');
  return join([Uint8Array.of(FRAME_V4, id.length), id, iv, Uint8Array.of(sealed.length >> 8, sealed.length & 0xff), sealed, message.bytes]);
}

/** The key id a frame names, after the version and length checks. */
export function frameKeyId(frame: Uint8Array): string {
  if (frame.length < 2 || (frame[0] !== FRAME_V3 && frame[0] !== FRAME_V4)) throw new FrameError('not a supported sync frame');
  const length = frame[1] ?? 0;
  if (frame.length < 2 + length + IV_BYTES) throw new FrameError('truncated sync frame');
  const id = utf8DecodeStrict(frame.subarray(2, 2 + length));
  if (id === null) throw new FrameError('sync frame key id is not UTF-8');
  return id;
}

const isMap = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof Uint8Array);
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** The message of a frame sealed by the peer for this device; throws `FrameError` or the cipher's error. */
export function openFrame(lookup: PairKeyLookup, frame: Uint8Array, label: string): Record<string, unknown> {
  const keyId = frameKeyId(frame);
  const key = lookup(keyId);
  if (key === undefined) throw new FrameError(`sync frame sealed under unknown key ${keyId}`);
  const start = 2 + (frame[1] ?? 0);
  const iv = frame.subarray(start, start + IV_BYTES);
  const body = start + IV_BYTES;
  if (frame[0] === FRAME_V3) {
    const message = decode(open(key, iv, frame.subarray(body), label));
    if (!isMap(message) || typeof message.t !== 'string') throw new FrameError('sync frame did not contain a message');
    return message;
  }
  if (frame.length < body + 2) throw new FrameError('truncated sync v4 blob frame');
  const headerLength = ((frame[body] ?? 0) << 8) | (frame[body + 1] ?? 0);
  const headerEnd = body + 2 + headerLength;
  if (frame.length < headerEnd) throw new FrameError('truncated sync v4 blob header');
  const header = decode(open(key, iv, frame.subarray(body + 2, headerEnd), label + SYNC_BLOB_HEADER_SUFFIX));
  if (!isMap(header)) throw new FrameError('blob frame did not contain a header');
  const { id, offset, total, len, seal: sealRef } = header;
  const sealOk = sealRef === undefined || sealRef === null || (isMap(sealRef) && typeof sealRef.keyId === 'string' && typeof sealRef.iv === 'string');
  const valid = header.t === 'blobData' && typeof id === 'string' && isCount(offset) && isCount(total) && isCount(len) && offset + len <= total && sealOk;
  if (!valid) throw new FrameError('blob frame contained invalid metadata');
  const bytes = frame.slice(headerEnd);
  if (bytes.length !== len) throw new FrameError('blob frame payload length did not match its header');
  const message: Record<string, unknown> = { t: 'blobData', id, offset, total, bytes };
  if (isMap(sealRef)) message.seal = { keyId: sealRef.keyId, iv: sealRef.iv };
  return message;
}

export function encodeRelayEnvelope(deviceId: string, frame: Uint8Array): Uint8Array {
  const id = utf8Encode(deviceId);
  if (id.length < 1 || id.length > 255) throw new FrameError('peer id must be 1-255 bytes');
  return join([Uint8Array.of(id.length), id, frame]);
}

/** The device id and frame of a relay message; none when it is not one. */
export function decodeRelayEnvelope(bytes: Uint8Array): { peerId: string; payload: Uint8Array } | undefined {
  const length = bytes[0] ?? 0;
  if (bytes.length === 0 || length === 0 || bytes.length < 1 + length) return undefined;
  const peerId = utf8DecodeStrict(bytes.subarray(1, 1 + length));
  return peerId === null ? undefined : { peerId, payload: bytes.slice(1 + length) };
}
