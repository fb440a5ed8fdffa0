import { describe, expect, it } from 'vitest';
import { isOutsideRetention, mergeLibrarySettings } from '../../src/backup/settings.ts';
import { validateSnapshot } from '../../src/backup/snapshot.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import { clip, collection, hex, pictureClip, snapshot } from './fixtures.ts';

const group = newGroupKey();
const other = newGroupKey();
const idA = hex(Uint8Array.of(1));
const idB = hex(Uint8Array.of(2));
const entry = (id: string, sha = hex(Uint8Array.of(9))) => ({ id, size: 40, sha256: sha });

function messageOf(value: unknown): string {
  try {
    validateSnapshot(value, group.id);
    return 'valid';
  } catch (error) {
    return (error as Error).message;
  }
}

const withPictures = (blobs: unknown[], clips = [pictureClip(group, 'p1', idA), pictureClip(group, 'p2', idB)]) =>
  ({ ...snapshot(group), clips, blobs }) as unknown;

describe('manifest check', () => {
  const base = snapshot(group) as unknown as Record<string, unknown>;
  const cases: [string, unknown, string][] = [
    ['an array', [], 'The backup contains an invalid manifest.'],
    ['another kind', { ...base, kind: 'other' }, 'This file is not a Vondo backup archive.'],
    ['version 2', { ...base, version: 2 }, 'This file is not a Vondo backup archive.'],
    ['another key', { ...base, groupKeyId: other.id }, 'This backup belongs to another recovery key.'],
    ['a bad date', { ...base, createdAt: 'soon' }, 'The backup contains an invalid backup date.'],
    ['clips not a list', { ...base, clips: {} }, 'The backup contains an invalid clip list.'],
    [
      'two collections with one id',
      { ...base, collections: [collection('c'), collection('c')] },
      'The backup contains an invalid duplicate collection id.',
    ],
    [
      'two clips with one id',
      { ...base, clips: [clip(group, 'x'), clip(group, 'x')] },
      'The backup contains an invalid duplicate clip id.',
    ],
    [
      'a clip of unknown type',
      { ...base, clips: [clip(group, 'x', { type: 'movie' })] },
      'The backup contains an invalid clip at index 0.type.',
    ],
    [
      'a short content IV',
      { ...base, clips: [clip(group, 'x', { content: { iv: 'AAAA', ciphertext: 'A'.repeat(24), keyId: group.id } })] },
      'The backup contains an invalid clip at index 0.content.iv.',
    ],
    [
      'a collection id twice',
      { ...base, clips: [clip(group, 'x', { collectionIds: ['c', 'c'] })] },
      'The backup contains an invalid clip at index 0.collectionIds duplicate id.',
    ],
    [
      'a picture listed twice',
      withPictures([entry(idA), entry(idA)]),
      'The backup contains an invalid picture at index 1.id.',
    ],
    [
      'an unreferenced picture',
      withPictures([entry(idA), entry(hex(Uint8Array.of(3)))]),
      `The backup contains an invalid unreferenced picture ${hex(Uint8Array.of(3))}.`,
    ],
    [
      'an upper-case digest',
      withPictures([entry(idA, hex(Uint8Array.of(9)).toUpperCase())]),
      'The backup contains an invalid picture at index 0.sha256.',
    ],
    [
      'a picture file under 16 bytes',
      withPictures([{ ...entry(idA), size: 15 }]),
      'The backup contains an invalid picture at index 0.size.',
    ],
    [
      'an upper-case picture id',
      withPictures([entry(idA.toUpperCase())], [pictureClip(group, 'p', idA.toUpperCase())]),
      'valid',
    ],
    [
      'html under another key',
      { ...base, clips: [clip(group, 'x', { html: JSON.parse(JSON.stringify(sealText(other, '<b>x</b>'))) })] },
      'valid',
    ],
    ['a negative skipped count', { ...base, skippedPictures: -1 }, 'The backup contains an invalid skipped picture count.'],
    [
      'a repeated saved prompt',
      {
        ...base,
        librarySettings: {
          savedSearches: [],
          pinnedOrder: [],
          savedPrompts: [0, 1].map(() => ({ id: 'p', name: 'P', prompt: 'Say', createdAt: '2026-01-01T00:00:00Z' })),
        },
      },
      'The backup contains an invalid saved prompt at index 1.id.',
    ],
  ];
  it.each(cases)('%s', (_name, value, message) => {
    expect(messageOf(value)).toBe(message);
  });

  it('keeps only the listed fields of pictures and fills what an older writer left out', () => {
    const bare = { ...snapshot(group), clips: [pictureClip(group, 'p1', idA)], blobs: [{ ...entry(idA), extra: 1 }] };
    const raw = bare as Record<string, unknown>;
    delete raw.librarySettings;
    delete raw.skippedSensitive;
    delete raw.skippedPictures;
    const result = validateSnapshot(raw, group.id);
    expect(result.blobs).toEqual([entry(idA)]);
    expect(result.librarySettings).toEqual({ savedSearches: [], savedPrompts: [], pinnedOrder: [] });
    expect([result.skippedSensitive, result.skippedPictures]).toEqual([0, 0]);
  });
});

describe('restore helpers', () => {
  it('adds archived settings after the user’s own and drops ids the user has', () => {
    const mine = { id: 's1', name: 'Mine' };
    const merged = mergeLibrarySettings(
      { savedSearches: [mine], pinnedOrder: ['a'], theme: 'dark' },
      {
        savedSearches: [{ id: 's1', name: 'Theirs' }, { id: 's2' }],
        savedPrompts: [{ id: 'p1' }],
        pinnedOrder: ['b', 'a', 'b'],
      },
    );
    expect(merged.savedSearches).toEqual([mine, { id: 's2' }]);
    expect(merged.savedPrompts).toEqual([{ id: 'p1' }]);
    expect(merged.pinnedOrder).toEqual(['a', 'b']);
    expect(merged.theme).toBe('dark');
    expect(merged.retentionDays).toBe(SETTINGS_DEFAULTS.retentionDays);
  });

  it('skips only unpinned clips older than a positive retention', () => {
    const now = Date.parse('2026-03-31T00:00:00Z');
    const old = { createdAt: '2026-01-01T00:00:00Z' };
    expect(isOutsideRetention(old, 30, now)).toBe(true);
    expect(isOutsideRetention({ ...old, pinned: true }, 30, now)).toBe(false);
    expect(isOutsideRetention(old, 0, now)).toBe(false);
    expect(isOutsideRetention({ createdAt: '2026-03-30T00:00:00Z' }, 30, now)).toBe(false);
    expect(isOutsideRetention({}, 30, now)).toBe(false);
  });
});
