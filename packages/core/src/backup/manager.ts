// The backup manager of the main window: exports to a file, backs up to a cloud drive (keeping three
// backups per computer), lists and deletes cloud backups, opens backup files and restores them. Every
// archive it creates or receives is discarded from the backups folder when its operation ends.

import { utf8Decode } from '../keys/bytes.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import { archiveReader, type ArchiveFile } from './archive-files.ts';
import { hasArchiveMagic, openArchive, type ArchiveReader, type OpenedArchive } from './archive.ts';
import { backupsToPrune, waitingCloudClient, type CloudBackupClient, type CloudBackupEntry } from './cloud.ts';
import { discardArchive, importArchiveFile, saveArchive, throwIfAborted } from './commands.ts';
import type {
  BackupCallbacks,
  BackupHooks,
  BackupListEntry,
  BackupManager,
  BackupOptions,
  BackupProvider,
  BackupResult,
  ChosenFile,
  OpenedImport,
  RestoreMode,
  RestoreResult,
} from './contract.ts';
import { importLegacy } from './legacy-import.ts';
import { legacyPayload, NOT_A_BACKUP, PHONE_BACKUP } from './legacy.ts';
import { restoreArchive, undoReplace, type ReplaceState, type RestoreContext } from './restore.ts';
import { backupDeviceId, exportFileName, THIS_COMPUTER, writeArchive, type WrittenArchive } from './write.ts';

/** The largest non-archive file or download that is read as a legacy backup. */
export const MAX_LEGACY_BYTES = 268_435_456;
const NEEDS_APP = 'Backups need the Vondo app.';
const UNDO_FAILED = 'Restore failed and the library could not be put back. Your clips are in Trash: restore them from there.';

function iCloudRecordName(deviceId: string, createdAt: string): string {
  return `desktop-backup-v3-${deviceId}-${createdAt.replace(/\D/gu, '')}`;
}

async function readAll(reader: ArchiveReader, length: number): Promise<Uint8Array> {
  return length === 0 ? new Uint8Array(0) : reader.read(0, length);
}

export class Backups implements BackupManager {
  readonly host: BackupHooks;
  readonly #cloud: CloudBackupClient;
  readonly #state: ReplaceState = { replaced: null };

  constructor(host: BackupHooks, cloud: CloudBackupClient = waitingCloudClient) {
    this.host = host;
    this.#cloud = cloud;
  }

  /** What a running replace moved away; null otherwise. */
  get replaced(): ReplaceState['replaced'] {
    return this.#state.replaced;
  }

