// The shapes the settings screen exchanges with the backup manager of the window's library.

/** What every export and backup is given. */
export interface BackupOptions {
  /** Whether picture files go into the archive. */
  readonly pictures: boolean;
}

/** The cloud drives a backup can go to; only Google Drive on Linux. */
export type BackupProvider = 'googleDrive' | 'icloud';

/** Receives each phase a running backup operation reports ("connecting", "uploading", "saving", …). */
export type PhaseListener = (phase: string) => void;

/** What an export or a cloud backup wrote. */
export interface BackupResult {
  /** The archive's path, for an export to a file. */
  readonly path?: string;
  readonly clips: number;
  /** Pictures among the clips, when they were included. */
  readonly images?: number;
  readonly pictures?: boolean;
  readonly bytes: number;
  readonly leftOut?: {
    readonly sensitive?: number;
    readonly images?: number;
    /** Clips that failed to decode on this computer. */
    readonly undecodable?: number;
  };
}

/** A backup found in a cloud drive. */
export interface BackupCandidate {
  readonly id: string;
  readonly provider: BackupProvider;
  readonly deviceName: string;
  readonly thisDevice: boolean;
  /** Made in an older archive format. */
  readonly legacy: boolean;
  /** ISO-8601 UTC. */
  readonly createdAt: string;
  readonly clips: number;
  readonly collections: number;
}

/** An opened backup file awaiting merge or replace. */
export interface PendingImport {
  readonly clips: number;
  readonly collections: number;
}

export type ImportMode = 'merge' | 'replace';

/** What an import or a restore added. */
export interface ImportResult {
  readonly clips: number;
  readonly collections?: number;
  /** Clips left out because they are already here, deleted or secret. */
  readonly skipped?: number;
  /** Pictures the backup did not hold. */
  readonly missingImages?: number;
  /** Clips older than the history keeps. */
  readonly outsideRetention?: number;
}
