// Backup archives through the real commands inside the shell: pictures sealed into the real blob store,
// measured, the prefix created (in pieces when it is over 8 MiB), the pictures appended, the archive
// read back in ranges and opened, its pictures restored into an emptied store (and spared by the
// collection of unreferenced blobs that follows at once), then saved to the
// Downloads folder and discarded. Skipped outside the shell.
import { describe, expect, it } from 'vitest';
import { archiveReader, ARCHIVE_PIECE_BYTES, createArchiveFile } from '../../src/backup/archive-files.ts';
import { openArchive, sealManifest, writeArchivePrefix } from '../../src/backup/archive.ts';
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { collectUnreferencedBlobs } from '../../src/blobs/library-blobs.ts';
import { createBlobStore } from '../../src/blobs/store.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { clip, collection, header, pictureFile, snapshot } from './fixtures.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('backup archives in the shell', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('backup archives in the shell', () => {
    it('builds an archive of sealed pictures, opens it from ranged reads and restores the pictures', async () => {
      const group = newGroupKey();
      const store = createBlobStore(invoke);
      const plain = [pictureFile(11, 300), pictureFile(12, 2 * 1024 * 1024), pictureFile(13, 1)];
      const refs = await Promise.all(plain.map((bytes) => storeBlob(store, group, bytes, 'image/png')));
      const digests = (await invoke('backup_blob_digests', { ids: refs.map((ref) => ref.id) })) as {
        size: number;
        sha256: string;
      }[];
      const blobs = refs.map((ref, i) => ({ id: ref.id, size: digests[i]!.size, sha256: digests[i]!.sha256 }));
      const manifest = snapshot(group, {
        clips: [
          clip(group, 'text-1', { collectionIds: ['c1'] }),
          ...refs.map((ref, i) => clip(group, `picture-${i}`, { type: 'image', blob: ref })),
        ],
        collections: [collection('c1')],
        blobs,
      });
      const prefix = writeArchivePrefix(header(manifest), sealManifest(manifest, group));
      const file = await createArchiveFile(invoke, prefix);
      const size = (await invoke('backup_archive_append_blobs', { name: file.name, blobs })) as number;
      expect(size).toBe(prefix.length + blobs.reduce((sum, blob) => sum + blob.size, 0));

      const reader = archiveReader(invoke, { name: file.name, size });
      const opened = await openArchive(reader, [group]);
      expect(opened.manifest.clips).toEqual(manifest.clips);
      expect(opened.manifest.collections).toEqual(manifest.collections);
      const sealed = await Promise.all(refs.map((ref) => store.get(ref.id)));
      for (const [i, ref] of refs.entries()) {
        const located = opened.blobs.get(ref.id)!;
        expect(await reader.read(located.offset, located.size)).toEqual(sealed[i]);
      }

      for (const ref of refs) await store.delete(ref.id);
      const restored = await invoke('backup_archive_restore_blobs', { name: file.name, blobs: [...opened.blobs.values()] });
      expect(restored).toEqual({ written: 3, present: 0 });
      for (const [i, ref] of refs.entries()) {
        expect(await store.get(ref.id)).toEqual(sealed[i]);
        expect(await store.getOpen?.(ref, group)).toEqual(plain[i]);
      }
      // Restored files count as just written: collection before their clips are committed spares them.
      await collectUnreferencedBlobs({ listClipSummaries: () => Promise.resolve([]) }, store);
      for (const ref of refs) expect(await store.has(ref.id)).toBe(true);

      const saved = (await invoke('backup_archive_save', { name: file.name, filename: 'vondo-backup-in-shell.vondo' })) as string;
      expect(saved.endsWith('/Downloads/vondo-backup-in-shell.vondo')).toBe(true);
      expect(await invoke('backup_archive_discard', { name: file.name })).toBeNull();
    });

    it('sends a prefix over 8 MiB in pieces and opens the same', async () => {
      const group = newGroupKey();
      const content = (n: number) => JSON.parse(JSON.stringify(sealText(group, String(n).repeat(3 * 1024 * 1024))));
      const big = (n: number) => clip(group, `big-${n}`, { content: content(n) as unknown });
      const manifest = snapshot(group, { clips: [big(1), big(2), big(3)] });
      const prefix = writeArchivePrefix(header(manifest), sealManifest(manifest, group));
      expect(prefix.length).toBeGreaterThan(ARCHIVE_PIECE_BYTES);
      const file = await createArchiveFile(invoke, prefix);
      const opened = await openArchive(archiveReader(invoke, file), [group]);
      expect(opened.manifest.clips).toEqual(manifest.clips);
      expect(await invoke('backup_archive_discard', { name: file.name })).toBeNull();
    });
  });
}
