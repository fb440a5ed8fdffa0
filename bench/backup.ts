// The backup manager from a page inside the shell, over the real back end: exporting a library of
// 10,000 and 100,000 clips with 500 pictures (select, measure, re-seal, seal, create, append the
// pictures, save to Downloads; targets 15 s and 120 s), then merge-restoring the saved file into the real
// library (copy in, open, collections, pictures, clips 200 per batch; targets 30 s and 300 s). One JSON
// line per library.
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests backup [CLIPS,...]`).
import { archiveReader } from '../packages/core/src/backup/archive-files.ts';
import { discardArchive } from '../packages/core/src/backup/commands.ts';
import type { Backups } from '../packages/core/src/backup/manager.ts';
import { exportFileName, writeArchive } from '../packages/core/src/backup/write.ts';
import { storeBlob } from '../packages/core/src/blobs/blob-helpers.ts';
import { sealText } from '../packages/core/src/keys/envelope.ts';
import { windowRepository } from '../packages/core/src/library/window-repository.ts';
import { clipHash } from '../packages/core/src/records/hash.ts';
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import type { StorageEngine } from '../packages/core/src/storage/engine.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import { emit, invoke as shellInvoke, listen } from '../packages/core/src/transport/shell.ts';

type Invoke = (command: string, args: unknown, options?: unknown) => Promise<unknown>;

const PICTURES = 500;
// Recent, so no clip is older than the history keeps.
const AT = new Date().toISOString();

async function fill(engine: StorageEngine, run: string, count: number): Promise<void> {
  const records: ClipRecord[] = [];
  for (let index = 0; index < count; index += 1) {
    const text = `Clip ${run} ${index}: ${'lorem ipsum dolor sit amet '.repeat(6)}`;
    const picture = index < PICTURES;
    const bytes = picture ? Uint8Array.from({ length: 20_000 }, (_, i) => (i * 31 + index * 7 + run.length) & 0xff) : undefined;
    const blob = bytes === undefined ? undefined : await storeBlob(engine.blobStore, engine.group, bytes, 'image/png');
    const sealed = sealText(engine.group, picture ? '' : text);
    records.push({
      id: `0190a1b2-${run.padStart(4, '0')}-7e5f-8a9b-${index.toString(16).padStart(12, '0')}`,
      type: picture ? 'image' : 'text',
      content: { iv: sealed.iv, ciphertext: sealed.ciphertext, keyId: sealed.keyId },
      ...(blob === undefined ? {} : { blob }),
      preview: picture ? '' : text.slice(0, 120),
      title: '',
      meta: { sourceApp: 'Terminal' },
      pinned: index % 50 === 0,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: AT,
      updatedAt: AT,
      hash: clipHash(picture ? 'image' : 'text', `${run}-${index}-${text}`),
      fieldsClock: engine.clock.tick(),
      members: {},
    });
  }
  await engine.storage.commitClipMutations(records, []);
}

export async function runBackupBench(
  invoke: Invoke,
  options: { readonly counts: readonly number[]; readonly print: (line: string) => void },
): Promise<void> {
  const repo = windowRepository({ label: 'main', shell: { invoke: shellInvoke, emit, listen }, localStorage: null });
  await repo.start();
  try {
    const engine = await repo.getEngine();
    const manager = repo.backup as Backups;
    for (const count of options.counts) {
      // The library to export lives in memory beside the real blob store, so the restore meets clips
      // the real library does not hold yet.
      const source = { ...engine, storage: new MemoryStorage() } as StorageEngine;
      await fill(source, String(count), count);
      const started = performance.now();
      const written = await writeArchive({ engine: source, invoke, settings: {}, now: new Date().toISOString(), deviceId: '0123456789abcdef' }, { pictures: true });
      await invoke('backup_archive_save', { name: written.archive.name, filename: exportFileName(written.header.createdAt) });
      const exported = performance.now();
      await discardArchive(invoke, written.archive.name);
      // The saved file as the user would choose it: the archive's bytes (written again for the read).
      const again = await writeArchive({ engine: source, invoke, settings: {}, now: new Date().toISOString(), deviceId: '0123456789abcdef' }, { pictures: true });
      const bytes = await archiveReader(invoke, again.archive).read(0, again.archive.size);
      await discardArchive(invoke, again.archive.name);
      const file = new File([bytes as BlobPart], 'backup.vondo');
      const restoreStarted = performance.now();
      const result = await manager.import(await manager.openImport(file), 'merge');
      const restored = performance.now();
      if (result.imported !== count) throw new Error(`the restore imported ${result.imported} of ${count} clips`);
      options.print(
        JSON.stringify({
          bench: 'backup',
          clips: count,
          pictures: PICTURES,
          archiveMB: Number((written.archive.size / 1e6).toFixed(1)),
          exportS: Number(((exported - started) / 1000).toFixed(2)),
          exportTargetS: count <= 10_000 ? 15 : 120,
          mergeRestoreS: Number(((restored - restoreStarted) / 1000).toFixed(2)),
          mergeRestoreTargetS: count <= 10_000 ? 30 : 300,
        }),
      );
    }
  } finally {
    repo.close();
  }
}
