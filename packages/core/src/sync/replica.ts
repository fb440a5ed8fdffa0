// The sync protocol's view of the local library: the own vector, ranges of records read from storage,
// and the apply of received ranges in one storage batch. All sync state lives in the storage's
// tables; the replica keeps only the chain that runs its applies one at a time.

import type { BlobStore } from '../blobs/store.ts';
import type { LamportStamp } from '../records/types.ts';
import type { SyncHole, SyncVersion } from '../storage/sync-statements.ts';
import type { PlainClip, Storage } from '../storage/types.ts';
import {
  changeSummary,
  mergeSyncRecords,
  recordKey,
  sameSyncRecord,
  syncRecordBytes,
  type ChangeSummary,
  type SyncRecord,
  type SyncThumbs,
} from './records.ts';
import { loadRecords, readThumbs, storeThumbs } from './replica-read.ts';
import { restampRecords } from './restamp.ts';
import { TwinCheck, type TwinCollapse } from './twins.ts';
import { seqOf, type SyncRange, type VersionVector } from './vectors.ts';

/** Estimated bytes a read range carries at most (but always one record). */
export const RANGE_BYTES = 262_144;
export const HOLE_MAX_AGE_MS = 30 * 86_400_000;

export interface ReadRangeResult {
  readonly records: SyncRecord[];
  readonly lastSeq: number;
  readonly unserved: number[];
}

export interface ApplyResult {
  readonly changed: boolean;
  readonly changedIds: ChangeSummary[];
  readonly advanced: boolean;
  readonly restamped?: true;
}

export interface RangeToApply extends SyncRange {
  readonly records: readonly SyncRecord[];
}

export interface SyncReplicaOptions {
  readonly blobStore?: BlobStore;
  readonly observeClock?: (stamp: LamportStamp) => void;
  readonly onContentReplaced?: (change: { local: PlainClip; merged: PlainClip; concurrent: boolean }) => void;
  readonly onTwinCollapsed?: (collapse: TwinCollapse) => void | Promise<void>;
  readonly holdsKey?: (keyId: string) => boolean;
  readonly now?: () => number;
}

