// The members of a window's library (sync manager, semantic index, AI job queue, pairing, backup,
// paste-stack model), each built once from its factory with the hooks it calls back into the
// library's services.

import type { ClipItem } from '../clips/clip-item.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import type { ClipRecord, CollectionRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { Storage } from '../storage/types.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import type {
  AiJobQueue,
  BackupManager,
  LibraryMembers,
  PairingManager,
  PasteStackModel,
  SemanticIndexManager,
  SyncHooks,
  SyncManager,
} from './contracts.ts';

export interface BuiltMembers {
  readonly sync: SyncManager;
  readonly semanticIndex: SemanticIndexManager;
  readonly aiJobs: AiJobQueue;
  readonly pairing: PairingManager;
  readonly backup: BackupManager;
  readonly pasteStack: PasteStackModel;
}

/** What the members call back into; every function is asked for only when a member calls it. */
export interface MemberHooks {
  readonly sync: SyncHooks;
  readonly storage: () => Promise<Storage>;
  readonly settings: () => SettingsDocument;
  readonly nowIso: () => string;
  readonly loadedClip: (id: string) => ClipRecord | undefined;
  readonly loadedClipIds: () => readonly string[];
  readonly loadedItems: () => readonly ClipItem[];
  readonly itemsFor: (ids: readonly string[]) => Promise<ClipItem[]>;
  readonly enrich: (clip: ClipRecord) => Promise<void>;
  readonly publishClipChanges: (ids: readonly string[], operation?: LibraryChangeOperation) => Promise<void>;
  /** Reloads list and trash, then broadcasts "reset". */
  readonly refreshAfterRestore: () => Promise<void>;
  readonly refreshDevices: () => Promise<void>;
  readonly deviceName: () => string;
  /** After a group key was adopted: re-key blobs ("pairing"), then broadcast the key change. */
  readonly groupKeyAdopted: () => Promise<void>;
  readonly updateSetting: (key: string, value: unknown) => Promise<void>;
  /** Emits `vondo://stack`. */
  readonly broadcastStack: () => void;
  readonly engine: () => Promise<StorageEngine>;
  /** Stores the whole settings document, makes it current and announces it. */
  readonly commitSettings: (document: SettingsDocument) => Promise<void>;
  /** Tells the window's own settings listeners. */
  readonly emitSettings: () => void;
  /** Moves every clip to the trash; the ids moved. */
  readonly clearAll: () => Promise<readonly string[]>;
  readonly restoreClips: (ids: readonly string[]) => Promise<void>;
  /** Writes the collection with its outbox entry, refreshes the lists and pushes sync. */
  readonly writeCollection: (record: CollectionRecord) => Promise<void>;
  /** This device's public key. */
  readonly devicePublicKey: () => string;
  readonly invoke?: InvokeCommand;
}

export function buildMembers(members: LibraryMembers, hooks: MemberHooks): BuiltMembers {
  const { storage, settings, nowIso } = hooks;
  const sync = members.sync.create(hooks.sync);
  const semanticIndex = members.semanticIndex({ storage, settings });
  const aiJobs = members.aiJobs({
    settings,
    storage,
    cachedClip: hooks.loadedClip,
    enrich: hooks.enrich,
    clipEnriched: (id) => hooks.publishClipChanges([id]),
    publishClipChanges: hooks.publishClipChanges,
    refreshSemanticIndex: () => semanticIndex.refresh(),
    nowIso,
  });
  const pairing = members.pairing({
    suspendLan: () => sync.suspendLan(),
    restartSync: (reason) => sync.restart(reason),
    refreshDevices: hooks.refreshDevices,
    deviceName: hooks.deviceName,
    groupKeyAdopted: hooks.groupKeyAdopted,
  });
  const backup = members.backup({
    engine: hooks.engine,
    settings,
    loadedClipIds: hooks.loadedClipIds,
    commitSettings: hooks.commitSettings,
    emitSettings: hooks.emitSettings,
    clearAll: hooks.clearAll,
    restoreClips: hooks.restoreClips,
    writeCollection: hooks.writeCollection,
    refresh: hooks.refreshAfterRestore,
    flushSync: () => sync.push(),
    now: nowIso,
    devicePublicKey: hooks.devicePublicKey,
    ...(hooks.invoke === undefined ? {} : { invoke: hooks.invoke }),
  });
  const pasteStack = members.pasteStack({
    storage,
    loadedItems: hooks.loadedItems,
    itemsFor: hooks.itemsFor,
    broadcast: hooks.broadcastStack,
    nowIso,
  });
  return { sync, semanticIndex, aiJobs, pairing, backup, pasteStack };
}
