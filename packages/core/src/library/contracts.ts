// What the library repository calls in the subsystems built around it: the members it builds and
// wires (sync manager, AI job queue, semantic index, pairing, backup, paste-stack model) and the
// library work that lives in its own modules (pruning and repairs, pictures and enrichment, the
// capture queue, the duplicate pass, the demo library).
//
// Each contract comes with a default that stands in until its module is handed to the repository:
// reads answer empty values, background steps do nothing, and operations a user starts reject with
// a sentence saying the feature is not available yet. `WAITING_CONTRACTS` names them.

import type { ClipItem } from '../clips/clip-item.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import type { BackupHooks, BackupManager } from '../backup/contract.ts';
import type { LibraryEnrichment } from '../enrichment/contract.ts';
import type { CaptureIngestion, DuplicatePass } from '../ingest/contract.ts';
import type { LibraryPictures } from '../pictures/contract.ts';
import type { PresenceEntry } from '../records/devices.ts';
import type { ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StackSession } from '../platform/paste.ts';
import type { Storage } from '../storage/types.ts';
import { restampRecords } from '../sync/restamp.ts';
import { Snapshot } from './snapshot.ts';

// The contracts of the library work in other folders are declared beside their implementations.
export type { BackupHooks, BackupManager } from '../backup/contract.ts';
export type { EnrichmentHooks, LibraryEnrichment } from '../enrichment/contract.ts';
export type { CaptureIngestion, CaptureLog, DuplicatePass } from '../ingest/contract.ts';
export type { LibraryPictures, PictureBytes, PictureHooks, ThumbnailSize } from '../pictures/contract.ts';

/** Which contract waits for which part of the system, until that part hands in its module. */
export const WAITING_CONTRACTS = {
  sync: 'device sync (sync manager, requeue, history estimate)',
  aiJobs: 'local AI (AI job queue)',
  semanticIndex: 'local AI (semantic index manager)',
  pairing: 'device sync (pairing manager)',
  backup: 'backup (backup manager)',
  maintenance: 'clip edits, trash, retention and repairs',
  capture: 'capture ingestion',
  dedupe: 'duplicate handling',
  demo: 'demo library',
  items: 'native library (full item builders, native list switch)',
} as const;

function notYet(feature: string): Promise<never> {
  return Promise.reject(new Error(`${feature} isn't available in this version of Vondo yet.`));
}

// ---------------------------------------------------------------------------------------------
// Sync

/** A change that arrived from another device. */
export interface RemoteChange {
  readonly kind: 'clip' | 'purge' | 'collection';
  readonly id: string;
  readonly createdAt?: string;
}

/** A received record merged with a concurrent local edit; `localText` is the local version's text. */
export interface ConcurrentEdit {
  readonly merged: ClipRecord;
  readonly local: ClipRecord;
  readonly localText: string;
}

/** What the repository gives the sync manager. */
export interface SyncHooks {
  readonly settings: () => SettingsDocument;
  readonly syncPreferences: () => Promise<SyncPreferences>;
  readonly applyPresence: (entries: readonly PresenceEntry[], online: ReadonlySet<string>) => Promise<void>;
  readonly clearPresence: () => Promise<void>;
  readonly remoteChanges: (changes: readonly RemoteChange[], fromDevice: string) => void;
  readonly blobArrived: (blobId: string) => void;
  readonly concurrentEdit: (edit: ConcurrentEdit) => Promise<void>;
  readonly afterDelivery: () => Promise<void>;
}

export interface SyncPreferences {
  readonly p2pSyncEnabled: boolean;
  readonly relaySyncEnabled: boolean;
}

