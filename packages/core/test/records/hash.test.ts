import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import {
  clipHash,
  clipHashOfBytes,
  hashProvesText,
  normaliseClipText,
  rehashOrKeep,
} from '../../src/records/hash.ts';
import type { ClipType } from '../../src/records/kinds.ts';

interface Vectors {
  text: { name: string; kind: ClipType; text: string; normalised: string; hash: string }[];
  picture: { name: string; width: number; height: number; rgbaHex: string; pixelHash: string; hash: string }[];
  binary: { name: string; kind: ClipType; bytesHex: string; digest: string; hash: string }[];
}

const vectors = JSON.parse(
  readFileSync(new URL('../../../../testdata/clip-hash.json', import.meta.url), 'utf8'),
) as Vectors;

describe('clipHash vectors shared with the native side', () => {
  it.each(vectors.text.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    expect(normaliseClipText(v.kind, v.text)).toBe(v.normalised);
    expect(clipHash(v.kind, v.text)).toBe(v.hash);
  });

  it.each(vectors.picture.map((v) => [v.name, v] as const))('picture: %s', (_name, v) => {
    const pixelHash = `${v.width}x${v.height}:${bytesToHex(sha256(hexToBytes(v.rgbaHex)))}`;
    expect(pixelHash).toBe(v.pixelHash);
    expect(clipHash('image', pixelHash)).toBe(v.hash);
  });

  it.each(vectors.binary.map((v) => [v.name, v] as const))('binary: %s', (_name, v) => {
    expect(clipHashOfBytes(v.kind, hexToBytes(v.bytesHex))).toBe(v.hash);
    expect(clipHash(v.kind, v.digest)).toBe(v.hash);
  });
});

describe('what counts as the same content', () => {
  it.each<[string, ClipType, string, string, boolean]>([
    ['links differing in case and spaces', 'link', 'https://Example.com/A', '  HTTPS://EXAMPLE.COM/a\n', true],
    ['texts differing in surrounding blanks', 'text', 'note', '\n  note \r\n', true],
    ['texts differing in case', 'text', 'Note', 'note', false],
    ['codes differing in case', 'code', 'X = 1', 'x = 1', false],
    ['inner blanks matter', 'text', 'a b', 'a  b', false],
  ])('%s', (_name, kind, a, b, same) => {
    expect(clipHash(kind, a) === clipHash(kind, b)).toBe(same);
  });

  it('hashes the kind with the text', () => {
    expect(clipHash('text', 'x')).not.toBe(clipHash('code', 'x'));
  });
});

describe('hashProvesText and rehashOrKeep', () => {
  const codeHash = clipHash('code', 'const a = 1;');

  it.each([
    ['the text under the kind it was stored as', 'const a = 1;', codeHash, true],
    ['the text with surrounding blanks', '  const a = 1;\n', codeHash, true],
    ['another text', 'const a = 2;', codeHash, false],
    ['a blank text', ' \n', clipHash('text', ''), false],
    ['a hash without the prefix', 'const a = 1;', codeHash.slice('sha256:'.length), false],
  ])('%s: %s', (_name, text, hash, expected) => {
    expect(hashProvesText(text, hash)).toBe(expected);
  });

  it.each([
    ['a text', 'link', 'HTTP://X.ORG', clipHash('link', 'http://x.org')],
    ['a blank text keeps the old hash', 'link', ' \u00a0\ufeff', 'sha256:old'],
  ] as const)('%s', (_name, kind, text, expected) => {
    expect(rehashOrKeep(kind, text, 'sha256:old')).toBe(expected);
  });
});
