// `MemoryStorage`: the storage interface in memory, for pages outside the desktop shell. Nothing is
// persisted. It keeps the record semantics of `SqlStorage` and does in memory the sync bookkeeping
// that the database does with its tables and the outbox trigger, so sync behaves the same on both.

import type { ClipRecord, CollectionRecord, DeviceRecord } from '../records/types.ts';
import type { SyncHole, SyncKind, SyncRecordRef, SyncVersion, VersionVector } from '../sync/statements.ts';
import { compareListed, isExpired, isLive, plainKeywordScorer, searchDocumentOf } from './clip-rules.ts';
import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import { envelopeCodec } from './seams.ts';
import type { EnvelopeCodec, GroupKey } from './seams.ts';
import { distinct } from '../database/sql.ts';
import { AI_FEEDBACK_KEEP, REVISION_REFUSED } from './types.ts';
import type {
  AiFeedbackEntry,
  ClipEnrichment,
  ClipFilter,
  ClipRevision,
  ClipSummary,
  ClipThumbnails,
  DerivedCleanup,
  OutboxBody,
  PlainClip,
  PruneOptions,
  PurgeMode,
  QueuedChange,
  SearchOptions,
  SearchResult,
  Storage,
  StoredSettings,
  SyncBatch,
} from './types.ts';

export const MEMORY_NEEDS_KEY = 'MemoryStorage needs setActiveGroupKey before handling clip records';

export interface MemoryStorageOptions {
  /** Seals and opens clip text for the plaintext operations; the key module's by default. */
  readonly codec?: EnvelopeCodec;
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly now?: () => Date;
}

interface OwnOrigin {
  origin: string;
  seq: number;
  delivered: number;
  seeded: number;
}

interface Hole {
  readonly origin: string;
  readonly seq: number;
  readonly createdAt: number;
  readonly tried: Set<string>;
}

const recordKey = (kind: string, id: string): string => `${kind}:${id}`;

function splitKey(key: string): { kind: SyncKind; id: string } {
  const colon = key.indexOf(':');
  return { kind: key.slice(0, colon) as SyncKind, id: key.slice(colon + 1) };
}