export interface SyncManager {
  /** Sends pending changes soon; not awaited. */
  push(): void;
  restart(reason: string): Promise<void>;
  stop(): void;
  becomeOwner(): void;
  /** Starts following the sync status (the owner's reports). */
  subscribeToStatus(): void;
  setStatus(status: string): void;
  subscribeStatus(listener: () => void): () => void;
  getStatus(): string;
  subscribeLegacyDevices(listener: () => void): () => void;
  getLegacyDevices(): readonly unknown[];
  getLastSyncedAt(): string | null;
  inspect(): Promise<unknown>;
  requestBlob(blobId: string): Promise<unknown>;
  prefetchImages(): void;
  suspendLan(): Promise<void>;
}

export interface SyncServices {
  create(hooks: SyncHooks): SyncManager;
  /** Writes outbox entries again for the given syncable, unexpired clips. */
  requeueForSync(storage: Storage, options: { readonly clipIds: readonly string[] }): Promise<void>;
  /** A diagnostic object, or undefined when unsupported. */
  estimateHistorySize(storage: Storage, deviceId: string): Promise<unknown>;
}

export function waitingSyncManager(): SyncManager {
  const status = new Snapshot('offline');
  const legacy = new Snapshot<readonly unknown[]>([]);
  return {
    push: () => undefined,
    restart: async () => undefined,
    stop: () => undefined,
    becomeOwner: () => undefined,
    subscribeToStatus: () => undefined,
    setStatus: (value) => status.set(value),
    subscribeStatus: status.subscribe,
    getStatus: status.get,
    subscribeLegacyDevices: legacy.subscribe,
    getLegacyDevices: legacy.get,
    getLastSyncedAt: () => null,
    inspect: async () => undefined,
    requestBlob: async () => undefined,
    prefetchImages: () => undefined,
    suspendLan: async () => undefined,
  };
}

export const waitingSync: SyncServices = {
  create: () => waitingSyncManager(),
  requeueForSync: async (storage, { clipIds }) => {
    await restampRecords(storage, { clipIds, collectionIds: [] });
  },
  estimateHistorySize: async () => undefined,
};

// ---------------------------------------------------------------------------------------------
// AI job queue and semantic index

export interface AiJobHooks {
  readonly settings: () => SettingsDocument;
  readonly storage: () => Promise<Storage>;
  readonly cachedClip: (id: string) => ClipRecord | undefined;
  /** Enriches one clip (the library side of enrichment). */
  readonly enrich: (clip: ClipRecord) => Promise<void>;
  /** After a clip was enriched: refresh it in this window and broadcast "upsert". */
  readonly clipEnriched: (id: string) => Promise<void>;
  readonly publishClipChanges: (ids: readonly string[], operation?: LibraryChangeOperation) => Promise<void>;
  readonly refreshSemanticIndex: () => Promise<void>;
  readonly nowIso: () => string;
}

export interface AiJobQueue {
  queue(clipId: string): void;
  subscribe(listener: () => void): () => void;
  getSnapshot(): readonly unknown[];
  retry(job: unknown): Promise<void>;
  rerun(clipId: string): Promise<void>;
  removeData(clipId: string): Promise<void>;
  correct(clipId: string, correction: unknown): Promise<void>;
  recordFeedback(clipId: string, feedback: unknown): Promise<void>;
}

export interface SemanticIndexState {
  readonly phase: string;
  readonly indexed: number;
  readonly indexable: number;
  readonly [key: string]: unknown;
}

export interface SemanticIndexManager {
  subscribe(listener: () => void): () => void;
  getSnapshot(): SemanticIndexState;
  refresh(): Promise<void>;
  backfill(options?: unknown): Promise<void>;
  backfillIfAllowed(): Promise<void>;
  cancel(): void;
  resume(): Promise<void>;
  reindex(): Promise<void>;
  invalidate(): Promise<void>;
}

export function waitingAiJobs(): AiJobQueue {
  const jobs = new Snapshot<readonly unknown[]>([]);
  return {
    queue: () => undefined,
    subscribe: jobs.subscribe,
    getSnapshot: jobs.get,
    retry: async () => undefined,
    rerun: async () => undefined,
    removeData: async () => undefined,
    correct: async () => undefined,
    recordFeedback: async () => undefined,
  };
}

