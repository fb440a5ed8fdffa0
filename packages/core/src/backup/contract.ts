// What the library repository gives its backup manager, and what the manager answers the settings
// screens: the host's hooks, the members, and the values they pass in and out.

import type { ArchiveFile } from './archive-files.ts';
import type { OpenedArchive } from './archive.ts';
import type { CollectionRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { InvokeCommand } from '../transport/shell.ts';

/** What the repository does for the manager. */
export interface BackupHooks {
  /** The storage engine (storage, blob store, current and retired keys, clock). */
  readonly engine: () => Promise<StorageEngine>;
  /** The current settings document. */
  readonly settings: () => SettingsDocument;
  readonly loadedClipIds: () => readonly string[];
  /** Stores the document, makes it current and announces it to the other windows. */
  readonly commitSettings: (document: SettingsDocument) => Promise<void>;
  /** Notifies the window's own settings listeners. */
  readonly emitSettings: () => void;
  /** Moves every clip to the trash; answers their ids. */
  readonly clearAll: () => Promise<readonly string[]>;
  /** Takes the clips out of the trash. */
  readonly restoreClips: (ids: readonly string[]) => Promise<void>;
  /** Writes the collection with its outbox entry, refreshes and starts a sync push. */
  readonly writeCollection: (record: CollectionRecord) => Promise<void>;
  /** Reloads list and trash, then announces a library reset. */
  readonly refresh: () => Promise<void>;
  /** Starts a sync push; does not wait for delivery. */
  readonly flushSync: () => void;
  /** The current time, ISO-8601 UTC. */
  readonly now: () => string;
  /** This device's public key (its identity), which names the computer in backups. */
  readonly devicePublicKey: () => string;
  /** The back end's commands; absent outside the desktop shell. */
  readonly invoke?: InvokeCommand;
}

export type BackupProvider = 'googleDrive' | 'icloud';
export type RestoreMode = 'merge' | 'replace';

export interface BackupOptions {
  /** Whether picture clips go into the backup. */
  readonly pictures: boolean;
}

export interface BackupCallbacks {
  readonly onPhase?: (phase: string) => void;
  readonly signal?: AbortSignal;
}

export interface BackupResult {
  readonly clips: number;
  readonly pictures: number;
  readonly skippedSensitive: number;
  readonly skippedPictures: number;
  readonly skippedUnreadable: number;
  readonly bytes: number;
  /** The saved file, for an export. */
  readonly path?: string;
}

export interface BackupListEntry {
  readonly id: string;
  readonly provider: BackupProvider;
  readonly createdAt: string;
  readonly deviceName: string;
  readonly clips: number | null;
  readonly collections: number | null;
  readonly legacy: boolean;
  readonly thisDevice: boolean;
}

export interface RestoreResult {
  readonly imported: number;
  readonly skipped: number;
  readonly collections: number;
  readonly skippedPictures: number;
  readonly outsideRetention: number;
}

/** A backup file the user opened, awaiting merge or replace. */
export type OpenedImport =
  | {
      readonly kind: 'archive';
      readonly archive: ArchiveFile;
      readonly opened: OpenedArchive;
      readonly clips: number;
      readonly collections: number;
    }
  | { readonly kind: 'legacy'; readonly json: string; readonly clips: number; readonly collections: number };

/** The part of a chosen file the manager reads: its size, slices and text. */
export interface ChosenFile {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
  text(): Promise<string>;
}

export interface BackupManager {
  exportToFile(options: BackupOptions, callbacks?: BackupCallbacks): Promise<BackupResult>;
  backupTo(provider: BackupProvider, options: BackupOptions, callbacks?: BackupCallbacks): Promise<BackupResult>;
  listBackups(provider: BackupProvider): Promise<BackupListEntry[]>;
  restoreFromCloudBackup(entry: BackupListEntry, callbacks?: BackupCallbacks): Promise<RestoreResult>;
  deleteCloudBackup(entry: BackupListEntry): Promise<void>;
  openImport(file: ChosenFile, signal?: AbortSignal): Promise<OpenedImport>;
  discardImport(opened: OpenedImport): Promise<void>;
  import(opened: OpenedImport, mode: RestoreMode, signal?: AbortSignal): Promise<RestoreResult>;
}
