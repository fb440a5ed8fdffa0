import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import { sealBlobBytes } from '../../src/keys/blob-bytes.ts';
import { base64Encode } from '../../src/keys/bytes.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { BlobRef } from '../../src/records/types.ts';
import {
  mergeSyncRecords,
  openSyncClip,
  sameSyncRecord,
  sealSyncClip,
  syncRecordBytes,
  utf8Length,
  type SyncRecord,
} from '../../src/sync/records.ts';
import { acceptPushedThumbnails } from '../../src/sync/thumbs.ts';
import { mergeVectors, missingRanges, sameVector, vectorCovers } from '../../src/sync/vectors.ts';
import { collectionRecord, plainClip, stamp } from '../storage/fixtures.ts';

describe('version vectors', () => {
  it('lists what one vector holds beyond another, in its own order', () => {
    expect(missingRanges({ A: 5, B: 2 }, { A: 3, C: 9 })).toEqual([
      { origin: 'A', after: 3, upTo: 5 },
      { origin: 'B', after: 0, upTo: 2 },
    ]);
  });

  it.each([
    [{ A: 5 }, {}, true],
    [{}, { A: 1 }, false],
    [{ A: 0 }, {}, true],
    [{}, { A: 0 }, true],
    [{ A: 2, B: 1 }, { A: 2, B: 2 }, false],
  ])('covers %o over %o: %s', (a, b, covers) => {
    expect(vectorCovers(a, b)).toBe(covers);
  });

  it('merges entry by entry without touching its arguments, the same either way round', () => {
    const a = Object.freeze({ A: 3, B: 1 });
    const b = Object.freeze({ B: 4, C: 2 });
    expect(mergeVectors(a, b)).toEqual({ A: 3, B: 4, C: 2 });
    expect(sameVector(mergeVectors(a, b), mergeVectors(b, a))).toBe(true);
    expect(sameVector({ A: 0 }, {})).toBe(true);
  });
});

const clip = (text: string, overrides: Parameters<typeof plainClip>[0] = {}): SyncRecord => ({
  kind: 'clip',
  id: 'clip-1',
  clip: plainClip({ text, preview: text, hash: clipHash('text', 'kept body'), ...overrides }),
  versions: {},
});

