// The texts of the History & storage page: the retention choices and their question, the storage
// line by kind and the clean-up result.
import { TYPE_PLURAL_LABELS } from '@vondo/core/search/plan-words';
import type { StorageUsage } from '@vondo/core/storage/types';

export interface RetentionChoice {
  readonly days: number;
  readonly label: string;
}

/** How long clips are kept, in picker order; 0 keeps them for ever. */
export const RETENTION_CHOICES: readonly RetentionChoice[] = [
  { days: 7, label: '7 days' },
  { days: 30, label: '30 days' },
  { days: 90, label: '90 days' },
  { days: 365, label: '1 year' },
  { days: 0, label: 'Forever' },
];

export function retentionLabel(days: number): string {
  return RETENTION_CHOICES.find((choice) => choice.days === days)?.label ?? `${days} days`;
}

const grouped = (count: number) => count.toLocaleString();

/**
 * Whether moving from `current` to `next` days can be written without asking: for ever, or a span
 * no shorter than a finite current one.
 */
export function keepsEveryClip(current: number, next: number): boolean {
  return next === 0 || (current !== 0 && next >= current);
}

/** The question's title; a count below 0 means it could not be read. */
export function retentionQuestionTitle(days: number, count: number): string {
  const label = retentionLabel(days);
  if (count <= 0) return `Keep only ${label} of history?`;
  return `Delete ${count === 1 ? '1 clip' : `${grouped(count)} clips`} older than ${label}?`;
}

export const RETENTION_QUESTION_BODY =
  'Older clips are deleted from this computer for good, without going to Trash, and choosing a longer time later does not bring them back. Pinned clips are kept, and your other devices keep their own history.';

const megabytes = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

/** "{MB} MB across {kinds}": the kinds that hold clips, most first. */
export function storageText(usage: StorageUsage): string {
  const kinds = Object.entries(usage.byType)
    .filter(([, entry]) => entry.clips > 0)
    .sort(([, a], [, b]) => b.clips - a.clips)
    .map(([kind, entry]) => `${(TYPE_PLURAL_LABELS as Readonly<Record<string, string>>)[kind] ?? kind} ${grouped(entry.clips)}`);
  return `${megabytes(usage.totalBytes)} MB across ${kinds.length === 0 ? 'no clips' : kinds.join(' · ')}`;
}

export function storageAfterCleanupText(usage: StorageUsage): string {
  return `${megabytes(usage.totalBytes)} MB after cleanup`;
}

export interface CleanupCounts {
  readonly blobs: number;
  readonly enrichment: number;
  readonly search: number;
  readonly embeddings: number;
}

export function cleanupText(result: CleanupCounts): string {
  const removed = result.blobs + result.enrichment + result.search + result.embeddings;
  if (removed === 0) return 'Nothing needed cleaning up.';
  return `Removed ${grouped(removed)} leftover ${removed === 1 ? 'file and record' : 'files and records'} from clips that are gone. Your clips are untouched.`;
}

export function unreadableText(count: number): string {
  return `${grouped(count)} ${count === 1 ? 'clip was' : 'clips were'} skipped and kept on this device. Restore from a known-good backup or contact support before resetting this device.`;
}

export function clearAllFailureText(message: string | null): string {
  return message === null ? 'Could not clear every clip. Retry after checking storage.' : `Could not clear every clip: ${message} Retry after checking storage.`;
}

/** The reset's failure: its text when it is one, else its message, else the fixed sentence. */
export function factoryResetFailureText(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return 'Vondo could not complete the factory reset.';
}