export function waitingSemanticIndex(): SemanticIndexManager {
  const state = new Snapshot<SemanticIndexState>({ phase: 'stale', indexed: 0, indexable: 0 });
  return {
    subscribe: state.subscribe,
    getSnapshot: state.get,
    refresh: async () => undefined,
    backfill: async () => undefined,
    backfillIfAllowed: async () => undefined,
    cancel: () => undefined,
    resume: async () => undefined,
    reindex: async () => undefined,
    invalidate: async () => undefined,
  };
}

// ---------------------------------------------------------------------------------------------
// Pairing and backup

export interface PairingHooks {
  readonly suspendLan: () => Promise<void>;
  readonly restartSync: (reason: string) => Promise<void>;
  readonly refreshDevices: () => Promise<void>;
  readonly deviceName: () => string;
  /** After a group key was adopted: re-key blobs ("pairing"), then broadcast the key change. */
  readonly groupKeyAdopted: () => Promise<void>;
}

export interface PairingManager {
  subscribe(listener: (state: unknown) => void): () => void;
  start(): Promise<unknown>;
  join(code: string, options?: unknown): Promise<unknown>;
  cancel(): void;
}

export const waitingPairing = (): PairingManager => ({
  subscribe: () => () => undefined,
  start: () => notYet('Pairing'),
  join: () => notYet('Pairing'),
  cancel: () => undefined,
});

export const waitingBackup = (): BackupManager => ({
  exportToFile: () => notYet('Backup'),
  backupTo: () => notYet('Backup'),
  listBackups: () => notYet('Backup'),
  restoreFromCloudBackup: () => notYet('Backup'),
  deleteCloudBackup: () => notYet('Backup'),
  openImport: () => notYet('Backup'),
  discardImport: async () => undefined,
  import: () => notYet('Backup'),
});

// ---------------------------------------------------------------------------------------------
// Paste stack

export interface PasteStackHooks {
  readonly storage: () => Promise<Storage>;
  readonly loadedItems: () => readonly ClipItem[];
  readonly itemsFor: (ids: readonly string[]) => Promise<ClipItem[]>;
  /** Emits `vondo://stack`. */
  readonly broadcast: () => void;
  readonly nowIso: () => string;
}

export interface StackStep {
  readonly clipId: string;
  readonly transformId?: string;
}

/** A finished run of the paste stack, as the history keeps it. */
export interface StackRun {
  readonly id: string;
  /** ISO-8601 UTC. */
  readonly completedAt: string;
  readonly steps: readonly StackStep[];
}

/** The paste stack's queue, session and history (paste-stack-model.ts). */
export interface PasteStackModel {
  /** Reads the queue from storage and rebuilds. */
  load(): Promise<void>;
  /**
   * Rebuilds the queue's items from the window's list; `changed` names the clips that changed (null:
   * any may have), whose items fetched from the library are read again.
   */
  project(items: readonly ClipItem[], changed?: readonly string[] | null): void;
  subscribe(listener: () => void): () => void;
  getSnapshot(): readonly ClipItem[];
  getIdsSnapshot(): readonly string[];
  /** Replaces the whole queue. */
  replace(ids: readonly string[]): Promise<void>;
  add(ids: readonly string[]): Promise<void>;
  moveItem(id: string, delta: number): Promise<void>;
  /** Moves the id in front of `beforeId`, or to the end when that is absent or not queued. */
  reorder(id: string, beforeId?: string | null): Promise<void>;
  remove(id: string): Promise<void>;
  removeMany(ids: readonly string[]): Promise<void>;
  clear(): Promise<void>;
  getSession(): Promise<StackSession | undefined>;
  saveSession(session: StackSession): Promise<void>;
  setTransform(id: string, transformId: string | null | undefined): Promise<void>;
  getHistory(): Promise<readonly StackRun[]>;
  recordRun(session: StackSession): Promise<void>;
  runAgain(run: StackRun): Promise<void>;
}

