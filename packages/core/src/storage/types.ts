// The storage interface every window uses to reach the library, split into its roles (clips,
// collections, devices, documents, sync bookkeeping, derived data), and the shapes they read and write.
// `SqlStorage` (desktop shell) and `MemoryStorage` (plain browser) implement each role in a file of its
// own; a module that needs storage names the roles it uses. Optional members exist only on
// `SqlStorage`; callers test for them and fall back.

import type { BlobRef, ClipRecord, CollectionRecord, DeviceRecord, Envelope, OutboxEntry } from '../records/types.ts';
import type { SyncBatchBookkeeping, SyncHole, SyncRecordRef, SyncVersion, VersionVector } from './sync-statements.ts';
import type { ClipThumbnails } from '../blobs/library-blobs.ts';
import type { GroupKey } from './seams.ts';

export const REVISION_REFUSED = 'Only contested snippet safety values may be stored.';
/** AI feedback entries kept. */
export const AI_FEEDBACK_KEEP = 500;

/** Which clips a list answers. Without flags: live clips (not trashed, not expired). */
export interface ClipFilter {
  readonly includeDeleted?: boolean;
  /** Trashed clips only. */
  readonly deletedOnly?: boolean;
  readonly includeExpired?: boolean;
  /** Clip types; an empty list does not restrict. */
  readonly types?: readonly string[];
  /** True: pinned clips only. */
  readonly pinned?: boolean;
  /** `createdAt` at or after this ISO time. */
  readonly after?: string;
  /** `createdAt` before this ISO time. */
  readonly before?: string;
  readonly collectionId?: string;
  /** Keyset paging: clips with a greater id, in id order. */
  readonly afterId?: string;
  /** Only clips whose content lives in a blob. */
  readonly blobsOnly?: boolean;
  /**
   * Leaves out clips whose enrichment is plainly not due: a record that is not a link's, or a link's with
   * a preview, or one written after this ISO time. A narrowing for a pass over the pending clips, which
   * decides for each clip it gets; a storage may ignore it.
   */
  readonly enrichmentWrittenAfter?: string;
  readonly limit?: number;
  readonly offset?: number;
}

export interface SyncClipIdFilter {
  readonly includeDeleted?: boolean;
  readonly includeExpired?: boolean;
  /** Only clips with a blob. */
  readonly blobsOnly?: boolean;
  /** Only clips whose blob has this id. */
  readonly blobId?: string;
}

/** A position in the trash order: the deletion time and id of the last clip of the previous page. */
export interface TrashCursor {
  readonly deletedAt: string;
  readonly id: string;
}

/** A page of the trash: at most `limit` clips after `after` (from the newest deletion without it). */
export interface TrashPageRequest {
  readonly after?: TrashCursor;
  readonly limit: number;
  /** Only the trashed clips whose title and preview, joined by a space, hold this text (ignoring case). */
  readonly query?: string;
}

/** The text a trash search looks for, in the form both storages compare: trimmed, lower case. */
export function trashNeedle(query: string | undefined): string {
  return (query ?? '').trim().toLowerCase();
}

/** Whether a trashed clip's title and preview, joined by a space, hold the needle (any clip for ''). */
export function trashMatches(clip: { readonly title: string; readonly preview: string }, needle: string): boolean {
  return needle === '' || `${clip.title} ${clip.preview}`.toLowerCase().includes(needle);
}

/** Which enrichments a list answers. */
export interface EnrichmentFilter {
  readonly inlinePictures?: boolean;
  /** Only those whose link preview refers to a stored picture (its image or its favicon). */
  readonly linkPictures?: boolean;
}

/** A clip without its content: what lists need. */
export type ClipSummary = Omit<ClipRecord, 'content' | 'html'>;

/** The plaintext form sync carries: `text` and `htmlText` in place of the sealed fields. */
export type PlainClip = ClipSummary & { readonly text: string; readonly htmlText?: string };

/** A page's preview of a link clip, as stored with its enrichment. */
export interface LinkPreviewRecord {
  readonly url?: string;
  readonly title?: string;
  readonly description?: string;
  readonly siteName?: string;
  readonly imageUrl?: string;
  readonly image?: BlobRef;
  readonly favicon?: BlobRef;
  readonly [key: string]: unknown;
}

/** What the AI jobs learned about one clip. */
export interface ClipEnrichment {
  readonly clipId: string;
  readonly ocrText?: string;
  readonly ocrConfidence?: number;
  readonly ocrScript?: string;
  readonly translatedText?: string;
  readonly sourceLanguage?: string;
  readonly targetLanguage?: string;
  readonly labels?: readonly string[];
  readonly classificationConfidence?: number;
  readonly suggestedType?: string;
  readonly suggestedTypeConfidence?: number;
  readonly intent?: string;
  readonly link?: LinkPreviewRecord;
  readonly model: string;
  readonly updatedAt: string;
}