describe('sync records', () => {
  it('restores an emptied text from the copy whose text the hash proves, from either side', () => {
    const emptied = clip('', { fieldsClock: stamp(5, 'devB') });
    const older = clip('kept body', { fieldsClock: stamp(2, 'devA') });
    for (const [a, b] of [
      [emptied, older],
      [older, emptied],
    ] as const) {
      const merged = mergeSyncRecords(a, b);
      expect(merged.kind === 'clip' && merged.clip.text).toBe('kept body');
    }
    const blob: BlobRef = { id: 'a'.repeat(64), keyId: 'k', iv: 'iv', bytes: 3 };
    const withBlob = mergeSyncRecords(clip('', { fieldsClock: stamp(5, 'devB'), blob }), clip('kept body', { blob }));
    expect(withBlob.kind === 'clip' && withBlob.clip.text).toBe('');
    const unproven = mergeSyncRecords(emptied, clip('other body'));
    expect(unproven.kind === 'clip' && unproven.clip.text).toBe('');
  });

  it('merges versions, is symmetric and idempotent, and refuses mismatched kinds and ids', () => {
    const a: SyncRecord = { ...clip('one', { fieldsClock: stamp(3, 'devA') }), versions: { A: 4 } };
    const b: SyncRecord = { ...clip('two', { fieldsClock: stamp(3, 'devB') }), versions: { A: 2, B: 7 } };
    const ab = mergeSyncRecords(a, b);
    expect(ab).toEqual(mergeSyncRecords(b, a));
    expect(mergeSyncRecords(ab, b)).toEqual(ab);
    expect(ab.versions).toEqual({ A: 4, B: 7 });
    const purge: SyncRecord = { kind: 'purge', id: 'clip-1', versions: {} };
    expect(() => mergeSyncRecords(a, purge)).toThrow('cannot merge clip with purge');
    expect(() => mergeSyncRecords(a, { kind: 'clip', id: 'clip-2', clip: plainClip({ id: 'clip-2' }), versions: {} })).toThrow(/different clips/);
  });

  it('counts records that differ only outside clocks, stamps and text as the same', () => {
    expect(sameSyncRecord(clip('x'), clip('x', { pinned: true }))).toBe(true);
    expect(sameSyncRecord(clip('x'), clip('y'))).toBe(false);
    expect(sameSyncRecord(clip('x'), clip('x', { fieldsClock: stamp(9, 'devA') }))).toBe(false);
    const col: SyncRecord = { kind: 'collection', id: 'col-1', collection: collectionRecord(), versions: {} };
    expect(sameSyncRecord(col, { ...col, collection: collectionRecord({ name: 'Other' }) })).toBe(true);
    expect(sameSyncRecord(col, clip('x'))).toBe(false);
  });

  it('estimates sizes with surrogate pairs as 4 bytes and lone surrogates as 3', () => {
    expect(utf8Length('a\u00e9\u20ac')).toBe(1 + 2 + 3);
    expect(utf8Length('\u{1F600}')).toBe(4);
    expect(utf8Length('\ud83d')).toBe(3);
    expect(utf8Length('\ude00x')).toBe(4);
    expect(syncRecordBytes({ kind: 'purge', id: 'p', versions: {} })).toBe(64);
    expect(syncRecordBytes(clip('\u{1F600}', { preview: 'ab' }))).toBe(1024 + 4 + 2);
  });

  it('opens and seals clips under the group key, refusing another key', () => {
    const key = newGroupKey();
    const plain = plainClip({ text: 'body', htmlText: '<b>body</b>' });
    const sealed = sealSyncClip(plain, key);
    expect(sealed).not.toHaveProperty('text');
    expect(openSyncClip(JSON.parse(JSON.stringify(sealed)), key)).toEqual(plain);
    const other = newGroupKey();
    expect(() => openSyncClip(sealed, other)).toThrow(`clip encrypted under key ${key.id}, have ${other.id}`);
  });
});

describe('pushed thumbnails', () => {
  const key = newGroupKey();
  const image = { type: 'image' as const, blob: { id: 'b'.repeat(64), keyId: key.id, iv: 'x', bytes: 1 } };
  const pushed = (size: number, tamper: Partial<BlobRef> = {}) => {
    const plain = new Uint8Array(size - 16).fill(7);
    const sealed = sealBlobBytes(key, plain);
    const ref: BlobRef = { id: bytesToHex(sha256(plain)), keyId: key.id, iv: sealed.iv, bytes: plain.length, ...tamper };
    return { ref, ciphertext: base64Encode(sealed.ciphertext) };
  };

  it('keeps a card at its cap and drops one byte over it', () => {
    expect(acceptPushedThumbnails(image, { card: pushed(196_608) }, key)?.card?.bytes.length).toBe(196_608);
    expect(acceptPushedThumbnails(image, { card: pushed(196_609) }, key)).toBeUndefined();
    expect(acceptPushedThumbnails(image, { list: pushed(65_537), card: pushed(100) }, key)).toEqual({
      card: expect.objectContaining({ ref: expect.any(Object) }),
    });
  });

  it.each([
    ['a wrong digest', { id: 'c'.repeat(64) }],
    ['another key', { keyId: 'other' }],
    ['a malformed id', { id: 'ABC' }],
    ['an IV that does not open', { iv: base64Encode(new Uint8Array(12)) }],
  ])('drops %s', (_name, tamper) => {
    expect(acceptPushedThumbnails(image, { list: pushed(200, tamper) }, key)).toBeUndefined();
  });

  it('takes nothing for a clip that is not a picture with a blob', () => {
    expect(acceptPushedThumbnails({ type: 'text', blob: image.blob }, { list: pushed(200) }, key)).toBeUndefined();
    expect(acceptPushedThumbnails({ type: 'image' }, { list: pushed(200) }, key)).toBeUndefined();
  });
});
