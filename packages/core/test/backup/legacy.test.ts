// Legacy JSON backups: the checks that refuse a document before anything is imported, the encrypted
// wrapper, and importing by merge and by replace over a library in memory.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ChosenFile } from '../../src/backup/contract.ts';
import { expandedSize, validateLegacyBackup } from '../../src/backup/legacy.ts';
import { mergeSavedSearches, parseImageDataUrl } from '../../src/backup/legacy-import.ts';
import { utf8Encode } from '../../src/keys/bytes.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { BackupLibrary, openAny } from './manager-fixture.ts';

const fixture = (name: string) => readFileSync(new URL(`../../../../testdata/backup/${name}`, import.meta.url), 'utf8');
const V1 = fixture('legacy-v1.json');
const V2 = fixture('legacy-v2.json');

function chosen(text: string): ChosenFile {
  const data = utf8Encode(text);
  return {
    size: data.length,
    slice: (start, end) => ({ arrayBuffer: async () => data.slice(start, end).buffer }),
    text: async () => text,
  };
}

/** The v1 document with one change made to its parsed form. */
function v1With(change: (doc: Record<string, unknown> & { clips: Record<string, unknown>[]; collections: Record<string, unknown>[] }) => void) {
  const doc = JSON.parse(V1) as Parameters<typeof change>[0];
  change(doc);
  return doc;
}

function keepForever(library: BackupLibrary): BackupLibrary {
  library.settings = { ...library.settings, retentionDays: 0 };
  return library;
}

describe('checking a legacy backup', () => {
  const cases: [string, unknown, string][] = [
    ['version 3', v1With((d) => (d.version = 3)), 'Unsupported backup version (3).'],
    ['no version', v1With((d) => delete d.version), 'Unsupported backup version (unknown).'],
    ['not an object', [], 'The backup contains an invalid payload.'],
    ['a bad export date', v1With((d) => (d.exportedAt = 'soon')), 'The backup contains an invalid export date.'],
    [
      'the fourth clip of an unknown type',
      v1With((d) => (d.clips[3]!.type = 'video')),
      'The backup contains an invalid clip at index 3.type.',
    ],
    [
      '10,001 collection ids',
      v1With((d) => (d.clips[0]!.collectionIds = Array.from({ length: 10_001 }, (_, i) => `c${i}`))),
      'The backup contains an invalid clip at index 0.collectionIds.',
    ],
    [
      'a membership of no collection',
      v1With((d) => (d.clips[1]!.collectionIds = ['nowhere'])),
      'The backup contains an invalid clip at index 1 membership id.',
    ],
    ['a repeated membership', v1With((d) => (d.clips[0]!.collectionIds = ['col-work', 'col-work'])), 'The backup contains an invalid clip at index 0.collectionIds duplicate id.'],
    ['a collection without an icon', v1With((d) => delete d.collections[0]!.icon), 'The backup contains an invalid collection at index 0.icon.'],
    ['a collection without a colour', v1With((d) => delete d.collections[0]!.color), 'The backup contains an invalid collection at index 0.color.'],
    ['a repeated clip id', v1With((d) => (d.clips[1]!.id = 'legacy-text')), 'The backup contains an invalid duplicate clip id.'],
    [
      'a saved search of "yesterday"',
      v1With((d) => (d.savedSearches = [{ id: 's', name: '', query: '', filters: { date: 'yesterday', sensitive: 'any', device: '', app: '', expiring: false, unsynced: false } }])),
      'The backup contains an invalid saved search at index 0.filters.date.',
    ],
    [
      'a text over 8 MiB in UTF-8',
      v1With((d) => (d.clips[0]!.content = 'é'.repeat(4_194_305))),
      'The backup contains an invalid clip at index 0.content size.',
    ],
  ];
  it.each(cases)('refuses %s', (_, doc, message) => {
    expect(() => validateLegacyBackup(doc)).toThrow(message);
  });

  it('estimates the expanded size once per shared object and stops past the limit', () => {
    const shared = { key: 'abc' };
    expect(expandedSize({ a: shared, b: shared, n: 1 })).toBe(3 + 3 + 3 * 3 + 3 * 3 + 3 + 16);
    expect(expandedSize(['x'.repeat(100), 'y'.repeat(100)], 10)).toBeLessThanOrEqual(300);
  });

  it('reads picture data URLs only', () => {
    expect(parseImageDataUrl('data:image/svg+xml;base64,PHN2Zz4')).toEqual({ bytes: utf8Encode('<svg>'), mime: 'image/svg+xml' });
    expect(parseImageDataUrl('data:text/plain;base64,aGk=')).toBeNull();
    expect(parseImageDataUrl('data:image/png;base64,@@@')).toBeNull();
  });

  it('merges saved searches keeping local entries; a replace takes the backup list', () => {
    const local = [{ id: 'search-shared', name: 'mine' }];
    const backup = [
      { id: 'search-shared', name: 'theirs' },
      { id: 'search-new', name: 'new' },
    ];
    expect(mergeSavedSearches(local, backup, 'merge')).toEqual([local[0], backup[1]]);
    expect(mergeSavedSearches(local, backup, 'replace')).toEqual(backup);
  });
});

