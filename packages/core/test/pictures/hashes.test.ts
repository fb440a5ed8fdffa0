// The picture hashes against the vectors the back end's tests read too, and the banded near-duplicate
// counts against a count over every pair.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import type { ClipMeta } from '../../src/records/types.ts';
import { differenceHash, nearDuplicateCounts, perceptualDistance, resizeTriangle } from '../../src/pictures/hashes.ts';
import { decodePng, pictureVectors, testdataBytes } from './png.ts';

describe('shared picture vectors', () => {
  it.each(pictureVectors().map((vector) => [vector.name, vector] as const))('%s', (_name, vector) => {
    const picture = decodePng(testdataBytes(vector.file));
    // The pixel hash proves the pixels were read as the back end reads them.
    expect(`${picture.width}x${picture.height}:${bytesToHex(sha256(new Uint8Array(picture.rgba)))}`).toBe(vector.pixelHash);
    expect(differenceHash(picture)).toBe(vector.perceptualHash);

    // The fingerprint runs the same resize to 96 x 96, up or down: it checks the filter on every axis.
    const small = resizeTriangle(picture, 96, 96).rgba;
    const fingerprint = new Uint8Array(96 * 96 * 3);
    for (let i = 0; i < 96 * 96; i += 1) {
      const alpha = small[i * 4 + 3] as number;
      for (let c = 0; c < 3; c += 1) fingerprint[i * 3 + c] = Math.floor(((small[i * 4 + c] as number) * alpha + 127) / 255);
    }
    expect(bytesToHex(fingerprint.subarray(0, 24))).toBe(vector.fingerprintHead);
    expect(bytesToHex(sha256(fingerprint))).toBe(vector.fingerprintSha256);
  });
});

/** A small deterministic generator (mulberry32). */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hex = (value: bigint) => value.toString(16).padStart(16, '0');

function flipBits(hash: bigint, bits: readonly number[]): bigint {
  return bits.reduce((value, bit) => value ^ (1n << BigInt(bit)), hash);
}

const clipWith = (id: string, perceptualHash?: unknown) => ({ id, meta: (perceptualHash === undefined ? {} : { perceptualHash }) as ClipMeta });

function bruteForce(hashes: readonly string[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (let i = 0; i < hashes.length; i += 1) {
    for (let j = i + 1; j < hashes.length; j += 1) {
      if (perceptualDistance(hashes[i] as string, hashes[j] as string) <= 8) {
        counts.set(`c${i}`, (counts.get(`c${i}`) ?? 0) + 1);
        counts.set(`c${j}`, (counts.get(`c${j}`) ?? 0) + 1);
      }
    }
  }
  return counts;
}

describe('near-duplicate counts', () => {
  it.each([
    ['8 bits apart: near duplicates', [0, 9, 18, 27, 36, 45, 54, 63], 1],
    ['9 bits apart: not', [0, 7, 14, 21, 28, 35, 42, 49, 56], undefined],
    ['8 bits inside one band', [56, 57, 58, 59, 60, 61, 62, 63], 1],
    ['identical hashes', [], 1],
  ])('%s', (_name, bits, expected) => {
    const base = 0x0123456789abcdefn;
    const counts = nearDuplicateCounts([clipWith('a', hex(base)), clipWith('b', hex(flipBits(base, bits)))]);
    expect(counts.get('a')).toBe(expected);
    expect(counts.get('b')).toBe(expected);
  });

  it('leaves out clips without a hash of exactly 16 hexadecimal digits', () => {
    const counts = nearDuplicateCounts([
      clipWith('a', '0000000000000000'),
      clipWith('b', '0000000000000001'),
      clipWith('c', '000000000000001'),
      clipWith('d', '00000000000000001'),
      clipWith('e', '000000000000000g'),
      clipWith('f', 0),
      clipWith('g'),
    ]);
    expect(Object.fromEntries(counts)).toEqual({ a: 1, b: 1 });
  });

  it.each([1, 2, 3])('equal a count over every pair (seed %i)', (seed) => {
    const next = random(seed);
    const bit = () => Math.floor(next() * 64);
    const word = () => BigInt(Math.floor(next() * 2 ** 32)) << 32n | BigInt(Math.floor(next() * 2 ** 32));
    // Clusters of near copies (0 to 12 bits from their centre) among unrelated hashes.
    const hashes: string[] = [];
    for (let cluster = 0; cluster < 30; cluster += 1) {
      const centre = word();
      const members = 1 + Math.floor(next() * 8);
      for (let m = 0; m < members; m += 1) {
        const flips = Array.from({ length: Math.floor(next() * 13) }, bit);
        hashes.push(hex(flipBits(centre, flips)));
      }
    }
    for (let i = 0; i < 100; i += 1) hashes.push(hex(word()));
    const expected = bruteForce(hashes);
    expect(expected.size).toBeGreaterThan(20);
    expect(nearDuplicateCounts(hashes.map((hash, i) => clipWith(`c${i}`, hash)))).toEqual(expected);
  });
});