/** The factories of the members; the repository calls each once, with its hooks. */
export interface LibraryMembers {
  readonly sync: SyncServices;
  readonly aiJobs: (hooks: AiJobHooks) => AiJobQueue;
  readonly semanticIndex: (hooks: { readonly storage: () => Promise<Storage>; readonly settings: () => SettingsDocument }) => SemanticIndexManager;
  readonly pairing: (hooks: PairingHooks) => PairingManager;
  readonly backup: (hooks: BackupHooks) => BackupManager;
  readonly pasteStack: (hooks: PasteStackHooks) => PasteStackModel;
}

/** The members' stand-ins; the paste-stack model has no stand-in (the repository builds the real one). */
export const waitingMembers: Omit<LibraryMembers, 'pasteStack'> = {
  sync: waitingSync,
  aiJobs: () => waitingAiJobs(),
  semanticIndex: () => waitingSemanticIndex(),
  pairing: () => waitingPairing(),
  backup: () => waitingBackup(),
};

// ---------------------------------------------------------------------------------------------
// Library work in other modules

/** Trash, retention and the one-time repairs. Each step throws on failure; the repository logs it. */
export interface LibraryMaintenance {
  pruneHistory(): Promise<void>;
  /** Purges clips trashed 720 hours ago or earlier; answers their number (logs its own failure). */
  sweepExpiredTrash(): Promise<number>;
  clearAutoSnippets(): Promise<void>;
  retypeMisreadCode(): Promise<void>;
  restoreLostContent(): Promise<void>;
  refetchLostBodies(): Promise<void>;
  resendProvenBodies(): Promise<void>;
  /** Keeps a conflict backup of the local version of a clip ("from " and the device, when known). */
  keepConflictBackup(local: ClipRecord, localText: string, operation?: string): Promise<void>;
}

export const waitingMaintenance: LibraryMaintenance = {
  pruneHistory: async () => undefined,
  sweepExpiredTrash: async () => 0,
  clearAutoSnippets: async () => undefined,
  retypeMisreadCode: async () => undefined,
  restoreLostContent: async () => undefined,
  refetchLostBodies: async () => undefined,
  resendProvenBodies: async () => undefined,
  keepConflictBackup: async () => undefined,
};

export const waitingPictures: LibraryPictures = {
  nearDuplicateCounts: () => new Map(),
  prewarmThumbnails: () => undefined,
  dropThumbnailCaches: () => undefined,
  thumbnail: async () => null,
  cachedThumbnail: () => null,
  imageBytes: async () => null,
  imageDataUrl: async () => null,
  clipboardImageDataUrl: async () => null,
  blobImageUrl: async () => null,
  releaseImageCaches: () => undefined,
  imageFailureReason: async () => null,
  storeLinkImage: () => notYet('Storing pictures'),
  pixelHashOf: async () => null,
  pictureFingerprintOf: async () => null,
  withPixelHashCache: (run) => run(),
};

export const waitingEnrichment: LibraryEnrichment = {
  enrichClip: async () => undefined,
  enrichPending: async () => undefined,
  migrateInlineLinkPictures: async () => 0,
  refreshLinkPreview: () => notYet('Link previews'),
  removeLinkPreview: () => notYet('Link previews'),
  blockPreviewDomain: () => notYet('Link previews'),
  unblockPreviewDomain: () => notYet('Link previews'),
};

/** Until capture ingestion is handed in, payloads are dropped and explicit saves are refused. */
export const waitingCapture: CaptureIngestion = {
  enqueuePayload: async () => undefined,
  runHudAction: async () => undefined,
  payloadSummary: () => ({}),
  capture: () => notYet('Saving pictures'),
  finishBeforeQuit: async () => undefined,
};

export const waitingDedupe: DuplicatePass = { dedupeLibrary: async () => undefined };

/** The demo library of a plain browser (`demoLibrary` in demo.ts). */
export interface DemoLibrary {
  seed(): Promise<void>;
}