describe('importing a legacy backup', () => {
  it('merges collections, clips and pictures, skipping secrets and pictures without data', async () => {
    const library = keepForever(new BackupLibrary());
    const opened = await library.manager.openImport(chosen(V1));
    expect(opened).toMatchObject({ kind: 'legacy', clips: 5, collections: 1 });
    const result = await library.manager.import(opened, 'merge');
    expect(result).toEqual({ imported: 3, skipped: 2, collections: 1, skippedPictures: 0, outsideRetention: 0 });
    const text = (await library.storage.getClip('legacy-text'))!;
    expect(openAny([library.group], text.content)).toBe('Meeting notes\nsecond line');
    expect(text).toMatchObject({ pinned: true, collectionIds: ['col-work'], title: 'Notes', preview: 'Meeting notes' });
    expect(text.fieldsClock.counter).toBe(0);
    const picture = (await library.storage.getClip('legacy-picture'))!;
    expect(picture.meta).toMatchObject({ sourceApp: 'Paint', mime: 'image/png', bytes: 70 });
    expect(await library.blobStore.has(picture.blob!.id)).toBe(true);
    expect((await library.storage.getCollection('col-work'))!.name).toBe('Work');
    expect(await library.manager.import(await library.manager.openImport(chosen(V1)), 'merge')).toMatchObject({ imported: 0, collections: 0 });
  });

  it('counts clips older than the history keeps', async () => {
    const library = new BackupLibrary();
    const result = await library.manager.import(await library.manager.openImport(chosen(V1)), 'merge');
    expect(result).toMatchObject({ imported: 1, outsideRetention: 2 });
  });

  it('keeps local saved searches in a merge and takes the backup list in a replace', async () => {
    const library = keepForever(new BackupLibrary());
    const local = { id: 'search-shared', name: 'Mine', query: 'x', filters: {} };
    library.settings = { ...library.settings, savedSearches: [local] };
    await library.manager.import(await library.manager.openImport(chosen(V2)), 'merge');
    expect(library.settings.savedSearches.map((s) => (s as { name: string }).name)).toEqual(['Mine', 'Links']);
    await library.manager.import(await library.manager.openImport(chosen(V2)), 'replace');
    expect(library.settings.savedSearches).toEqual(JSON.parse(V2).savedSearches);
  });

  it('imports nothing when one item fails its check', async () => {
    const library = keepForever(new BackupLibrary());
    const bad = JSON.stringify(v1With((d) => (d.clips[4]!.collectionIds = ['nowhere'])));
    await expect(library.manager.openImport(chosen(bad))).rejects.toThrow('The backup contains an invalid clip at index 4 membership id.');
    const opened = { kind: 'legacy' as const, json: bad, clips: 5, collections: 1 };
    await expect(library.manager.import(opened, 'replace')).rejects.toThrow('membership id');
    expect(await library.storage.listClips({ includeDeleted: true })).toEqual([]);
    expect(await library.storage.listCollections()).toEqual([]);
  });

  it('stores a text over 1 MiB in a blob with an empty sealed content', async () => {
    const library = keepForever(new BackupLibrary());
    const long = 'long text '.repeat(110_000);
    await library.manager.import(await library.manager.openImport(chosen(JSON.stringify(v1With((d) => (d.clips[1]!.content = long))))), 'merge');
    const clip = (await library.storage.getClip('legacy-link'))!;
    expect(openAny([library.group], clip.content)).toBe('');
    expect(clip.blob!.bytes).toBe(long.length);
  });

  it('opens an encrypted backup under the current key only, and refuses a phone backup', async () => {
    const retired = newGroupKey();
    const library = keepForever(new BackupLibrary(newGroupKey(), [retired]));
    const wrap = (key: typeof retired, text: string) => JSON.stringify({ format: 'vondo-encrypted-backup', version: 1, payload: JSON.parse(JSON.stringify(sealText(key, text))) });
    await expect(library.manager.openImport(chosen(wrap(library.group, V2)))).resolves.toMatchObject({ kind: 'legacy', clips: 1 });
    await expect(library.manager.openImport(chosen(wrap(retired, V2)))).rejects.toThrow(
      'Backup authentication failed. The file is corrupt or belongs to another recovery key.',
    );
    await expect(library.manager.openImport(chosen(wrap(library.group, JSON.stringify({ kind: 'vondo.library-snapshot' }))))).rejects.toThrow(
      'This backup was made on a phone. Restore it from Vondo on your phone.',
    );
    await expect(library.manager.openImport(chosen('not json'))).rejects.toThrow('This file is not a Vondo backup.');
  });
});
