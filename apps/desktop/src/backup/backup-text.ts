// The sentences about backups: failures, what a backup wrote, what an import added, and the phases
// of a restore.
import type { BackupResult, ImportResult } from './backup-types.ts';

const grouped = (count: number) => count.toLocaleString();
const counted = (count: number, one: string, many: string) => `${grouped(count)} ${count === 1 ? one : many}`;

/** The failure's message, else the failure when it is a non-empty text, else the fallback. */
export function backupFailureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return fallback;
}

/** GB with one decimal, whole MB, or KB (at least 1). */
function sizeText(bytes: number): string {
  const mb = bytes / 1024 / 1024;
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)} GB`;
  if (mb >= 1) return `${Math.round(mb)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function backupSummaryText(result: BackupResult): string {
  const images = result.pictures > 0 ? `, ${counted(result.pictures, 'image', 'images')}` : '';
  let text = `${counted(result.clips, 'clip', 'clips')}${images} (${sizeText(result.bytes)}).`;
  const parts = [
    result.skippedSensitive ? counted(result.skippedSensitive, 'sensitive clip', 'sensitive clips') : null,
    result.skippedPictures ? counted(result.skippedPictures, 'image', 'images') : null,
    result.skippedUnreadable
      ? counted(result.skippedUnreadable, 'clip that failed to decode on this computer', 'clips that failed to decode on this computer')
      : null,
  ].filter((part): part is string => part !== null);
  if (parts.length > 0) text += ` Left out: ${parts.join(', ')}.`;
  return text;
}

export function importSummaryText(result: ImportResult): string {
  let text = `Imported ${counted(result.imported, 'clip', 'clips')}`;
  if (result.collections) text += ` and ${counted(result.collections, 'collection', 'collections')}`;
  if (result.skipped) text += `; ${grouped(result.skipped)} skipped because already here, deleted or secret`;
  text += '.';
  if (result.skippedPictures) text += ` ${counted(result.skippedPictures, 'image was', 'images were')} not in the backup.`;
  if (result.outsideRetention)
    text += ` ${counted(result.outsideRetention, 'clip is', 'clips are')} older than your history keeps: keep history longer and import again to add ${result.outsideRetention === 1 ? 'it' : 'them'}.`;
  return text;
}

export function restorePhaseText(phase: string | undefined): string {
  switch (phase) {
    case 'connecting':
      return 'Connecting…';
    case 'downloading':
      return 'Downloading the backup…';
    case 'restoring':
      return 'Adding what your library is missing…';
    default:
      return 'Restoring…';
  }
}
