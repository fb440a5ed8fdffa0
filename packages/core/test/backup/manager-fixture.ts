// A backup manager over a library in memory: the storage, blob store and keys of one engine, a host
// that trashes, restores and writes as the repository does, a back end that keeps archives in memory
// and speaks the backup commands, and a cloud drive in memory.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { ArchiveFile } from '../../src/backup/archive-files.ts';
import type { CloudBackupClient, CloudBackupEntry } from '../../src/backup/cloud.ts';
import type { BackupHooks } from '../../src/backup/contract.ts';
import { Backups } from '../../src/backup/manager.ts';
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { openText, sealText } from '../../src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { clipHash } from '../../src/records/hash.ts';
import { stampRestore, stampTrash } from '../../src/records/stamping.ts';
import type { ClipRecord, CollectionRecord, Envelope } from '../../src/records/types.ts';
import { SETTINGS_DEFAULTS, type SettingsDocument } from '../../src/settings/document.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';

export const NOW = '2026-02-03T09:05:07.000Z';

function plain(envelope: Envelope): Envelope {
  return { iv: envelope.iv, ciphertext: envelope.ciphertext, keyId: envelope.keyId };
}

/** The backups folder and the backup commands over it, in memory. */
export class FakeBackEnd {
  readonly archives = new Map<string, Uint8Array>();
  readonly saved = new Map<string, Uint8Array>();
  readonly calls: string[] = [];
  readonly failing = new Map<string, string>();
  #next = 0;

  constructor(readonly blobs: MemoryBlobStore) {}