function withoutContent(clip: ClipRecord): ClipSummary {
  const { content: _content, html: _html, ...summary } = clip;
  return summary;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** JSON merge patch (RFC 7396), as the database's `json_patch` applies it. */
function mergePatch(target: unknown, patch: unknown): unknown {
  if (!isPlainObject(patch)) return patch;
  const result: Record<string, unknown> = isPlainObject(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete result[key];
    else result[key] = mergePatch(result[key], value);
  }
  return result;
}

const copy = <T>(value: T): T => (value === undefined ? value : structuredClone(value));

export class MemoryStorage implements Storage {
  readonly #codec: EnvelopeCodec;
  readonly #searchWords: ClipSearchWords;
  readonly #scorer: KeywordScorer;
  readonly #now: () => Date;

  readonly #clips = new Map<string, ClipRecord>();
  readonly #revisions = new Map<string, ClipRevision[]>();
  readonly #collections = new Map<string, CollectionRecord>();
  readonly #devices = new Map<string, DeviceRecord>();
  #settings: StoredSettings | null = null;
  readonly #purges = new Map<string, number>();
  #changes: QueuedChange[] = [];
  #changeCounter = 0;
  #pasteStack: unknown[] = [];
  #pasteStackSession: unknown = null;
  #pasteStackHistory: unknown[] = [];
  #aiFeedback: AiFeedbackEntry[] = [];
  readonly #thumbnails = new Map<string, ClipThumbnails>();
  #groupKey: GroupKey | null = null;

  #origin: OwnOrigin | null = null;
  readonly #vector = new Map<string, number>();
  readonly #delivered = new Map<string, { origin: string; seq: number }>();
  readonly #versions = new Map<string, Map<string, number>>();
  readonly #peerVectors = new Map<string, Record<string, number>>();
  readonly #holes = new Map<string, Hole>();

  constructor(options: MemoryStorageOptions = {}) {
    this.#codec = options.codec ?? envelopeCodec;
    this.#searchWords = options.searchWords ?? (() => '');
    this.#scorer = options.scorer ?? plainKeywordScorer;
    this.#now = options.now ?? (() => new Date());
  }

  async init(): Promise<void> {}

  setActiveGroupKey(key: GroupKey | null): void {
    this.#groupKey = key;
  }

  #key(): GroupKey {
    if (this.#groupKey === null) throw new Error(MEMORY_NEEDS_KEY);
    return this.#groupKey;
  }

  // -------------------------------------------------------------------------------------------
  // Changes and stamping

  /** Appends a change; a clip or collection change gets the next own seq, as the outbox trigger does. */
  #append(body: OutboxBody): QueuedChange {
    this.#changeCounter += 1;
    const change: QueuedChange = { seq: this.#changeCounter, body };
    this.#changes.push(change);
    if (this.#origin !== null && (body.kind === 'clip' || body.kind === 'collection')) {
      const record = (body as { clip?: { id?: unknown }; collection?: { id?: unknown } });
      const id = record.clip?.id ?? record.collection?.id;
      if (typeof id === 'string') {
        this.#origin.seq += 1;
        this.#setVersion(recordKey(body.kind, id), this.#origin.origin, this.#origin.seq);
        this.#vector.set(this.#origin.origin, this.#origin.seq);
      }
    }
    return change;
  }

  #setVersion(key: string, origin: string, seq: number): void {
    let versions = this.#versions.get(key);
    if (versions === undefined) {
      versions = new Map();
      this.#versions.set(key, versions);
    }
    versions.set(origin, seq);
  }

  /** A copy of the change list. */
  pendingChanges(): QueuedChange[] {
    return [...this.#changes];
  }

  // -------------------------------------------------------------------------------------------
  // Clips

  async upsertClip(record: ClipRecord): Promise<void> {
    this.#clips.set(record.id, record);
  }

  async upsertClips(records: readonly ClipRecord[]): Promise<void> {
    for (const record of records) this.#clips.set(record.id, record);
  }

  async commitCapture(record: ClipRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    this.#clips.set(record.id, record);
    for (const body of outboxBodies) this.#append(body);
  }

  async commitClipMutations(records: readonly ClipRecord[], outboxBodies: readonly OutboxBody[]): Promise<void> {
    for (const record of records) this.#clips.set(record.id, record);
    for (const body of outboxBodies) this.#append(body);
  }

  async getClip(id: string): Promise<ClipRecord | null> {
    return this.#clips.get(id) ?? null;
  }

  async getClips(ids: readonly string[]): Promise<ClipRecord[]> {
    return distinct(ids).flatMap((id) => this.#clips.get(id) ?? []);
  }

  async getClipRecords(ids: readonly string[]): Promise<PlainClip[]> {
    const key = this.#key();
    const records: PlainClip[] = [];
    for (const id of distinct(ids)) {
      const clip = this.#clips.get(id);
      if (clip === undefined) continue;
      const plain: Record<string, unknown> = { ...withoutContent(clip), text: this.#codec.openText(key, clip.content) };
      if (clip.html !== undefined) plain.htmlText = this.#codec.openText(key, clip.html);
      records.push(plain as unknown as PlainClip);
    }
    return records;
  }

  #filtered(filter: ClipFilter): ClipRecord[] {
    const now = this.#now();
    const types = filter.types !== undefined && filter.types.length > 0 ? new Set(filter.types) : undefined;
    const clips = [...this.#clips.values()].filter((clip) => {
      if (filter.deletedOnly) {
        if (clip.deletedAt === undefined) return false;
      } else if (!filter.includeDeleted && clip.deletedAt !== undefined) {
        return false;
      }
      if (!filter.includeExpired && isExpired(clip, now)) return false;
      if (types !== undefined && !types.has(clip.type)) return false;
      if (filter.pinned === true && !clip.pinned) return false;
      if (filter.after !== undefined && clip.createdAt < filter.after) return false;
      if (filter.before !== undefined && clip.createdAt >= filter.before) return false;
      if (filter.collectionId !== undefined && !clip.collectionIds.includes(filter.collectionId)) return false;
      return true;
    });
    if (filter.afterId !== undefined) {
      const afterId = filter.afterId;
      const page = clips.filter((clip) => clip.id > afterId).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      return filter.limit === undefined ? page : page.slice(0, filter.limit);
    }
    clips.sort(compareListed);
    const offset = filter.offset ?? 0;
    return filter.limit === undefined ? clips.slice(offset) : clips.slice(offset, offset + filter.limit);
  }

  async listClips(filter: ClipFilter = {}): Promise<ClipRecord[]> {
    return this.#filtered(filter);
  }

  async listClipSummaries(filter: ClipFilter = {}): Promise<ClipSummary[]> {
    return this.#filtered(filter).map(withoutContent);
  }

  async findByHash(hash: string): Promise<ClipRecord | null> {
    const now = this.#now();
    for (const clip of this.#clips.values()) if (clip.hash === hash && isLive(clip, now)) return clip;
    return null;
  }

  async findByHashes(hashes: readonly string[]): Promise<ClipRecord[]> {
    const wanted = new Set(hashes);
    const now = this.#now();
    return [...this.#clips.values()].filter((clip) => wanted.has(clip.hash) && isLive(clip, now));
  }

  async listTrashedBefore(isoTime: string): Promise<string[]> {
    return [...this.#clips.values()]
      .filter((clip) => clip.deletedAt !== undefined && clip.deletedAt <= isoTime)
      .map((clip) => clip.id);
  }

  #deleteClip(id: string): void {
    this.#clips.delete(id);
    this.#revisions.delete(id);
  }

  async deleteClips(ids: readonly string[]): Promise<void> {
    const unique = distinct(ids);
    if (unique.length === 0) return;
    for (const id of unique) this.#deleteClip(id);
    await this.recordPurged(unique);
  }

  async prune(options: PruneOptions = {}): Promise<number> {
    const now = options.now === undefined ? this.#now() : new Date(options.now);
    const oldest = options.maxAgeMs === undefined ? undefined : now.getTime() - options.maxAgeMs;
    const doomed = [...this.#clips.values()].filter((clip) => {
      if (isExpired(clip, now)) return true;
      return (
        oldest !== undefined && clip.deletedAt === undefined && !clip.pinned && Date.parse(clip.createdAt) < oldest
      );
    });
    for (const clip of doomed) this.#deleteClip(clip.id);
    return doomed.length;
  }

  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const names = new Map<string, string>();
    for (const collection of this.#collections.values()) {
      if (collection.deletedAt === undefined) names.set(collection.id, collection.name);
    }
    const clips = this.#filtered({
      ...(options.types ? { types: options.types } : {}),
      ...(options.collectionId ? { collectionId: options.collectionId } : {}),
      ...(options.pinned ? { pinned: true } : {}),
    });
    const documents = clips.map((clip) => searchDocumentOf(clip, this.#searchWords, names));
    return this.#scorer(documents, text.trim(), options);
  }

  // -------------------------------------------------------------------------------------------
  // Revisions, enrichment, thumbnails

  async listClipRevisions(clipId: string): Promise<ClipRevision[]> {
    return [...(this.#revisions.get(clipId) ?? [])];
  }

  async saveClipRevision(revision: ClipRevision): Promise<void> {
    if (revision.reason !== 'conflict') throw new Error(REVISION_REFUSED);
    this.#revisions.set(revision.clipId, [revision]);
  }

  async deleteClipRevisions(clipId: string): Promise<void> {
    this.#revisions.delete(clipId);
  }

  async getClipAiEnrichment(_clipId: string): Promise<ClipEnrichment | null> {
    return null;
  }

  async saveClipAiEnrichment(_enrichment: ClipEnrichment): Promise<void> {}

  async deleteClipAiEnrichment(_clipId: string): Promise<void> {}

  async invalidateSemanticIndex(): Promise<void> {}

  async getClipThumbnails(clipId: string): Promise<ClipThumbnails | null> {
    return this.#thumbnails.get(clipId) ?? null;
  }

  async getClipThumbnailsMany(clipIds: readonly string[]): Promise<ClipThumbnails[]> {
    return distinct(clipIds).flatMap((id) => this.#thumbnails.get(id) ?? []);
  }

  async saveClipThumbnails(entry: ClipThumbnails): Promise<void> {
    this.#thumbnails.set(entry.clipId, { clipId: entry.clipId, list: entry.list ?? null, card: entry.card ?? null });
  }

  // -------------------------------------------------------------------------------------------
  // Collections and devices

  async upsertCollection(collection: CollectionRecord): Promise<void> {
    this.#collections.set(collection.id, collection);
  }

  async commitCollectionMutation(collection: CollectionRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    this.#collections.set(collection.id, collection);
    for (const body of outboxBodies) this.#append(body);
  }

  async getCollection(id: string): Promise<CollectionRecord | null> {
    return this.#collections.get(id) ?? null;
  }

  async listCollections(): Promise<CollectionRecord[]> {
    return [...this.#collections.values()]
      .filter((collection) => collection.deletedAt === undefined)
      .sort((a, b) => a.order - b.order);
  }

  async listDevices(): Promise<DeviceRecord[]> {
    return [...this.#devices.values()];
  }

  async upsertDevice(device: DeviceRecord): Promise<void> {
    this.#devices.set(device.id, device);
  }

  // -------------------------------------------------------------------------------------------
  // Documents

  async getSettings(): Promise<StoredSettings | null> {
    return copy(this.#settings);
  }

  async saveSettings(document: StoredSettings): Promise<void> {
    this.#settings = copy(document);
  }

  /** The document becomes `update` applied to the current one; answers it. */
  async updateSettings(update: (current: StoredSettings | null) => StoredSettings): Promise<StoredSettings> {
    this.#settings = copy(update(copy(this.#settings)));
    return copy(this.#settings);
  }

  async mergeSettings(changes: StoredSettings, base: StoredSettings = {}): Promise<StoredSettings> {
    return this.updateSettings((current) => {
      const merged = mergePatch(copy(base), current ?? {}) as Record<string, unknown>;
      for (const [key, value] of Object.entries(changes)) if (value !== undefined) merged[key] = copy(value);
      return merged;
    });
  }

  async getPasteStack(): Promise<unknown[]> {
    return copy(this.#pasteStack);
  }

  async savePasteStack(stack: readonly unknown[]): Promise<void> {
    this.#pasteStack = copy([...stack]);
  }

  async getPasteStackSession(): Promise<unknown> {
    return copy(this.#pasteStackSession);
  }

  async savePasteStackSession(session: unknown): Promise<void> {
    this.#pasteStackSession = copy(session ?? null);
  }

  async getPasteStackHistory(): Promise<unknown[]> {
    return copy(this.#pasteStackHistory);
  }

  async savePasteStackHistory(history: readonly unknown[]): Promise<void> {
    this.#pasteStackHistory = copy([...history]);
  }

  async listAiFeedback(): Promise<AiFeedbackEntry[]> {
    return copy(this.#aiFeedback);
  }

  async saveAiFeedback(entry: AiFeedbackEntry): Promise<void> {
    const kept = this.#aiFeedback.filter((item) => item.clipId !== entry.clipId || item.kind !== entry.kind);
    this.#aiFeedback = [copy(entry), ...kept].slice(0, AI_FEEDBACK_KEEP);
  }

  // -------------------------------------------------------------------------------------------
  // Outbox and purges

  async enqueueOutbox(body: OutboxBody): Promise<QueuedChange> {
    return this.#append(body);
  }

  async enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void> {
    for (const body of bodies) this.#append(body);
  }

  async discardOutbox(): Promise<void> {
    this.#changes = [];
  }

  async pendingClipIds(): Promise<string[]> {
    if (this.#origin === null) return [];
    const { origin, delivered } = this.#origin;
    const pending: { id: string; seq: number }[] = [];
    for (const [key, versions] of this.#versions) {
      const { kind, id } = splitKey(key);
      const seq = versions.get(origin);
      if (kind === 'clip' && seq !== undefined && seq > delivered) pending.push({ id, seq });
    }
    return pending.sort((a, b) => a.seq - b.seq).map((entry) => entry.id);
  }

  async recordPurged(ids: readonly string[], at: number = this.#now().getTime(), mode: PurgeMode = 'synced'): Promise<void> {
    const unique = distinct(ids);
    for (const id of unique) if (!this.#purges.has(id)) this.#purges.set(id, Math.floor(at));
    if (mode === 'local' || this.#origin === null || unique.length === 0) return;
    const own = this.#origin;
    unique.forEach((id, i) => this.#setVersion(recordKey('purge', id), own.origin, own.seq + i + 1));
    own.seq += unique.length;
    this.#vector.set(own.origin, Math.max(this.#vector.get(own.origin) ?? 0, own.seq));
  }

  async isPurged(id: string): Promise<boolean> {
    return this.#purges.has(id);
  }

  async purgedAmong(ids: readonly string[]): Promise<string[]> {
    return distinct(ids).filter((id) => this.#purges.has(id));
  }

  // -------------------------------------------------------------------------------------------
  // Sync bookkeeping

  async ensureSyncOrigin(origin: string): Promise<void> {
    if (this.#origin?.origin === origin) return;
    if (this.#origin !== null) {
      this.#origin = { origin, seq: this.#vector.get(origin) ?? 0, delivered: 0, seeded: 0 };
      return;
    }
    // The same numbering as the database's set-up: collections by update time, then clips by
    // creation time, ties by id; versions that exist already are kept.
    const byTimeThenId = (a: [string, string], b: [string, string]): number =>
      a[0] === b[0] ? (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0) : a[0] < b[0] ? -1 : 1;
    const collections = [...this.#collections.values()].map((c): [string, string] => [c.updatedAt, c.id]).sort(byTimeThenId);
    const clips = [...this.#clips.values()].map((c): [string, string] => [c.createdAt, c.id]).sort(byTimeThenId);
    const order = [
      ...collections.map(([, id]) => recordKey('collection', id)),
      ...clips.map(([, id]) => recordKey('clip', id)),
    ];
    order.forEach((key, i) => {
      if (this.#versions.get(key)?.has(origin) !== true) this.#setVersion(key, origin, i + 1);
    });
    let seq = 0;
    for (const versions of this.#versions.values()) if (versions.has(origin)) seq += 1;
    this.#origin = { origin, seq, delivered: seq, seeded: seq };
    if (seq > 0) this.#vector.set(origin, Math.max(this.#vector.get(origin) ?? 0, seq));
  }

  async syncSeededThrough(): Promise<number> {
    return this.#origin?.seeded ?? 0;
  }

  async syncVector(): Promise<Record<string, number>> {
    return Object.fromEntries(this.#vector);
  }

  async rewindSyncVector(): Promise<void> {
    for (const origin of [...this.#vector.keys()]) if (origin !== this.#origin?.origin) this.#vector.delete(origin);
  }

  async listSyncVersions(origin: string, after: number, through: number, limit: number): Promise<SyncVersion[]> {
    const found: SyncVersion[] = [];
    for (const [key, versions] of this.#versions) {
      const seq = versions.get(origin);
      if (seq !== undefined && seq > after && seq <= through) found.push({ ...splitKey(key), origin, seq });
    }
    return found.sort((a, b) => a.seq - b.seq).slice(0, limit);
  }

  async getSyncVersions(records: readonly SyncRecordRef[]): Promise<SyncVersion[]> {
    const found: SyncVersion[] = [];
    const keys = distinct(records.map((record) => recordKey(record.kind, record.id)));
    for (const key of keys) {
      for (const [origin, seq] of this.#versions.get(key) ?? []) found.push({ ...splitKey(key), origin, seq });
    }
    return found;
  }

  async addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, triedBy?: string): Promise<void> {
    for (const seq of distinct(seqs)) {
      const key = `${origin} ${seq}`;
      if (!this.#holes.has(key)) {
        this.#holes.set(key, { origin, seq, createdAt, tried: new Set(triedBy ? [triedBy] : []) });
      }
    }
  }

  async listSyncHoles(peer: string, limit: number, expiredBefore: number): Promise<SyncHole[]> {
    for (const [key, hole] of [...this.#holes]) if (hole.createdAt < expiredBefore) this.#holes.delete(key);
    return [...this.#holes.values()]
      .filter((hole) => !hole.tried.has(peer))
      .sort((a, b) => (a.origin === b.origin ? a.seq - b.seq : a.origin < b.origin ? -1 : 1))
      .slice(0, limit)
      .map(({ origin, seq }) => ({ origin, seq }));
  }

  async answerSyncHoles(
    origin: string,
    after: number,
    through: number,
    stillMissing: readonly number[],
    peer: string,
  ): Promise<void> {
    const missing = new Set(stillMissing);
    for (const [key, hole] of [...this.#holes]) {
      if (hole.origin !== origin || hole.seq <= after || hole.seq > through) continue;
      if (missing.has(hole.seq)) hole.tried.add(peer);
      else this.#holes.delete(key);
    }
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    if (this.#origin === null || this.#origin.origin !== origin) return;
    this.#origin.delivered = Math.max(this.#origin.delivered, seq);
    const old = this.#delivered.get(peer);
    const kept = old !== undefined && old.origin === origin ? Math.max(old.seq, seq) : seq;
    this.#delivered.set(peer, { origin, seq: kept });
  }

  async recordPeerVector(peer: string, vector: VersionVector): Promise<void> {
    this.#peerVectors.set(peer, { ...vector });
  }

  async compactSyncVersions(knownPeers: readonly string[], removedPeers: readonly string[]): Promise<number> {
    const removed = new Set(removedPeers);
    for (const peer of removed) this.#peerVectors.delete(peer);
    const peers = new Set(knownPeers.filter((peer) => !removed.has(peer)));
    for (const peer of this.#peerVectors.keys()) peers.add(peer);
    if (peers.size === 0) return 0;
    const covered = (origin: string): number => {
      let least = Infinity;
      for (const peer of peers) least = Math.min(least, this.#peerVectors.get(peer)?.[origin] ?? 0);
      return least;
    };
    let count = 0;
    for (const [key, versions] of [...this.#versions]) {
      if (this.#isLiveRecord(key)) continue;
      if (![...versions].every(([origin, seq]) => seq <= covered(origin))) continue;
      count += versions.size;
      this.#versions.delete(key);
    }
    return count;
  }

  /** A clip or collection whose row exists and is not deleted (expiry does not count here). */
  #isLiveRecord(key: string): boolean {
    const { kind, id } = splitKey(key);
    const record = kind === 'clip' ? this.#clips.get(id) : kind === 'collection' ? this.#collections.get(id) : undefined;
    return record !== undefined && record.deletedAt === undefined;
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const backlog: Record<string, number> = {};
    if (this.#origin === null) return backlog;
    const own = this.#origin.origin;
    for (const [peer, delivered] of this.#delivered) {
      if (delivered.origin !== own) continue;
      let count = 0;
      for (const [key, versions] of this.#versions) {
        const seq = versions.get(own);
        if (key.startsWith('clip:') && seq !== undefined && seq > delivered.seq) count += 1;
      }
      backlog[peer] = count;
    }
    return backlog;
  }

  async maxLamportCounter(): Promise<number> {
    let highest = 0;
    for (const clip of this.#clips.values()) {
      highest = Math.max(highest, clip.fieldsClock.counter);
      for (const entry of Object.values(clip.members)) highest = Math.max(highest, entry.clock.counter);
    }
    for (const collection of this.#collections.values()) highest = Math.max(highest, collection.clock.counter);
    return highest;
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    for (const plain of batch.clips) {
      const key = this.#key();
      const { text, htmlText, ...summary } = plain;
      const record: Record<string, unknown> = { ...summary, content: this.#codec.sealText(key, text) };
      if (htmlText !== undefined) record.html = this.#codec.sealText(key, htmlText);
      this.#clips.set(plain.id, record as unknown as ClipRecord);
    }
    for (const collection of batch.collections) this.#collections.set(collection.id, collection);
    const purgedAt = Math.floor(this.#now().getTime() / 1000) * 1000;
    for (const id of distinct(batch.purges)) {
      this.#deleteClip(id);
      if (!this.#purges.has(id)) this.#purges.set(id, purgedAt);
    }
    const highest = new Map<string, number>();
    const raise = (origin: string, seq: number): void => {
      highest.set(origin, Math.max(highest.get(origin) ?? 0, seq));
    };
    for (const version of batch.versions) {
      const key = recordKey(version.kind, version.id);
      const current = this.#versions.get(key)?.get(version.origin);
      if (current === undefined || version.seq > current) this.#setVersion(key, version.origin, version.seq);
      raise(version.origin, version.seq);
    }
    for (const [origin, seq] of Object.entries(batch.vector)) {
      this.#vector.set(origin, Math.max(this.#vector.get(origin) ?? seq, seq));
      raise(origin, seq);
    }
    if (this.#origin !== null) {
      this.#origin.seq = Math.max(this.#origin.seq, highest.get(this.#origin.origin) ?? 0);
    }
  }

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    for (const clipId of [...this.#revisions.keys()]) {
      const clip = this.#clips.get(clipId);
      if (clip === undefined || clip.sensitive) this.#revisions.delete(clipId);
    }
    return { enrichment: 0, search: 0, embeddings: 0 };
  }
}
