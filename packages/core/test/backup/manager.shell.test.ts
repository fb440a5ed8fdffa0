// The backup manager of a window's repository over the real back end (SQLCipher library, blob store,
// backups folder): archives written by the manager and read back, restored by merge and by replace
// into the real library and compared clip by clip, and a replace that fails on a damaged picture put
// back. Skipped outside the shell.

import { v7 as uuidv7 } from 'uuid';
import { describe, expect, it } from 'vitest';
import { archiveReader } from '../../src/backup/archive-files.ts';
import { discardArchive } from '../../src/backup/commands.ts';
import type { Backups } from '../../src/backup/manager.ts';
import { writeArchive } from '../../src/backup/write.ts';
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { openText, sealText } from '../../src/keys/envelope.ts';
import { pageLocalStorage, windowRepository } from '../../src/library/window-repository.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipRecord, CollectionRecord, Envelope } from '../../src/records/types.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { emit, invoke, listen } from '../../src/transport/shell.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const plain = (e: Envelope): Envelope => ({ iv: e.iv, ciphertext: e.ciphertext, keyId: e.keyId });

/** A small library in `engine`'s storage: texts, rich text, a pin, a picture and a collection. */
async function seed(engine: StorageEngine, tag: string): Promise<{ clips: ClipRecord[]; collection: CollectionRecord }> {
  const now = new Date().toISOString();
  const collection = { id: uuidv7(), name: `Kept ${tag}`, icon: '🗂', color: '#0d9488', order: 1, updatedAt: now, clock: engine.clock.tick() } as CollectionRecord;
  await engine.storage.commitCollectionMutation(collection, []);
  const text = (body: string, extra: Partial<ClipRecord> = {}): ClipRecord => ({
    id: uuidv7(),
    type: 'text',
    content: plain(sealText(engine.group, body)),
    preview: body,
    title: '',
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: now,
    updatedAt: now,
    hash: clipHash('text', body),
    fieldsClock: engine.clock.tick(),
    members: {},
    ...extra,
  });
  const pictureBytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7 + tag.length) & 0xff);
  const blob = await storeBlob(engine.blobStore, engine.group, pictureBytes, 'image/png');
  const clips = [
    text(`plain ${tag}`, { pinned: true }),
    text(`rich ${tag}`, { html: plain(sealText(engine.group, `<b>rich ${tag}</b>`)) }),
    text(`member ${tag}`, {
      collectionIds: [collection.id],
      members: { [collection.id]: { present: true, clock: engine.clock.tick() } },
    }),
    text('', { type: 'image', blob, preview: '', hash: clipHash('image', `${tag}-picture`), meta: { mime: 'image/png', bytes: pictureBytes.length } }),
  ];
  await engine.storage.commitClipMutations(clips, []);
  return { clips, collection };
}

/** The archive's bytes as a file the user chose; the archive itself is discarded. */
async function asFile(archive: { name: string; size: number }): Promise<File> {
  const bytes = await archiveReader(invoke, archive).read(0, archive.size);
  await discardArchive(invoke, archive.name);
  return new File([bytes as BlobPart], 'backup.vondo');
}

/** Each clip as it reads back from the library: text, rich text, pin, memberships and picture bytes. */
async function readBack(engine: StorageEngine, ids: readonly string[]) {
  const clips = await engine.storage.getClips(ids);
  return Promise.all(
    clips.map(async (clip) => ({
      id: clip.id,
      live: clip.deletedAt === undefined,
      text: openText(engine.group, clip.content),
      html: clip.html === undefined ? undefined : openText(engine.group, clip.html),
      pinned: clip.pinned,
      collectionIds: clip.collectionIds,
      picture: clip.blob === undefined ? undefined : Array.from((await engine.blobStore.getOpen!(clip.blob, engine.group)) ?? []),
    })),
  );
}

if (typeof shell?.invoke !== 'function') {
  describe('the backup manager in the shell', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('the backup manager in the shell', () => {
    it('merges an archive into the real library and replaces a changed library, undoing a replace that fails', async () => {
      const repo = windowRepository({ label: 'main', shell: { invoke, emit, listen }, localStorage: pageLocalStorage() });
      try {
        await repo.start();
        const manager = repo.backup as Backups;
        const engine = await repo.getEngine();

        // Merge: an archive of clips this library never held (written from storage in memory, with the
        // real blob store and commands), its picture file removed before the restore.
        const elsewhere = { ...engine, storage: new MemoryStorage() } as StorageEngine;
        const away = await seed(elsewhere, 'merged');
        const written = await writeArchive(
          { engine: elsewhere, invoke, settings: {}, now: new Date().toISOString(), deviceId: '0123456789abcdef' },
          { pictures: true },
        );
        const expected = await readBack(elsewhere, away.clips.map((clip) => clip.id));
        await engine.blobStore.delete(away.clips[3]!.blob!.id);
        const merged = await manager.import(await manager.openImport(await asFile(written.archive)), 'merge');
        expect(merged).toMatchObject({ imported: 4, collections: 1, skippedPictures: 0 });
        expect(await readBack(engine, away.clips.map((clip) => clip.id))).toEqual(expected);
        expect((await engine.storage.getCollection(away.collection.id))?.name).toBe('Kept merged');

        // Replace: back up the library, change it, and put the backup in its place.
        const here = await seed(engine, 'replaced');
        const ids = here.clips.map((clip) => clip.id);
        const before = await readBack(engine, ids);
        const backup = await asFile((await manager.writeArchive({ pictures: true })).archive);
        const edited = here.clips[0]!;
        await engine.storage.commitClipMutations([{ ...edited, content: plain(sealText(engine.group, 'changed')), fieldsClock: engine.clock.tick() }], []);
        const extra = uuidv7();
        await engine.storage.commitClipMutations(
          [{ ...edited, id: extra, content: plain(sealText(engine.group, `extra ${extra}`)), hash: clipHash('text', `extra ${extra}`), fieldsClock: engine.clock.tick() }],
          [],
        );
        const replaced = await manager.import(await manager.openImport(backup), 'replace');
        expect(replaced.imported).toBeGreaterThanOrEqual(4);
        expect(await readBack(engine, ids)).toEqual(before);
        expect((await engine.storage.getClip(extra))?.deletedAt).toBeDefined();

        // A damaged picture fails the replace after the library was cleared: the library comes back.
        await engine.storage.commitClipMutations(
          [{ ...((await engine.storage.getClip(extra)) as ClipRecord), deletedAt: undefined, fieldsClock: engine.clock.tick() } as ClipRecord],
          [],
        );
        // The damaged picture is the archive's last, and its file is gone here, so the restore must write it.
        const damaged = new Uint8Array(await backup.arrayBuffer());
        damaged[damaged.length - 1]! ^= 0xff;
        const opened = await manager.openImport(new File([damaged], 'damaged.vondo'));
        if (opened.kind !== 'archive') throw new Error('the damaged backup did not open as an archive');
        const lastPicture = opened.opened.manifest.blobs.at(-1)!;
        await engine.blobStore.delete(lastPicture.id);
        await expect(manager.import(opened, 'replace')).rejects.toThrow();
        expect((await engine.storage.getClip(extra))?.deletedAt).toBeUndefined();
        const withoutPictures = (clips: Awaited<ReturnType<typeof readBack>>) => clips.map(({ picture: _picture, ...rest }) => rest);
        expect(withoutPictures(await readBack(engine, ids))).toEqual(withoutPictures(before));
        expect((await engine.storage.getCollection(here.collection.id))?.deletedAt).toBeUndefined();
      } finally {
        repo.close();
      }
    });
  });
}
