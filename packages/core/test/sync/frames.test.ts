import { readFileSync } from 'node:fs';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../../src/keys/identity.ts';
import { SYNC_BLOB_HEADER_SUFFIX, SYNC_FRAME_LABEL } from '../../src/keys/labels.ts';
import { derivePairKey } from '../../src/keys/peers.ts';
import {
  decodeRelayEnvelope,
  directionLabel,
  encodeRelayEnvelope,
  openFrame,
  sealBlobFrame,
  sealFrame,
  type BlobDataMessage,
} from '../../src/sync/frames.ts';

const vectors = JSON.parse(readFileSync(new URL('../../../../testdata/sync-frames.json', import.meta.url), 'utf8'));

const group = newGroupKey();
const [a, b, c] = [newIdentity(), newIdentity(), newIdentity()];
const id = (who: typeof a): string => deviceIdOf(who.publicKey);
const pair = (own: typeof a, peer: typeof a) => derivePairKey(own, peer.publicKey, group);
/** What device `own` uses to open frames from `peer`. */
const lookupAt = (own: typeof a, peer: typeof a) => (keyId: string) => (keyId === group.id ? pair(own, peer) : undefined);
const have = { t: 'have', vector: { [id(a)]: 3 }, acks: 0, sid: '0123456789abcdef' };

describe('sync frames', () => {
  it('matches the shared vectors', () => {
    expect(vectors.frameLabel).toBe(SYNC_FRAME_LABEL);
    expect(vectors.headerSuffix).toBe(SYNC_BLOB_HEADER_SUFFIX);
    const label = directionLabel(vectors.sender, vectors.recipient);
    const iv = hexToBytes(vectors.iv);
    const [v3, v4] = vectors.frames;
    expect(bytesToHex(sealFrame(vectors.pairKey, v3.message, label, iv))).toBe(v3.frame);
    const blob: BlobDataMessage = { ...v4.message, bytes: hexToBytes(v4.message.bytes) };
    expect(bytesToHex(sealBlobFrame(vectors.pairKey, blob, label, iv))).toBe(v4.frame);
    expect(openFrame(() => vectors.pairKey, hexToBytes(v4.frame), label)).toEqual(blob);
    expect(bytesToHex(encodeRelayEnvelope(vectors.relay.deviceId, hexToBytes(vectors.relay.frame)))).toBe(vectors.relay.envelope);
  });

  it('seals one message twice into two frames that both open at the recipient only', () => {
    const toB = directionLabel(id(a), id(b));
    const first = sealFrame(pair(a, b), have, toB);
    const second = sealFrame(pair(a, b), have, toB);
    expect(bytesToHex(first)).not.toBe(bytesToHex(second));
    for (const frame of [first, second]) expect(openFrame(lookupAt(b, a), frame, directionLabel(id(a), id(b)))).toEqual(have);
    // Turned back to A, or passed to C: the direction label or the key differs.
    expect(() => openFrame(lookupAt(a, b), first, directionLabel(id(b), id(a)))).toThrow();
    expect(() => openFrame(lookupAt(c, a), first, directionLabel(id(a), id(c)))).toThrow();
  });

  it('opens a raw blob chunk and keeps its seal', () => {
    const chunk: BlobDataMessage = { t: 'blobData', id: 'f'.repeat(64), offset: 10, total: 20, bytes: new Uint8Array(10).fill(9), seal: { keyId: 'k', iv: 'iv' } };
    const frame = sealBlobFrame(pair(a, b), chunk, directionLabel(id(a), id(b)));
    expect(openFrame(lookupAt(b, a), frame, directionLabel(id(a), id(b)))).toEqual(chunk);
  });

  const label = directionLabel(id(a), id(b));
  const v3 = sealFrame(pair(a, b), have, label);
  const v4 = sealBlobFrame(pair(a, b), { t: 'blobData', id: 'x', offset: 0, total: 4, bytes: new Uint8Array(4) }, label);
  const keyLength = v3[1] ?? 0;
  it.each([
    ['an empty frame', new Uint8Array(0), 'not a supported sync frame'],
    ['version 2', Uint8Array.of(2, 0), 'not a supported sync frame'],
    ['a v3 frame under 15 bytes with a one-byte key id', Uint8Array.of(3, 1, 65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 'truncated sync frame'],
    ['an unknown key', Uint8Array.of(3, 1, 65, ...new Uint8Array(28)), 'sync frame sealed under unknown key A'],
    ['a v4 frame cut before its header length', v4.slice(0, 2 + keyLength + 12 + 1), 'truncated sync v4 blob frame'],
    ['a v4 frame cut inside its header', v4.slice(0, 2 + keyLength + 12 + 2 + 3), 'truncated sync v4 blob header'],
    ['a v4 chunk one byte short', v4.slice(0, v4.length - 1), 'blob frame payload length did not match its header'],
    ['a v3 frame with a flipped byte', Uint8Array.from(v3, (x, i) => (i === v3.length - 1 ? x ^ 1 : x)), /invalid ghash tag|tag/i],
  ])('refuses %s', (_name, frame, error) => {
    expect(() => openFrame(lookupAt(b, a), frame, label)).toThrow(error);
  });

  it('refuses a v4 header whose chunk runs past its total', () => {
    const bad = sealBlobFrame(pair(a, b), { t: 'blobData', id: 'x', offset: 3, total: 4, bytes: new Uint8Array(4) }, label);
    expect(() => openFrame(lookupAt(b, a), bad, label)).toThrow('blob frame contained invalid metadata');
  });
});

describe('relay envelopes', () => {
  it('round-trips and ignores what is not an envelope', () => {
    const frame = Uint8Array.of(3, 0, 1, 2);
    expect(decodeRelayEnvelope(encodeRelayEnvelope('peer', frame))).toEqual({ peerId: 'peer', payload: frame });
    for (const bytes of [new Uint8Array(0), Uint8Array.of(0, 1, 2), Uint8Array.of(5, 65)]) expect(decodeRelayEnvelope(bytes)).toBeUndefined();
    expect(() => encodeRelayEnvelope('', frame)).toThrow('peer id must be 1-255 bytes');
    expect(() => encodeRelayEnvelope('x'.repeat(256), frame)).toThrow('peer id must be 1-255 bytes');
  });
});
