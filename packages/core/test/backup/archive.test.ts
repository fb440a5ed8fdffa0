import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  DAMAGED,
  NEWER,
  NOT_AUTHENTIC,
  hasArchiveMagic,
  openArchive,
  sealManifest,
  writeArchivePrefix,
  type LocatedBlob,
} from '../../src/backup/archive.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { utf8Encode } from '../../src/keys/bytes.ts';
import { archiveBytes, header, hex, library, memoryReader, pictureFile, snapshot } from './fixtures.ts';

const testdata = new URL('../../../../testdata/backup/', import.meta.url);
const golden = JSON.parse(readFileSync(new URL('golden.json', testdata), 'utf8')) as {
  keys: GroupKey[];
  archives: { file: string; size: number; keyId: string; clips: number; collections: number; blobs: LocatedBlob[] }[];
};

const group = newGroupKey();
const pictures = [pictureFile(1, 40), pictureFile(2, 300), pictureFile(3, 16)];

async function rejection(promise: Promise<unknown>): Promise<string> {
  return promise.then(
    () => 'opened',
    (error: unknown) => (error as Error).message,
  );
}

describe('backup archive container', () => {
  it('round-trips clips, collections and the pictures at their offsets', async () => {
    const { manifest } = library(group, 3, pictures);
    const bytes = archiveBytes(group, manifest, pictures);
    const opened = await openArchive(memoryReader(bytes), [group]);
    expect(opened.group).toBe(group);
    expect(opened.manifest.clips).toEqual(manifest.clips);
    expect(opened.manifest.collections).toEqual(manifest.collections);
    expect(opened.header.clips).toBe(6);
    for (const [i, picture] of pictures.entries()) {
      const located = opened.blobs.get(manifest.blobs[i]!.id)!;
      const stored = bytes.slice(located.offset, located.offset + located.size);
      expect(stored).toEqual(picture);
      expect(hex(stored)).toBe(located.sha256);
    }
  });

  it('refuses an archive one byte longer or shorter, and a short or foreign file', async () => {
    const { manifest } = library(group, 1, pictures);
    const bytes = archiveBytes(group, manifest, pictures);
    const bare = archiveBytes(group, snapshot(group), []);
    const cases: [string, Uint8Array][] = [
      ['one byte added', Uint8Array.from([...bytes, 0])],
      ['last picture byte missing', bytes.slice(0, -1)],
      ['byte after a bare manifest', Uint8Array.from([...bare, 0])],
      ['fifteen bytes of magic', bytes.slice(0, 15)],
      ['other magic', Uint8Array.from([0x50, ...bytes.slice(1)])],
    ];
    for (const [name, file] of cases) {
      expect(await rejection(openArchive(memoryReader(file), [group])), name).toBe(DAMAGED);
    }
    expect(hasArchiveMagic(bytes.slice(0, 8))).toBe(true);
    expect(hasArchiveMagic(bytes.slice(0, 7))).toBe(false);
  });

  it('names a newer version for another container version or header', async () => {
    const bytes = archiveBytes(group, snapshot(group), []);
    for (const version of [2, 4]) {
      const file = bytes.slice();
      new DataView(file.buffer).setUint32(8, version);
      expect(await rejection(openArchive(memoryReader(file), [group]))).toBe(NEWER);
    }
    const other = { ...header(snapshot(group)), format: 'other' } as unknown as ReturnType<typeof header>;
    const file = writeArchivePrefix(other, sealManifest(snapshot(group), group));
    expect(await rejection(openArchive(memoryReader(file), [group]))).toBe(NEWER);
  });

  it('writes and reads a header of exactly 65,536 bytes and refuses one more', async () => {
    const manifest = snapshot(group);
    const base = utf8Encode(JSON.stringify({ ...header(manifest), deviceName: '' })).length;
    const sized = (n: number) => ({ ...header(manifest), deviceName: 'x'.repeat(n - base) });
    const prefix = writeArchivePrefix(sized(65_536), sealManifest(manifest, group));
    expect(new DataView(prefix.buffer).getUint32(12)).toBe(65_536);
    expect((await openArchive(memoryReader(prefix), [group])).header.deviceName.length).toBe(65_536 - base);
    expect(() => writeArchivePrefix(sized(65_537), sealManifest(manifest, group))).toThrow(
      'The backup header is too large.',
    );
    const tooLong = prefix.slice();
    new DataView(tooLong.buffer).setUint32(12, 65_537);
    expect(await rejection(openArchive(memoryReader(tooLong), [group]))).toBe(DAMAGED);
  });

  it('refuses a manifest length over 256 MiB before reading it', async () => {
    const bytes = archiveBytes(group, snapshot(group), []);
    const h = new DataView(bytes.buffer).getUint32(12);
    new DataView(bytes.buffer).setBigUint64(16 + h, 268_435_457n);
    const reader = memoryReader(bytes);
    expect(await rejection(openArchive(reader, [group]))).toBe(DAMAGED);
    expect(reader.reads).toBe(3);
  });

  it('opens under a retired key and fails authentication without a held key', async () => {
    const retired = newGroupKey();
    const bytes = archiveBytes(retired, snapshot(retired), []);
    expect((await openArchive(memoryReader(bytes), [group, retired])).group).toBe(retired);
    expect(await rejection(openArchive(memoryReader(bytes), [group]))).toBe(NOT_AUTHENTIC);
    const impostor = { id: retired.id, key: group.key };
    expect(await rejection(openArchive(memoryReader(bytes), [impostor]))).toBe(NOT_AUTHENTIC);
  });

  it('says a manifest naming another key belongs to another recovery key', async () => {
    const other = newGroupKey();
    const manifest = snapshot(other);
    const file = writeArchivePrefix(header(manifest), sealText(group, JSON.stringify(manifest)));
    expect(await rejection(openArchive(memoryReader(file), [group]))).toBe(
      'This backup belongs to another recovery key.',
    );
  });

  it('opens the golden archives with the shared offsets and digests', async () => {
    for (const archive of golden.archives) {
      const bytes = new Uint8Array(readFileSync(new URL(archive.file, testdata)));
      expect(bytes.length).toBe(archive.size);
      const opened = await openArchive(memoryReader(bytes), golden.keys);
      expect(opened.group.id).toBe(archive.keyId);
      expect(opened.manifest.clips.length).toBe(archive.clips);
      expect(opened.manifest.collections.length).toBe(archive.collections);
      expect([...opened.blobs.values()]).toEqual(archive.blobs);
      for (const blob of archive.blobs) {
        expect(hex(bytes.slice(blob.offset, blob.offset + blob.size))).toBe(blob.sha256);
      }
    }
  });
});
