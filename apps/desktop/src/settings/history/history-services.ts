// What the History & storage page asks of the window's library.
import type { CleanupResult } from '@vondo/core/library/trash';
import type { InvalidClipRow, StorageUsage } from '@vondo/core/storage/types';
import { clipRepo } from '../../library/clip-repo.ts';

export interface HistoryServices {
  storageUsage(): Promise<StorageUsage>;
  /** The clip rows that failed to decode. */
  invalidClipRecords(): Promise<readonly InvalidClipRow[]>;
  /** Prunes history, removes derived rows and unreferenced blob files; answers what went. */
  cleanupStorage(): Promise<CleanupResult>;
  /** How many clips a retention of `days` would delete. */
  clipsOutsideRetention(days: number): Promise<number>;
  /** Moves every clip to the Trash. */
  clearAll(): Promise<readonly string[]>;
  /** Erases this installation; the program quits when it succeeds. */
  factoryReset(): Promise<void>;
}

export function historyServices(): HistoryServices {
  const repo = clipRepo();
  return {
    storageUsage: () => repo.trash.storageUsage(),
    invalidClipRecords: () => repo.search.invalidClipRecords(),
    cleanupStorage: () => repo.trash.cleanupStorage(),
    clipsOutsideRetention: (days) => repo.trash.clipsOutsideRetention(days),
    clearAll: () => repo.trash.clearAll(),
    factoryReset: () => repo.factoryReset(),
  };
}
