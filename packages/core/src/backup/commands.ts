// The backup commands of the back end as the manager calls them. Each rejects with the back end's
// sentence; an archive created here is discarded again when a later step of its creation fails.

import type { InvokeCommand } from '../transport/shell.ts';
import { createArchiveFile, type ArchiveFile } from './archive-files.ts';
import type { LocatedBlob } from './archive.ts';
import type { ArchiveBlob } from './snapshot.ts';

/** The size and SHA-256 of each stored blob file, or null for one that is missing, in order. */
export async function blobDigests(invoke: InvokeCommand, ids: readonly string[]): Promise<({ size: number; sha256: string } | null)[]> {
  const reply = (await invoke('backup_blob_digests', { ids })) as ({ size: number; sha256: string } | null)[];
  return ids.map((_, index) => reply[index] ?? null);
}

/** Creates the archive from the prefix and has the back end append the pictures. */
export async function createArchive(invoke: InvokeCommand, prefix: Uint8Array, blobs: readonly ArchiveBlob[]): Promise<ArchiveFile> {
  const file = await createArchiveFile(invoke, prefix);
  try {
    const size = (await invoke('backup_archive_append_blobs', { name: file.name, blobs })) as number;
    return { name: file.name, size };
  } catch (error) {
    await discardArchive(invoke, file.name);
    throw error;
  }
}

/** Deletes the archive from the backups folder; a failure is left to the start-up sweep. */
export async function discardArchive(invoke: InvokeCommand, name: string): Promise<void> {
  try {
    await invoke('backup_archive_discard', { name });
  } catch {
    // The next start removes it.
  }
}

/** Saves the archive into the Downloads folder under the file name (or a free variant); the path. */
export async function saveArchive(invoke: InvokeCommand, name: string, filename: string): Promise<string> {
  return (await invoke('backup_archive_save', { name, filename })) as string;
}

/** Restores the pictures of the archive into the blob store. */
export async function restoreArchiveBlobs(invoke: InvokeCommand, name: string, blobs: readonly LocatedBlob[]): Promise<void> {
  await invoke('backup_archive_restore_blobs', {
    name,
    blobs: blobs.map((blob) => ({ id: blob.id, offset: blob.offset, size: blob.size, sha256: blob.sha256 })),
  });
}

/** Copies of a chosen file go to the back end in pieces of this size. */
export const IMPORT_CHUNK_BYTES = 8 * 1024 * 1024;

/** The error of a cancelled restore, which the screens do not show. */
export function restoreCancelled(): Error {
  return new DOMException('Restore cancelled', 'AbortError');
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted === true) throw restoreCancelled();
}

/**
 * Copies a chosen file into the backups folder in 8 MiB pieces, checking the signal before each; a
 * failure or a cancel discards the partial copy.
 */
export async function importArchiveFile(
  invoke: InvokeCommand,
  file: { readonly size: number; slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> } },
  signal?: AbortSignal,
): Promise<ArchiveFile> {
  const name = (await invoke('backup_archive_import_begin')) as string;
  try {
    let size = 0;
    for (let offset = 0; offset < file.size; offset += IMPORT_CHUNK_BYTES) {
      throwIfAborted(signal);
      const piece = new Uint8Array(await file.slice(offset, Math.min(file.size, offset + IMPORT_CHUNK_BYTES)).arrayBuffer());
      size = (await invoke('backup_archive_import_append', piece, { headers: { 'vondo-archive': name } })) as number;
    }
    return { name, size };
  } catch (error) {
    await discardArchive(invoke, name);
    throw error;
  }
}
