// The shapes the settings screen exchanges with the backup manager of the window's library.

export type {
  BackupListEntry as BackupCandidate,
  BackupOptions,
  BackupProvider,
  BackupResult,
  OpenedImport as PendingImport,
  RestoreMode as ImportMode,
  RestoreResult as ImportResult,
} from '@vondo/core/backup/contract';

/** Receives each phase a running backup operation reports ("connecting", "uploading", "saving", …). */
export type PhaseListener = (phase: string) => void;
