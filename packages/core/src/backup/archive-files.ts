// Archive files in the back end's backups folder, as the page reaches them: created from a prefix the
// page built, and read in ranges. The page never sees a path; the archive name is its only handle.

import type { InvokeCommand } from '../transport/shell.ts';
import type { ArchiveReader } from './archive.ts';

/** An archive in the backups folder by its name. */
export interface ArchiveFile {
  readonly name: string;
  readonly size: number;
}

/** The largest body one call carries: a larger prefix is sent in pieces of this size. */
export const ARCHIVE_PIECE_BYTES = 8 * 1024 * 1024;

/**
 * Creates an archive from the prefix. A prefix above 8 MiB (which can exceed what one request may
 * carry) goes as a create of its first 8 MiB and appends of the rest, in order, to the same name.
 */
export async function createArchiveFile(invoke: InvokeCommand, prefix: Uint8Array): Promise<ArchiveFile> {
  const first = prefix.subarray(0, ARCHIVE_PIECE_BYTES);
  const name = (await invoke('backup_archive_create', first)) as string;
  for (let at = ARCHIVE_PIECE_BYTES; at < prefix.length; at += ARCHIVE_PIECE_BYTES) {
    await invoke('backup_archive_import_append', prefix.subarray(at, at + ARCHIVE_PIECE_BYTES), {
      headers: { 'vondo-archive': name },
    });
  }
  return { name, size: prefix.length };
}

/** Random access to an archive: each read is one ranged read of the back end. */
export function archiveReader(invoke: InvokeCommand, file: ArchiveFile): ArchiveReader {
  return {
    size: file.size,
    async read(offset: number, length: number) {
      const reply = await invoke('backup_archive_read', { name: file.name, offset, length });
      return new Uint8Array(reply as ArrayBuffer);
    },
  };
}