export class SyncReplica {
  readonly deviceId: string;
  readonly #storage: Storage;
  readonly #options: SyncReplicaOptions;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(deviceId: string, storage: Storage, options: SyncReplicaOptions = {}) {
    this.deviceId = deviceId;
    this.#storage = storage;
    this.#options = options;
  }

  #now(): number {
    return this.#options.now?.() ?? Date.now();
  }

  vector(): Promise<Record<string, number>> {
    return this.#storage.syncVector();
  }

  async seededThrough(): Promise<number> {
    return (await this.#storage.syncSeededThrough?.()) ?? 0;
  }

  async readRange(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
    options: { readonly omitThumbsThrough?: number } = {},
  ): Promise<ReadRangeResult> {
    const listed = await this.#storage.listSyncVersions(origin, after, upTo, limit + 1);
    const work = listed.slice(0, limit);
    const omitThrough = origin === this.deviceId ? (options.omitThumbsThrough ?? 0) : 0;
    const loaded = await loadRecords(this.#storage, work);
    await this.#attachThumbs(loaded, work, omitThrough);
    const byKey = new Map(loaded.map((record) => [recordKey(record.kind, record.id), record]));
    let lastSeq = listed.length > limit ? (work.at(-1)?.seq ?? upTo) : upTo;
    const records: SyncRecord[] = [];
    const asideIds: SyncVersion[] = [];
    let bytes = 0;
    for (const [index, version] of work.entries()) {
      const record = byKey.get(recordKey(version.kind, version.id));
      const size = record ? syncRecordBytes(record) : 0;
      if (index > 0 && bytes + size > RANGE_BYTES) {
        lastSeq = work[index - 1]?.seq ?? lastSeq;
        break;
      }
      bytes += size;
      if (record) records.push(record);
      else if (version.kind !== 'purge') asideIds.push(version);
    }
    const unserved: number[] = [];
    if (asideIds.length > 0) {
      const purges = await this.#storage.getSyncVersions(asideIds.map(({ id }) => ({ kind: 'purge', id })));
      const purged = new Set(purges.map((version) => version.id));
      for (const version of asideIds) if (!purged.has(version.id)) unserved.push(version.seq);
    }
    return { records, lastSeq, unserved };
  }

  async #attachThumbs(records: SyncRecord[], versions: readonly SyncVersion[], omitThrough: number): Promise<void> {
    const blobStore = this.#options.blobStore;
    if (!blobStore) return;
    const eligible = new Set(versions.filter((v) => v.kind === 'clip' && v.seq > omitThrough).map((v) => v.id));
    const ids = records.flatMap((r) => (r.kind === 'clip' && r.clip.blob && eligible.has(r.id) ? [r.id] : []));
    const thumbs = await readThumbs(this.#storage, blobStore, ids);
    records.forEach((record, index) => {
      const found = record.kind === 'clip' ? thumbs.get(record.id) : undefined;
      if (record.kind === 'clip' && found) records[index] = { ...record, thumbs: found };
    });
  }

  /** Applies run one after another; a failed apply rejects its caller and does not stop the next. */
  applyRange(range: RangeToApply): Promise<ApplyResult> {
    const run = this.#chain.then(() => this.#apply(range));
    this.#chain = run.catch(() => undefined);
    return run;
  }

  async #apply(range: RangeToApply): Promise<ApplyResult> {
    const storage = this.#storage;
    const purgeIds = new Set(range.records.filter((r) => r.kind === 'purge').map((r) => r.id));
    const clipIds = range.records.filter((r) => r.kind === 'clip').map((r) => r.id);
    const purgedBefore = new Set(clipIds.length > 0 ? await storage.purgedAmong(clipIds) : []);
    const accepted = range.records.filter((r) => r.kind !== 'clip' || (!purgeIds.has(r.id) && !purgedBefore.has(r.id)));

    const locals = new Map<string, SyncRecord>();
    const refs = accepted.map((r) => ({ kind: r.kind, id: r.id }));
    const versions: SyncVersion[] = [];
    for (const { kind, id } of refs) versions.push({ kind, id, origin: '', seq: 0 });
    for (const record of await loadRecords(storage, versions)) locals.set(recordKey(record.kind, record.id), record);

    const incomingNew = accepted.flatMap((r) => (r.kind === 'clip' && !locals.has(recordKey('clip', r.id)) ? [r.clip] : []));
    const twins = await TwinCheck.prepare(storage, incomingNew);
    const collapses: TwinCollapse[] = [];
    const changedIds: ChangeSummary[] = [];
    const clips = new Map<string, PlainClip>();
    const collections = new Map<string, SyncRecord & { kind: 'collection' }>();
    const purges: string[] = [];
    const batchVersions: SyncVersion[] = [];
    const thumbs = new Map<string, SyncThumbs>();

    for (const incoming of accepted) {
      const key = recordKey(incoming.kind, incoming.id);
      const local = locals.get(key);
      if (incoming.kind === 'clip') {
        if (twins.removed.has(incoming.id)) continue;
        if (!local && !incoming.clip.deletedAt) {
          const verdict = await twins.judge(incoming.clip);
          if (verdict.action === 'skip') {
            if (verdict.collapse) collapses.push(verdict.collapse);
            continue;
          }
          if (verdict.action === 'replace') {
            if (verdict.collapse) collapses.push(verdict.collapse);
            purges.push(verdict.twinId);
            changedIds.push({ kind: 'purge', id: verdict.twinId });
          }
        }
      }
      const result = local ? mergeSyncRecords(local, incoming) : incoming;
      this.#observe(result);
      if (local?.kind === 'clip' && result.kind === 'clip') this.#reportReplaced(local, result, incoming);
      if (!local || !sameSyncRecord(local, result)) {
        changedIds.push(changeSummary(result));
        if (result.kind === 'clip') clips.set(result.id, result.clip);
        else if (result.kind === 'collection') collections.set(result.id, result);
        else purges.push(result.id);
      }
      if (incoming.kind === 'clip' && incoming.thumbs) thumbs.set(incoming.id, incoming.thumbs);
      for (const [origin, seq] of Object.entries(result.versions)) {
        if (seq > seqOf(local?.versions ?? {}, origin)) batchVersions.push({ kind: result.kind, id: result.id, origin, seq });
      }
      locals.set(key, result);
      if (result.kind === 'clip' && !result.clip.deletedAt) twins.file(result.clip);
    }

    for (const id of twins.removed) {
      clips.delete(id);
      thumbs.delete(id);
    }
    const summaries = changedIds.filter((c) => c.kind !== 'clip' || !twins.removed.has(c.id));
    const own = await storage.syncVector();
    const before = seqOf(own, range.origin);
    const advanced = before >= range.after && before < range.upTo;
    const vector: Record<string, number> = advanced ? { [range.origin]: range.upTo } : {};

    if (this.#options.blobStore && thumbs.size > 0) {
      await storeThumbs(storage, this.#options.blobStore, thumbs, this.#options.holdsKey);
    }
    const anything = clips.size + collections.size + purges.length + batchVersions.length + Object.keys(vector).length > 0;
    if (anything) {
      await storage.commitSyncBatch({
        clips: [...clips.values()],
        collections: [...collections.values()].map((c) => c.collection),
        versions: batchVersions,
        vector,
        purges,
      });
    }
    let restamped = false;
    if (advanced && range.origin === this.deviceId && before > 0) {
      await this.#restamp(before);
      restamped = true;
    }
    if (purges.length > 0) void storage.garbageCollectDerived().catch(() => undefined);
    for (const collapse of collapses) {
      if (twins.removed.has(collapse.survivorId)) continue;
      await this.#options.onTwinCollapsed?.(collapse);
      if (!summaries.some((c) => c.id === collapse.survivorId && c.kind === 'clip')) {
        const survivor = locals.get(recordKey('clip', collapse.survivorId));
        if (survivor) summaries.push(changeSummary(survivor));
        else {
          const [clip] = await storage.getClipRecords([collapse.survivorId]);
          if (clip) summaries.push(changeSummary({ kind: 'clip', id: clip.id, clip, versions: {} }));
        }
      }
    }
    return { changed: summaries.length > 0, changedIds: summaries, advanced, ...(restamped ? { restamped: true as const } : {}) };
  }

  #observe(record: SyncRecord): void {
    const observe = this.#options.observeClock;
    if (!observe) return;
    if (record.kind === 'collection') observe(record.collection.clock);
    else if (record.kind === 'clip') {
      observe(record.clip.fieldsClock);
      for (const entry of Object.values(record.clip.members)) observe(entry.clock);
    }
  }

  #reportReplaced(local: SyncRecord & { kind: 'clip' }, result: SyncRecord & { kind: 'clip' }, incoming: SyncRecord): void {
    const l = local.clip;
    if (!this.#options.onContentReplaced || result.clip.text === l.text || l.text === '') return;
    if (l.deletedAt || l.sensitive || l.ephemeral) return;
    const mine = seqOf(local.versions, this.deviceId);
    const concurrent = mine > 0 && seqOf(incoming.versions, this.deviceId) < mine;
    this.#options.onContentReplaced({ local: l, merged: result.clip, concurrent });
  }

  /** This device's numbers 1..c were used by an earlier life of it: number its records afresh. */
  async #restamp(c: number): Promise<void> {
    const storage = this.#storage;
    const used = await storage.listSyncVersions(this.deviceId, 0, c, c + 1);
    const ids = (kind: string): string[] => used.filter((v) => v.kind === kind).map((v) => v.id);
    await restampRecords(storage, { clipIds: ids('clip'), collectionIds: ids('collection') });
    const purged = ids('purge');
    if (purged.length > 0) await storage.recordPurged(purged);
    const seqs = Array.from({ length: c }, (_, i) => i + 1);
    await storage.addSyncHoles(this.deviceId, seqs, this.#now());
  }

  async noteHoles(origin: string, seqs: readonly number[], peerId?: string): Promise<void> {
    if (seqs.length === 0) return;
    await this.#storage.addSyncHoles(origin, seqs, this.#now(), peerId);
  }

  holesFor(peerId: string, limit: number): Promise<SyncHole[]> {
    return this.#storage.listSyncHoles(peerId, limit, this.#now() - HOLE_MAX_AGE_MS);
  }

  answerHoles(origin: string, after: number, upTo: number, unserved: readonly number[], peerId: string): Promise<void> {
    return this.#storage.answerSyncHoles(origin, after, upTo, unserved, peerId);
  }
}

export type { VersionVector };