/** A clip's two stored thumbnails. */
export type { ClipThumbnails };

/** A kept earlier state of a clip: only contested snippet safety values ("conflict") are kept. */
export interface ClipRevision {
  readonly id: string;
  readonly clipId: string;
  readonly title: string;
  readonly content: Envelope;
  readonly bytes: number;
  readonly reason: string;
  readonly operation?: string;
  readonly model?: string;
  readonly createdAt: string;
}

/** One change handed to sync: a clip or collection body, or another kind (a purge, ...). */
export type OutboxBody = OutboxEntry | { readonly kind: string; readonly [key: string]: unknown };

/** An outbox row. */
export interface QueuedChange {
  readonly seq: number;
  readonly body: OutboxBody;
}

/** A received range, written in one transaction. */
export interface SyncBatch extends SyncBatchBookkeeping {
  readonly clips: readonly PlainClip[];
  readonly collections: readonly CollectionRecord[];
}

export interface StorageUsage {
  readonly totalBytes: number;
  readonly byType: Readonly<Record<string, { readonly clips: number; readonly bytes: number }>>;
}

/** A clip row that does not decode, remembered from its first detection until it decodes again. */
export interface InvalidClipRow {
  readonly id: string;
  readonly columns: readonly string[];
  readonly detectedAt: string;
}

/** Rows of derived data removed by `garbageCollectDerived`. */
export interface DerivedCleanup {
  readonly enrichment: number;
  readonly search: number;
  readonly embeddings: number;
}

/** One AI feedback entry; the newest 500 are kept, one per clip and kind. */
export interface AiFeedbackEntry {
  readonly clipId: string;
  readonly kind: string;
  readonly [key: string]: unknown;
}

export type PurgeMode = 'synced' | 'local';

export interface PruneOptions {
  readonly maxAgeMs?: number;
  /** ISO time; the current time when absent. */
  readonly now?: string;
}

/** A document of search, as the keyword scorer reads it. */
export interface SearchDocument {
  readonly id: string;
  readonly title: string;
  readonly preview: string;
  readonly type: string;
  readonly pinned: boolean;
  readonly collectionIds: readonly string[];
  readonly collectionNames: readonly string[];
  readonly body?: string;
  readonly ocrText?: string;
  readonly topics?: readonly string[];
  readonly searchText: string;
  readonly aiText?: string;
  readonly sourceApp?: string;
  readonly deviceName?: string;
  readonly createdAt: string;
}

export interface SearchOptions {
  readonly types?: readonly string[];
  readonly collectionId?: string;
  readonly pinned?: boolean;
  readonly limit?: number;
  readonly [key: string]: unknown;
}

export interface SearchResult {
  readonly id: string;
  readonly score: number;
  readonly highlights: readonly unknown[];
  readonly evidence: readonly unknown[];
  readonly [key: string]: unknown;
}

/** Why a stored vector index no longer fits: the embedding model or the index layout changed. */
export interface SemanticIndexMismatch {
  readonly reason: 'model-version' | 'index-version';
  readonly from: string;
  readonly to: string;
}

export interface SemanticIndexStatus {
  readonly available: boolean;
  /** Indexable clips that have a vector; 0 while the index is stale. */
  readonly indexed: number;
  /** Live, non-sensitive clips. */
  readonly indexable: number;
  readonly modelVersion?: string | null;
  readonly expectedModelVersion?: string | null;
  readonly indexVersion?: number | null;
  readonly expectedIndexVersion?: number;
  readonly mismatch?: SemanticIndexMismatch | null;
  readonly versionMismatch?: boolean;
  readonly bytes?: number;
  readonly failure?: string | null;
}

export interface BackfillOptions {
  /** Called after each clip with the clips done and the clips to do. */
  readonly onProgress?: (done: number, total: number) => void;
  readonly signal?: { readonly aborted: boolean };
  readonly batchSize?: number;
  /** Asked after each batch; false stops the backfill as cancelled. */
  readonly shouldContinue?: () => boolean | Promise<boolean>;
}

/** Settings document as stored: a plain JSON object. */
export type StoredSettings = Readonly<Record<string, unknown>>;

/** A clip read for a list (`getHeldClips`); `fullChars`, its length in code points, is set when its text came cut. */
export interface HeldClip {
  readonly record: ClipRecord;
  readonly fullChars?: number;
}

