// The LAN frame vectors in testdata/ that the back end's codec test reads too, checked against a
// reading of the format written here from its description alone: a 4-byte big-endian length and the
// payload; a control payload is a kind byte and fields of a length byte and that many bytes.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';

interface Vectors {
  encode: { name: string; encoder: string; fields: string[]; frame: string | null }[];
  decode: { name: string; decoder: string; payload: string; fields: string[] | null }[];
  taggedFields: { name: string; kind: number; fields: string[]; payload: string | null }[];
  transferIds: { valid: string[]; invalid: string[] };
  read: { name: string; limit: number; stream: string; frames: string[]; end: 'clean' | 'error' | 'oversize' }[];
}

const vectors = JSON.parse(
  readFileSync(new URL('../../../../testdata/lan-frames.json', import.meta.url), 'utf8'),
) as Vectors;

type Field = 'tag' | 'id' | 'transferId' | 'mac';
const layouts: Record<string, { kind: number; fields: Field[] }> = {
  handshake: { kind: 1, fields: ['tag', 'id'] },
  transferHandshake: { kind: 2, fields: ['tag', 'id', 'transferId'] },
  transferCallback: { kind: 3, fields: ['tag', 'id', 'transferId', 'mac'] },
  transferCall: { kind: 5, fields: ['id', 'transferId', 'mac'] },
};

const isTransferId = (bytes: Uint8Array): boolean =>
  bytes.length >= 1 && bytes.length <= 64 && [...bytes].every((b) => /[A-Za-z0-9_-]/.test(String.fromCharCode(b)));

const isUtf8 = (bytes: Uint8Array): boolean => {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
};

const fieldOk = (kind: Field, bytes: Uint8Array): boolean => {
  if (kind === 'tag') return isUtf8(bytes);
  if (kind === 'id') return bytes.length > 0 && isUtf8(bytes);
  if (kind === 'transferId') return isTransferId(bytes);
  return bytes.length === 32;
};

const taggedFields = (kind: number, fields: Uint8Array[]): Uint8Array | null => {
  if (fields.some((f) => f.length > 255)) return null;
  const out = [kind];
  for (const f of fields) out.push(f.length, ...f);
  return Uint8Array.from(out);
};

const withLength = (payload: Uint8Array): Uint8Array => {
  const out = new Uint8Array(payload.length + 4);
  new DataView(out.buffer).setUint32(0, payload.length);
  out.set(payload, 4);
  return out;
};

const encode = (name: string, fields: Uint8Array[]): Uint8Array | null => {
  const layout = layouts[name]!;
  if (!layout.fields.every((kind, i) => fieldOk(kind, fields[i]!))) return null;
  const payload = taggedFields(layout.kind, fields);
  return payload && withLength(payload);
};

const decode = (name: string, payload: Uint8Array): Uint8Array[] | null => {
  const layout = layouts[name]!;
  if (payload[0] !== layout.kind) return null;
  const fields: Uint8Array[] = [];
  let at = 1;
  for (const kind of layout.fields) {
    if (at >= payload.length) return null;
    const size = payload[at]!;
    if (payload.length - at - 1 < size) return null;
    const field = payload.subarray(at + 1, at + 1 + size);
    if (!fieldOk(kind, field)) return null;
    fields.push(field);
    at += 1 + size;
  }
  return at === payload.length ? fields : null;
};

const readAll = (stream: Uint8Array, limit: number): { frames: string[]; end: string } => {
  const frames: string[] = [];
  let at = 0;
  for (;;) {
    if (at === stream.length) return { frames, end: 'clean' };
    if (stream.length - at < 4) return { frames, end: 'error' };
    const size = new DataView(stream.buffer, stream.byteOffset + at, 4).getUint32(0);
    if (size > limit) return { frames, end: 'oversize' };
    if (stream.length - at - 4 < size) return { frames, end: 'error' };
    frames.push(bytesToHex(stream.subarray(at + 4, at + 4 + size)));
    at += 4 + size;
  }
};

describe('LAN frame vectors', () => {
  it.each(vectors.encode)('encodes: $name', ({ encoder, fields, frame }) => {
    const out = encode(encoder, fields.map(hexToBytes));
    expect(out && bytesToHex(out)).toBe(frame);
  });

  it.each(vectors.decode)('decodes: $name', ({ decoder, payload, fields }) => {
    const out = decode(decoder, hexToBytes(payload));
    expect(out && out.map(bytesToHex)).toEqual(fields);
  });

  it.each(vectors.taggedFields)('tags fields: $name', ({ kind, fields, payload }) => {
    const out = taggedFields(kind, fields.map(hexToBytes));
    expect(out && bytesToHex(out)).toBe(payload);
  });

  it('follows the transfer id rule', () => {
    const bytes = (text: string) => new TextEncoder().encode(text);
    expect(vectors.transferIds.valid.filter((id) => !isTransferId(bytes(id)))).toEqual([]);
    expect(vectors.transferIds.invalid.filter((id) => isTransferId(bytes(id)))).toEqual([]);
  });

  it.each(vectors.read)('reads a stream: $name', ({ stream, limit, frames, end }) => {
    expect(readAll(hexToBytes(stream), limit)).toEqual({ frames, end });
  });
});