  #invoke(): InvokeCommand {
    if (this.host.invoke === undefined) throw new Error(NEEDS_APP);
    return this.host.invoke;
  }

  async #context(): Promise<RestoreContext> {
    return { host: this.host, engine: await this.host.engine(), state: this.#state };
  }

  #deviceId(): string {
    return backupDeviceId(this.host.devicePublicKey());
  }

  async writeArchive(options: BackupOptions): Promise<WrittenArchive> {
    const invoke = this.#invoke();
    const engine = await this.host.engine();
    return writeArchive({ engine, invoke, settings: this.host.settings(), now: this.host.now(), deviceId: this.#deviceId() }, options);
  }

  async exportToFile(options: BackupOptions, callbacks: BackupCallbacks = {}): Promise<BackupResult> {
    callbacks.onPhase?.('preparing');
    const written = await this.writeArchive(options);
    try {
      callbacks.onPhase?.('saving');
      const path = await saveArchive(this.#invoke(), written.archive.name, exportFileName(written.header.createdAt));
      return { ...written.result, path };
    } finally {
      await discardArchive(this.#invoke(), written.archive.name);
    }
  }

  async backupTo(provider: BackupProvider, options: BackupOptions, callbacks: BackupCallbacks = {}): Promise<BackupResult> {
    callbacks.onPhase?.('connecting');
    if (provider === 'googleDrive') await this.#cloud.ensureGoogleDriveConnected();
    else {
      const reason = await this.#cloud.iCloudUnavailableReason();
      if (reason !== null) throw new Error(reason);
    }
    callbacks.onPhase?.('preparing');
    const { archive, header, result } = await this.writeArchive(options);
    try {
      callbacks.onPhase?.('uploading');
      const metadata = {
        deviceName: header.deviceName,
        groupKeyId: header.groupKeyId,
        clips: header.clips,
        collections: header.collections,
        skippedSensitive: header.skippedSensitive,
      };
      if (provider === 'icloud') {
        const recordName = iCloudRecordName(header.deviceId, header.createdAt);
        await this.#cloud.saveToICloud(archive, { recordName, deviceId: header.deviceId, createdAt: header.createdAt, metadata });
        const uploaded = { id: recordName, deviceId: header.deviceId, createdAt: header.createdAt, legacy: false, ...metadata };
        await this.prune(provider, header.deviceId, uploaded).catch(() => undefined);
        await this.enableBackupSetting({ iCloudBackupEnabled: true, cloudKitSyncEnabled: false });
      } else {
        const uploaded = await this.#cloud.uploadToGoogleDrive(archive, { deviceId: header.deviceId, createdAt: header.createdAt, ...metadata });
        await this.prune(provider, header.deviceId, uploaded).catch(() => undefined);
        await this.enableBackupSetting({ googleDriveBackupEnabled: true, googleDriveSyncEnabled: false });
      }
      return result;
    } finally {
      await discardArchive(this.#invoke(), archive.name);
    }
  }

  #list(provider: BackupProvider): Promise<CloudBackupEntry[]> {
    return provider === 'icloud' ? this.#cloud.listICloudBackups() : this.#cloud.listGoogleDriveBackups();
  }

  #delete(provider: BackupProvider, id: string): Promise<void> {
    return provider === 'icloud' ? this.#cloud.deleteICloudBackup(id) : this.#cloud.deleteGoogleDriveBackup(id);
  }

  /** Deletes all but the three newest backups of the computer, the one just uploaded counted. */
  async prune(provider: BackupProvider, deviceId: string, uploaded: CloudBackupEntry): Promise<void> {
    const listed = await this.#list(provider);
    const entries = listed.some((entry) => entry.id === uploaded.id) ? listed : [...listed, uploaded];
    for (const entry of backupsToPrune(entries, deviceId)) await this.#delete(provider, entry.id);
  }

  /** Turns the cloud backup on in the stored settings; nothing is written while none are stored. */
  async enableBackupSetting(patch: Readonly<Record<string, unknown>>): Promise<void> {
    const engine = await this.host.engine();
    const stored = await engine.storage.getSettings();
    if (stored === null) return;
    await this.host.commitSettings({ ...this.host.settings(), ...stored, ...patch });
  }

  async listBackups(provider: BackupProvider): Promise<BackupListEntry[]> {
    const engine = await this.host.engine();
    const known = new Set(engine.groups.map((group) => group.id));
    const own = this.#deviceId();
    const listed: BackupListEntry[] = [];
    for (const entry of await this.#list(provider)) {
      const archive = provider === 'icloud' ? entry.id.startsWith('desktop-') : entry.platform === 'desktop';
      const thisDevice = entry.deviceId === own;
      if (archive) {
        if (entry.groupKeyId === undefined || !known.has(entry.groupKeyId)) continue;
        listed.push({
          id: entry.id,
          provider,
          createdAt: entry.createdAt,
          deviceName: entry.deviceName ?? 'Another computer',
          clips: entry.clips ?? null,
          collections: entry.collections ?? null,
          legacy: false,
          thisDevice,
        });
      } else if (entry.groupKeyId === undefined) {
        // Older backups carry no key id; one with a key id was made on a phone and is not listed.
        listed.push({
          id: entry.id,
          provider,
          createdAt: entry.createdAt,
          deviceName: thisDevice ? THIS_COMPUTER : 'Older backup',
          clips: null,
          collections: null,
          legacy: true,
          thisDevice,
        });
      }
    }
    return listed.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  }

  async deleteCloudBackup(entry: BackupListEntry): Promise<void> {
    await this.#delete(entry.provider, entry.id);
  }

  // Restoring

  async openDesktopArchive(reader: ArchiveReader): Promise<OpenedArchive> {
    const engine = await this.host.engine();
    const opened = await openArchive(reader, engine.groups);
    if (opened.header.platform !== 'desktop') throw new Error(PHONE_BACKUP);
    return opened;
  }

  /** The text of a downloaded legacy backup. */
  async legacyText(archive: ArchiveFile): Promise<string> {
    if (archive.size > MAX_LEGACY_BYTES) throw new Error('This backup is not one Vondo can open.');
    return utf8Decode(await readAll(archiveReader(this.#invoke(), archive), archive.size));
  }

  async restoreFromCloudBackup(entry: BackupListEntry, callbacks: BackupCallbacks = {}): Promise<RestoreResult> {
    const invoke = this.#invoke();
    callbacks.onPhase?.('downloading');
    let archive: ArchiveFile;
    if (entry.provider === 'icloud') {
      const fetched = await this.#cloud.fetchFromICloud(entry.id);
      if (fetched === null) throw new Error('That backup is no longer in iCloud.');
      archive = fetched;
    } else archive = await this.#cloud.downloadFromGoogleDrive(entry.id);
    try {
      throwIfAborted(callbacks.signal);
      callbacks.onPhase?.('restoring');
      const reader = archiveReader(invoke, archive);
      const lead = await readAll(reader, Math.min(8, archive.size));
      const context = await this.#context();
      if (hasArchiveMagic(lead)) {
        const opened = await this.openDesktopArchive(reader);
        return await restoreArchive(context, invoke, archive, opened, 'merge', callbacks.signal);
      }
      return await importLegacy(context, await this.legacyText(archive), 'merge', callbacks.signal);
    } finally {
      await discardArchive(invoke, archive.name);
    }
  }

  async openImport(file: ChosenFile, signal?: AbortSignal): Promise<OpenedImport> {
    const lead = new Uint8Array(await file.slice(0, Math.min(8, file.size)).arrayBuffer());
    if (hasArchiveMagic(lead)) {
      const invoke = this.#invoke();
      const archive = await importArchiveFile(invoke, file, signal);
      try {
        const opened = await this.openDesktopArchive(archiveReader(invoke, archive));
        return { kind: 'archive', archive, opened, clips: opened.manifest.clips.length, collections: opened.manifest.collections.length };
      } catch (error) {
        await discardArchive(invoke, archive.name);
        throw error;
      }
    }
    if (file.size > MAX_LEGACY_BYTES) throw new Error(NOT_A_BACKUP);
    const json = await file.text();
    const engine = await this.host.engine();
    const backup = legacyPayload(json, engine.group);
    return { kind: 'legacy', json, clips: backup.clips.length, collections: backup.collections.length };
  }

  async discardImport(opened: OpenedImport): Promise<void> {
    if (opened.kind === 'archive') await discardArchive(this.#invoke(), opened.archive.name);
  }

  async import(opened: OpenedImport, mode: RestoreMode, signal?: AbortSignal): Promise<RestoreResult> {
    try {
      const context = await this.#context();
      const work = () =>
        opened.kind === 'archive'
          ? restoreArchive(context, this.#invoke(), opened.archive, opened.opened, mode, signal)
          : importLegacy(context, opened.json, mode, signal);
      if (mode === 'merge') return await work();
      this.#state.replaced = null;
      try {
        return await work();
      } catch (error) {
        const replaced = this.#state.replaced;
        if (replaced === null) throw error;
        try {
          await undoReplace(context, replaced);
        } catch {
          throw new Error(UNDO_FAILED);
        }
        throw error;
      } finally {
        this.#state.replaced = null;
      }
    } finally {
      await this.discardImport(opened);
    }
  }
}