/** Clips, their kept revisions and the queries over them. */
export interface ClipStore {
  upsertClip(record: ClipRecord): Promise<void>;
  upsertClips(records: readonly ClipRecord[]): Promise<void>;
  /** `contentBytes`: the UTF-8 bytes of the record's text when the caller holds them (a long capture). */
  commitCapture(record: ClipRecord, outboxBodies: readonly OutboxBody[], contentBytes?: Uint8Array): Promise<void>;
  commitClipMutations(records: readonly ClipRecord[], outboxBodies: readonly OutboxBody[]): Promise<void>;
  getClip(id: string): Promise<ClipRecord | null>;
  getClips(ids: readonly string[]): Promise<ClipRecord[]>;
  /**
   * The clips as a list holds them: a text longer than `heldChars` characters (code points, as SQLite
   * counts them) comes cut to them (its
   * rich text left out) with `fullChars` its whole length, so a long text is not read whole to be
   * dropped. Only for building list items: such a record is never written, pasted or kept.
   */
  getHeldClips?(ids: readonly string[], heldChars: number): Promise<HeldClip[]>;
  /** Plaintext records in the order of the ids given; missing ones skipped. */
  getClipRecords(ids: readonly string[]): Promise<PlainClip[]>;
  listClips(filter?: ClipFilter): Promise<ClipRecord[]>;
  listClipSummaries(filter?: ClipFilter): Promise<ClipSummary[]>;
  findByHash(hash: string): Promise<ClipRecord | null>;
  findByHashes(hashes: readonly string[]): Promise<ClipRecord[]>;
  listTrashedBefore(isoTime: string): Promise<string[]>;
  /** Deletes for good and records the purges. */
  deleteClips(ids: readonly string[]): Promise<void>;
  /** Trashed clips that have not expired, newest deletion first (equal times: greater id first). */
  listTrashPage(page: TrashPageRequest): Promise<ClipSummary[]>;
  /**
   * Deletes every trashed clip for good, with its derived rows, and records the purges, all in one
   * transaction; answers how many went.
   */
  purgeTrash(): Promise<number>;
  /** Deletes expired clips and, with `maxAgeMs`, older untrashed unpinned ones; answers the count. */
  prune(options?: PruneOptions): Promise<number>;

  clipsWithBlobId?(blobId: string): Promise<ClipRecord[]>;
  /** The blob id of every clip, trashed and expired ones included, each once. */
  referencedBlobIds?(): Promise<string[]>;
  liveClipTypes?(): Promise<string[]>;
  snippetMarkedClips?(): Promise<ClipRecord[]>;
  duplicateContentHashes?(): Promise<string[]>;
  storageUsage?(): Promise<StorageUsage>;
  countOutsideRetention?(maxAgeMs: number, now?: string): Promise<number>;
  listInvalidClipRecords?(): Promise<InvalidClipRow[]>;
  exportInvalidClipRow?(id: string): Promise<Readonly<Record<string, unknown>> | null>;

  // Revisions
  listClipRevisions(clipId: string): Promise<ClipRevision[]>;
  saveClipRevision(revision: ClipRevision): Promise<void>;
  deleteClipRevisions(clipId: string): Promise<void>;
}

/** Collections. */
export interface CollectionStore {
  upsertCollection(collection: CollectionRecord): Promise<void>;
  commitCollectionMutation(collection: CollectionRecord, outboxBodies: readonly OutboxBody[]): Promise<void>;
  getCollection(id: string): Promise<CollectionRecord | null>;
  /** Not deleted, by `order`. */
  listCollections(): Promise<CollectionRecord[]>;
}

/** The user's devices. */
export interface DeviceStore {
  listDevices(): Promise<DeviceRecord[]>;
  upsertDevice(device: DeviceRecord): Promise<void>;
}

/** The settings document and the other key-value documents. */
export interface DocumentStore {
  getSettings(): Promise<StoredSettings | null>;
  saveSettings(document: StoredSettings): Promise<void>;
  /**
   * Writes `changes` into the stored document in one step, every other stored key kept (a
   * near-simultaneous change from another window survives); keys of `base` that the stored document
   * lacks are written too. Answers the stored document afterwards.
   */
  mergeSettings(changes: StoredSettings, base?: StoredSettings): Promise<StoredSettings>;
  getPasteStack(): Promise<unknown[]>;
  savePasteStack(stack: readonly unknown[]): Promise<void>;
  getPasteStackSession(): Promise<unknown>;
  savePasteStackSession(session: unknown): Promise<void>;
  getPasteStackHistory(): Promise<unknown[]>;
  savePasteStackHistory(history: readonly unknown[]): Promise<void>;
  listAiFeedback(): Promise<AiFeedbackEntry[]>;
  saveAiFeedback(entry: AiFeedbackEntry): Promise<void>;
  loadImagePixelHashes?(): Promise<Record<string, unknown>>;
  saveImagePixelHashes?(hashes: Readonly<Record<string, unknown>>): Promise<void>;
}

