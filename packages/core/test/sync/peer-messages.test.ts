// The peer message vectors in testdata/: every encoding byte for byte, every decoding including the
// inputs that must yield nothing.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { decodePeerMessage, encodePeerMessage, type PeerMessage } from '../../src/sync/peer-messages.ts';

type VectorMessage = Record<string, unknown> & { t: string; payload?: string };
interface Vectors {
  encode: { name: string; message: VectorMessage; bytes: string | null }[];
  decode: { name: string; bytes: string; message: VectorMessage | null }[];
}

const vectors = JSON.parse(
  readFileSync(new URL('../../../../testdata/peer-messages.json', import.meta.url), 'utf8'),
) as Vectors;

const fromVector = (message: VectorMessage): PeerMessage =>
  (message.t === 'data' ? { ...message, payload: hexToBytes(message.payload ?? '') } : message) as PeerMessage;

const toVector = (message: PeerMessage | undefined): unknown =>
  message === undefined ? null : message.t === 'data' ? { ...message, payload: bytesToHex(message.payload) } : message;

describe('peer messages', () => {
  it.each(vectors.encode)('encodes $name', ({ message, bytes }) => {
    const encode = () => encodePeerMessage(fromVector(message));
    if (bytes === null) {
      expect(encode).toThrow('device ids must be 1-255 bytes');
    } else {
      expect(bytesToHex(encode())).toBe(bytes);
      expect(toVector(decodePeerMessage(encode()))).toEqual(message);
    }
  });

  it.each(vectors.decode)('decodes $name', ({ bytes, message }) => {
    expect(toVector(decodePeerMessage(hexToBytes(bytes)))).toEqual(message);
  });

  it('sizes an empty data message at its header and hands the payload as a view', () => {
    const encoded = encodePeerMessage({ t: 'data', from: 'ab', to: 'cde', payload: new Uint8Array() });
    expect(encoded.length).toBe(3 + 2 + 3);
    const framed = new Uint8Array([...encodePeerMessage({ t: 'data', from: 'a', to: 'b', payload: new Uint8Array([9]) })]);
    const decoded = decodePeerMessage(framed);
    expect(decoded?.t === 'data' && decoded.payload.buffer).toBe(framed.buffer);
  });
});