  invoke = async (command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> => {
    this.calls.push(command);
    const failure = this.failing.get(command);
    if (failure !== undefined) throw new Error(failure);
    const a = (args ?? {}) as Record<string, unknown>;
    const archive = (name: unknown) => {
      const bytes = this.archives.get(name as string);
      if (bytes === undefined) throw new Error('That backup archive is not there.');
      return bytes;
    };
    switch (command) {
      case 'backup_archive_create':
      case 'backup_archive_import_begin': {
        const name = `vondo-archive-${(this.#next += 1)}.vondo`;
        this.archives.set(name, command === 'backup_archive_create' ? new Uint8Array(args as Uint8Array) : new Uint8Array(0));
        return name;
      }
      case 'backup_archive_import_append': {
        const name = options?.headers?.['vondo-archive'] as string;
        const joined = concat(archive(name), args as Uint8Array);
        this.archives.set(name, joined);
        return joined.length;
      }
      case 'backup_archive_read': {
        const bytes = archive(a.name);
        return bytes.slice(a.offset as number, (a.offset as number) + (a.length as number)).buffer;
      }
      case 'backup_archive_save': {
        this.saved.set(a.filename as string, archive(a.name));
        this.archives.delete(a.name as string);
        return `/home/user/Downloads/${a.filename as string}`;
      }
      case 'backup_archive_discard':
        this.archives.delete(a.name as string);
        return null;
      case 'backup_blob_digests':
        return Promise.all(
          (a.ids as string[]).map(async (id) => {
            const bytes = await this.blobs.get(id);
            return bytes === null ? null : { size: bytes.length, sha256: bytesToHex(sha256(bytes)) };
          }),
        );
      case 'backup_archive_append_blobs': {
        let bytes = archive(a.name);
        for (const blob of a.blobs as { id: string }[]) bytes = concat(bytes, (await this.blobs.get(blob.id)) as Uint8Array);
        this.archives.set(a.name as string, bytes);
        return bytes.length;
      }
      case 'backup_archive_restore_blobs': {
        const bytes = archive(a.name);
        for (const blob of a.blobs as { id: string; offset: number; size: number; sha256: string }[]) {
          const piece = bytes.slice(blob.offset, blob.offset + blob.size);
          if (bytesToHex(sha256(piece)) !== blob.sha256) throw new Error('A picture in this backup is damaged.');
          await this.blobs.put(blob.id, piece);
        }
        return { written: (a.blobs as unknown[]).length, present: 0 };
      }
      default:
        throw new Error(`unknown command ${command}`);
    }
  };
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

/** A cloud drive in memory; Google Drive only, as on this platform. */
export class FakeCloud implements CloudBackupClient {
  entries: CloudBackupEntry[] = [];
  readonly files = new Map<string, Uint8Array>();
  deleted: string[] = [];
  #next = 0;

  constructor(readonly backEnd: FakeBackEnd) {}

  ensureGoogleDriveConnected = async () => undefined;
  uploadToGoogleDrive = async (archive: ArchiveFile, details: Omit<CloudBackupEntry, 'id' | 'legacy'>) => {
    const entry: CloudBackupEntry = { id: `file-${(this.#next += 1)}`, platform: 'desktop', legacy: false, ...details };
    this.files.set(entry.id, this.backEnd.archives.get(archive.name) as Uint8Array);
    this.entries.push(entry);
    return entry;
  };
  downloadFromGoogleDrive = async (fileId: string) => {
    const bytes = this.files.get(fileId) as Uint8Array;
    const name = (await this.backEnd.invoke('backup_archive_import_begin')) as string;
    this.backEnd.archives.set(name, bytes);
    return { name, size: bytes.length };
  };
  listGoogleDriveBackups = async () => [...this.entries];
  deleteGoogleDriveBackup = async (id: string) => {
    this.deleted.push(id);
    this.entries = this.entries.filter((entry) => entry.id !== id);
  };
  iCloudUnavailableReason = async () => 'iCloud backup is available only on a Mac.';
  saveToICloud = () => Promise.reject(new Error('iCloud backup is available only on macOS.'));
  listICloudBackups = () => Promise.reject(new Error('iCloud backup is available only on macOS.'));
  fetchFromICloud = () => Promise.reject(new Error('iCloud backup is available only on macOS.'));
  deleteICloudBackup = () => Promise.reject(new Error('iCloud backup is available only on macOS.'));
}

/** One library with its backup manager. */
export class BackupLibrary {
  readonly storage = new MemoryStorage();
  readonly blobStore = new MemoryBlobStore();
  readonly backEnd = new FakeBackEnd(this.blobStore);
  readonly cloud = new FakeCloud(this.backEnd);
  readonly clock = new LamportClock('device-a');
  settings: SettingsDocument = { ...SETTINGS_DEFAULTS };
  engine: StorageEngine;
  readonly manager: Backups;
  publicKey = 'public-key-of-a';
  /** Set to make the host's restore of trashed clips fail (the undo of a replace). */
  restoreFails = false;

  constructor(
    readonly group: GroupKey = newGroupKey(),
    readonly retired: readonly GroupKey[] = [],
  ) {
    this.engine = this.#engine();
    const hooks: BackupHooks = {
      engine: async () => this.engine,
      settings: () => this.settings,
      loadedClipIds: () => [],
      commitSettings: async (document) => {
        this.settings = document;
      },
      emitSettings: () => undefined,
      clearAll: async () => {
        const live = (await this.storage.listClips({ includeExpired: true })).filter((clip) => clip.deletedAt === undefined);
        await this.storage.commitClipMutations(live.map((clip) => stampTrash(clip, this.clock.tick(), NOW)), []);
        return live.map((clip) => clip.id);
      },
      restoreClips: async (ids) => {
        if (this.restoreFails) throw new Error('disk full');
        const trashed = (await this.storage.getClips(ids)).filter((clip) => clip.deletedAt !== undefined);
        await this.storage.commitClipMutations(trashed.map((clip) => stampRestore(clip, this.clock.tick(), NOW)), []);
      },
      writeCollection: async (record) => {
        await this.storage.commitCollectionMutation(record, [{ kind: 'collection', collection: record }]);
      },
      refresh: async () => undefined,
      flushSync: () => undefined,
      now: () => NOW,
      devicePublicKey: () => this.publicKey,
      invoke: this.backEnd.invoke as BackupHooks['invoke'],
    };
    this.manager = new Backups(hooks, this.cloud);
  }

  #engine(): StorageEngine {
    return {
      storage: this.storage,
      blobStore: this.blobStore,
      group: this.group,
      groups: [this.group, ...this.retired],
      clock: this.clock,
      platform: 'linux',
    } as StorageEngine;
  }

  /** Changes the current key; the old one is kept as retired. */
  rotate(next: GroupKey): void {
    (this as { group: GroupKey }).group = next;
    this.engine = { ...this.engine, group: next, groups: [next, ...this.engine.groups] } as StorageEngine;
  }

  /** Adds a clip of the text (under `key`, the current key by default); answers its record. */
  async addText(id: string, text: string, extra: Partial<ClipRecord> = {}, key: GroupKey = this.group): Promise<ClipRecord> {
    const record: ClipRecord = {
      id,
      type: 'text',
      content: plain(sealText(key, text)),
      preview: text,
      title: '',
      meta: {},
      pinned: false,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: NOW,
      updatedAt: NOW,
      hash: clipHash('text', text),
      fieldsClock: this.clock.tick(),
      members: {},
      ...extra,
    };
    await this.storage.commitClipMutations([record], []);
    return record;
  }

  /** Adds a clip whose content is a blob of the bytes. */
  async addBlobClip(id: string, type: 'image' | 'file', bytes: Uint8Array): Promise<ClipRecord> {
    const blob = await storeBlob(this.blobStore, this.group, bytes, type === 'image' ? 'image/png' : 'text/plain');
    return this.addText(id, '', { type, blob, hash: clipHash(type, bytesToHex(sha256(bytes))) });
  }

  async addCollection(id: string, name = `Collection ${id}`): Promise<CollectionRecord> {
    const record: CollectionRecord = { id, name, icon: '🗂', color: '#0d9488', order: 0, updatedAt: NOW, clock: this.clock.tick() } as CollectionRecord;
    await this.storage.commitCollectionMutation(record, []);
    return record;
  }

  /** The live clips with their texts opened. */
  async texts(): Promise<Map<string, string>> {
    const live = (await this.storage.listClips()).filter((clip) => clip.deletedAt === undefined);
    return new Map(live.map((clip) => [clip.id, openAny(this.engine.groups, clip.content)]));
  }
}

export function openAny(groups: readonly GroupKey[], envelope: Envelope): string {
  const key = groups.find((group) => group.id === envelope.keyId);
  if (key === undefined) throw new Error(`no key ${envelope.keyId}`);
  return openText(key, envelope);
}
