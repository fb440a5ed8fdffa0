// The cloud drives as the backup manager uses them: Google Drive and iCloud behind one client, and the
// rule that picks a computer's older backups to delete. The real client is handed in by the window;
// until then every cloud member rejects with the waiting sentence.

import type { ArchiveFile } from './archive-files.ts';

/** One backup file as a drive lists it. */
export interface CloudBackupEntry {
  readonly id: string;
  readonly platform?: string;
  readonly deviceId: string;
  readonly deviceName?: string;
  readonly groupKeyId?: string;
  readonly clips?: number;
  readonly collections?: number;
  readonly skippedSensitive?: number;
  readonly createdAt: string;
  readonly legacy: boolean;
}

/** What a cloud backup records beside the archive. */
export interface CloudBackupMetadata {
  readonly deviceName: string;
  readonly groupKeyId: string;
  readonly clips: number;
  readonly collections: number;
  readonly skippedSensitive: number;
}

export interface ICloudRecord {
  readonly recordName: string;
  readonly deviceId: string;
  readonly createdAt: string;
  readonly metadata: CloudBackupMetadata;
}

/** The cloud-drive client. Every member rejects with a sentence the screens show. */
export interface CloudBackupClient {
  /** Makes sure a token is available, signing in when needed. */
  ensureGoogleDriveConnected(): Promise<void>;
  uploadToGoogleDrive(
    archive: ArchiveFile,
    details: CloudBackupMetadata & { readonly deviceId: string; readonly createdAt: string },
  ): Promise<CloudBackupEntry>;
  downloadFromGoogleDrive(fileId: string): Promise<ArchiveFile>;
  listGoogleDriveBackups(): Promise<CloudBackupEntry[]>;
  deleteGoogleDriveBackup(fileId: string): Promise<void>;
  /** Null when iCloud can be used, else why not. */
  iCloudUnavailableReason(): Promise<string | null>;
  saveToICloud(archive: ArchiveFile, record: ICloudRecord): Promise<CloudBackupEntry>;
  listICloudBackups(): Promise<CloudBackupEntry[]>;
  /** The downloaded archive, or null when the record is gone. */
  fetchFromICloud(recordName: string): Promise<ArchiveFile | null>;
  deleteICloudBackup(recordName: string): Promise<void>;
}

const WAITING = "Backup isn't available in this version of Vondo yet.";
const waiting = (): Promise<never> => Promise.reject(new Error(WAITING));

/** The client until the cloud-drive client is handed in. */
export const waitingCloudClient: CloudBackupClient = {
  ensureGoogleDriveConnected: waiting,
  uploadToGoogleDrive: waiting,
  downloadFromGoogleDrive: waiting,
  listGoogleDriveBackups: waiting,
  deleteGoogleDriveBackup: waiting,
  iCloudUnavailableReason: waiting,
  saveToICloud: waiting,
  listICloudBackups: waiting,
  fetchFromICloud: waiting,
  deleteICloudBackup: waiting,
};

/** Backups kept per computer. */
export const KEPT_BACKUPS = 3;

/**
 * The entries to delete: of the device's own entries that are not legacy, all but the `keep` newest
 * by `createdAt` (text order). Legacy entries and other devices' entries are never picked.
 */
export function backupsToPrune(entries: readonly CloudBackupEntry[], deviceId: string, keep = KEPT_BACKUPS): CloudBackupEntry[] {
  const own = entries.filter((entry) => !entry.legacy && entry.deviceId === deviceId);
  own.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  return own.slice(keep);
}