/** The outbox, purge records and the version bookkeeping of sync. */
export interface SyncStore {
  // Outbox
  enqueueOutbox(body: OutboxBody): Promise<QueuedChange>;
  enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void>;
  discardOutbox(): Promise<void>;
  pendingClipIds(): Promise<string[]>;
  trimOutbox?(): Promise<void>;

  // Purges
  recordPurged(ids: readonly string[], at?: number, mode?: PurgeMode): Promise<void>;
  isPurged(id: string): Promise<boolean>;
  purgedAmong(ids: readonly string[]): Promise<string[]>;

  // Versions
  listSyncClipIds?(filter?: SyncClipIdFilter): Promise<string[]>;
  ensureSyncOrigin(origin: string): Promise<void>;
  syncSeededThrough(): Promise<number>;
  syncVector(): Promise<Record<string, number>>;
  rewindSyncVector(): Promise<void>;
  listSyncVersions(origin: string, after: number, through: number, limit: number): Promise<SyncVersion[]>;
  getSyncVersions(records: readonly SyncRecordRef[]): Promise<SyncVersion[]>;
  addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, triedBy?: string): Promise<void>;
  listSyncHoles(peer: string, limit: number, expiredBefore: number): Promise<SyncHole[]>;
  answerSyncHoles(
    origin: string,
    after: number,
    through: number,
    stillMissing: readonly number[],
    peer: string,
  ): Promise<void>;
  markSyncDelivered(origin: string, seq: number, peer: string): Promise<void>;
  recordPeerVector(peer: string, vector: VersionVector): Promise<void>;
  /** Answers the number of versions removed. */
  compactSyncVersions(knownPeers: readonly string[], removedPeers: readonly string[]): Promise<number>;
  syncPeerBacklog(): Promise<Record<string, number>>;
  maxLamportCounter(): Promise<number>;
  commitSyncBatch(batch: SyncBatch): Promise<void>;
}

/** What is derived from clips: AI enrichments, thumbnails, and the search index with its vectors. */
export interface DerivedStore {
  // Enrichment
  getClipAiEnrichment(clipId: string): Promise<ClipEnrichment | null>;
  saveClipAiEnrichment(enrichment: ClipEnrichment): Promise<void>;
  deleteClipAiEnrichment(clipId: string): Promise<void>;
  getClipAiEnrichments?(ids: readonly string[]): Promise<ClipEnrichment[]>;
  /**
   * Every enrichment; with `inlinePictures`, only those whose link preview still holds a picture inline,
   * with `linkPictures`, only those whose link preview refers to a stored picture.
   */
  listClipAiEnrichments?(filter?: EnrichmentFilter): Promise<ClipEnrichment[]>;

  // Thumbnails
  getClipThumbnails(clipId: string): Promise<ClipThumbnails | null>;
  getClipThumbnailsMany(clipIds: readonly string[]): Promise<ClipThumbnails[]>;
  saveClipThumbnails(entry: ClipThumbnails): Promise<void>;
  listClipThumbnails?(): Promise<ClipThumbnails[]>;
  deleteClipThumbnails?(clipId: string): Promise<void>;

  // Search index
  searchClips(text: string, options?: SearchOptions): Promise<SearchResult[]>;
  /** Keyword search alone. */
  searchFts?(text: string, options?: SearchOptions): Promise<SearchResult[]>;
  invalidateSemanticIndex(): Promise<void>;
  semanticIndexStatus?(): Promise<SemanticIndexStatus>;
  backfillEmbeddings?(options?: BackfillOptions): Promise<SemanticIndexStatus>;
  recordIndexFailure?(code: string): Promise<void>;
  rebuildSearchIndex?(): Promise<void>;
  setEmbeddingsEnabled?(enabled: boolean): void;

  garbageCollectDerived(): Promise<DerivedCleanup>;
}

/**
 * The storage interface: every role, and the connection they share. Every operation is asynchronous.
 */
export interface Storage extends ClipStore, CollectionStore, DeviceStore, DocumentStore, SyncStore, DerivedStore {
  /** Opens the connection; maintenance where enabled. */
  init(): Promise<void>;
  /** The group key clip content is sealed and opened under. */
  setActiveGroupKey(key: GroupKey | null): void;
  /** Drops queued index work and stops the backfill (the window's repository is closing). */
  close?(): void;
}

/** The roles of a storage, by name: how `SqlStorage` and `MemoryStorage` are assembled. */
export interface StorageRoles {
  readonly clips: ClipStore;
  readonly collections: CollectionStore;
  readonly devices: DeviceStore;
  readonly documents: DocumentStore;
  readonly sync: SyncStore;
  readonly derived: DerivedStore;
}
