import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { PLATFORM_DIGEST_BYTES, streamedClipHash, textClipHash } from '../../src/ingest/content-hash.ts';
import { utf8Encode } from '../../src/keys/bytes.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipType } from '../../src/records/kinds.ts';

interface Vectors {
  text: { name: string; kind: ClipType; text: string; hash: string }[];
  largeText: { name: string; kind: ClipType; prefix: string; body: string; unit: string; repeat: number; suffix: string; hash: string }[];
}

const vectors = JSON.parse(readFileSync(new URL('../../../../testdata/clip-hash.json', import.meta.url), 'utf8')) as Vectors;
const cases = [
  ...vectors.text.map((v) => [v.name, v.kind, v.text, v.hash] as const),
  ...vectors.largeText.map((v) => [v.name, v.kind, v.prefix + v.body + v.unit.repeat(v.repeat) + v.suffix, v.hash] as const),
];

describe('the streamed content hash equals the shared vectors', () => {
  it.each(cases)('%s', async (_name, kind, text, hash) => {
    expect(clipHash(kind, text)).toBe(hash);
    expect(streamedClipHash(kind, text)).toBe(hash);
    expect(streamedClipHash(kind, text, utf8Encode(text))).toBe(hash);
    expect(await textClipHash(kind, text, utf8Encode(text))).toBe(hash);
  });

  it('hashes long texts through the platform digest like clipHash, blanks and case folding included', async () => {
    const long = 'ü'.repeat(PLATFORM_DIGEST_BYTES);
    for (const [kind, text] of [
      ['text', ` \n\u3000${long}\t `],
      ['text', `\u{1F600}${long}\u{1F600}`],
      ['link', `  https://Example.COM/${'A'.repeat(PLATFORM_DIGEST_BYTES)}  `],
      ['text', ' '.repeat(PLATFORM_DIGEST_BYTES)],
    ] as const) {
      expect(await textClipHash(kind, text, utf8Encode(text))).toBe(clipHash(kind, text));
    }
  });

  it('hashes blank-only and case-folded texts held as bytes like clipHash', () => {
    for (const [kind, text] of [['text', ' \n\t '], ['text', ''], ['email', ' Ann@Example.COM '], ['text', '\u{1F600}'.repeat(40_000)]] as const) {
      expect(streamedClipHash(kind, text, utf8Encode(text))).toBe(clipHash(kind, text));
    }
  });
});
