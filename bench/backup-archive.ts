// Backup archives from a page inside the shell, over the real commands: building (check, seal, prefix,
// create through IPC bodies in 8 MiB pieces) and opening (ranged reads, open, check) the archive of a
// library of 10,000 and 100,000 clips; targets 5 s and 60 s. Also the archive bytes per second through
// the IPC bodies of the create and of the reads (target 50 MB/s). One JSON line per library.
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests backup-archive [CLIPS,...]`).
import { archiveReader, createArchiveFile } from '../packages/core/src/backup/archive-files.ts';
import { openArchive, sealManifest, writeArchivePrefix, type BackupArchiveHeader } from '../packages/core/src/backup/archive.ts';
import { validateSnapshot, type LibrarySnapshot } from '../packages/core/src/backup/snapshot.ts';
import { sealText } from '../packages/core/src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../packages/core/src/keys/group-key.ts';

type Invoke = (command: string, args: unknown, options?: unknown) => Promise<unknown>;

const AT = '2026-03-01T10:00:00.000Z';
const CLOCK = { counter: 1, deviceId: 'AAAAAAAAAAAA' };

function clip(group: GroupKey, index: number): Record<string, unknown> {
  const text = `Clip ${index}: ${'lorem ipsum dolor sit amet '.repeat(6)}`;
  return {
    id: `0190a1b2-c3d4-7e5f-8a9b-${index.toString(16).padStart(12, '0')}`,
    type: 'text',
    content: JSON.parse(JSON.stringify(sealText(group, text))) as unknown,
    preview: text.slice(0, 120),
    title: '',
    meta: { sourceApp: 'Terminal', copyCount: 1, lastCopiedAt: AT },
    pinned: index % 50 === 0,
    sensitive: false,
    ephemeral: false,
    collectionIds: index % 10 === 0 ? ['c1'] : [],
    createdAt: AT,
    updatedAt: AT,
    hash: `sha256:${index.toString(16).padStart(64, '0')}`,
    fieldsClock: CLOCK,
    members: index % 10 === 0 ? { c1: { present: true, clock: CLOCK } } : {},
  };
}

export async function runBackupArchiveBench(
  invoke: Invoke,
  options: { readonly counts: readonly number[]; readonly print: (line: string) => void },
): Promise<void> {
  const group = newGroupKey();
  for (const count of options.counts) {
    const clips = Array.from({ length: count }, (_, index) => clip(group, index));
    const collection = { id: 'c1', name: 'Work', icon: '📁', color: '#336699', order: 0, updatedAt: AT, clock: CLOCK };
    const started = performance.now();
    const snapshot = validateSnapshot(
      {
        kind: 'vondo.library-snapshot',
        version: 3,
        groupKeyId: group.id,
        createdAt: AT,
        clips,
        collections: [collection],
        blobs: [],
      } satisfies Omit<LibrarySnapshot, 'librarySettings' | 'skippedSensitive' | 'skippedPictures'>,
      group.id,
    );
    const header: BackupArchiveHeader = {
      format: 'vondo-backup-archive',
      version: 3,
      platform: 'desktop',
      createdAt: AT,
      groupKeyId: group.id,
      deviceId: '0123456789abcdef',
      deviceName: 'Bench',
      clips: count,
      collections: 1,
      pictures: 0,
      skippedSensitive: 0,
      skippedPictures: 0,
    };
    const prefix = writeArchivePrefix(header, sealManifest(snapshot, group));
    const sent = performance.now();
    const file = await createArchiveFile(invoke, prefix);
    const built = performance.now();
    const reader = archiveReader(invoke, file);
    let readMs = 0;
    const timed = {
      size: reader.size,
      async read(offset: number, length: number) {
        const at = performance.now();
        const bytes = await reader.read(offset, length);
        readMs += performance.now() - at;
        return bytes;
      },
    };
    const opened = await openArchive(timed, [group]);
    const done = performance.now();
    await invoke('backup_archive_discard', { name: file.name });
    if (opened.manifest.clips.length !== count) throw new Error('the archive did not hold every clip');
    const mb = prefix.length / 1e6;
    options.print(
      JSON.stringify({
        bench: 'backup-archive',
        clips: count,
        archiveMB: Number(mb.toFixed(1)),
        buildS: Number(((built - started) / 1000).toFixed(2)),
        openS: Number(((done - built) / 1000).toFixed(2)),
        targetS: count <= 10_000 ? 5 : 60,
        createMBps: Number((mb / ((built - sent) / 1000)).toFixed(1)),
        readMBps: Number((mb / (readMs / 1000)).toFixed(1)),
        targetMBps: 50,
      }),
    );
  }
}
