// The sync role of `MemoryStorage`: in memory, the bookkeeping the database does with its tables and
// the outbox trigger (own numbering, version vectors, deliveries, holes, compaction), so sync behaves
// the same on both storages.

import { distinct } from '../../database/sql.ts';
import type { ClipRecord } from '../../records/types.ts';
import type { SyncHole, SyncRecordRef, SyncVersion, VersionVector } from '../sync-statements.ts';
import type { EnvelopeCodec } from '../seams.ts';
import type { OutboxBody, PurgeMode, QueuedChange, SyncBatch, SyncStore } from '../types.ts';
import { recordKey, splitKey } from './tables.ts';
import type { MemoryTables } from './tables.ts';

export class MemorySyncStore implements SyncStore {
  readonly #t: MemoryTables;
  readonly #codec: EnvelopeCodec;
  readonly #now: () => Date;

  constructor(tables: MemoryTables, codec: EnvelopeCodec, now: () => Date) {
    this.#t = tables;
    this.#codec = codec;
    this.#now = now;
  }

  // -------------------------------------------------------------------------------------------
  // Outbox and purges

  async enqueueOutbox(body: OutboxBody): Promise<QueuedChange> {
    return this.#t.append(body);
  }

  async enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void> {
    for (const body of bodies) this.#t.append(body);
  }

  async discardOutbox(): Promise<void> {
    this.#t.changes = [];
  }

  async pendingClipIds(): Promise<string[]> {
    if (this.#t.origin === null) return [];
    const { origin, delivered } = this.#t.origin;
    const pending: { id: string; seq: number }[] = [];
    for (const [key, versions] of this.#t.versions) {
      const { kind, id } = splitKey(key);
      const seq = versions.get(origin);
      if (kind === 'clip' && seq !== undefined && seq > delivered) pending.push({ id, seq });
    }
    return pending.sort((a, b) => a.seq - b.seq).map((entry) => entry.id);
  }

  async recordPurged(ids: readonly string[], at: number = this.#now().getTime(), mode: PurgeMode = 'synced'): Promise<void> {
    const unique = distinct(ids);
    for (const id of unique) if (!this.#t.purges.has(id)) this.#t.purges.set(id, Math.floor(at));
    if (mode === 'local' || this.#t.origin === null || unique.length === 0) return;
    const own = this.#t.origin;
    unique.forEach((id, i) => this.#t.setVersion(recordKey('purge', id), own.origin, own.seq + i + 1));
    own.seq += unique.length;
    this.#t.vector.set(own.origin, Math.max(this.#t.vector.get(own.origin) ?? 0, own.seq));
  }

  async isPurged(id: string): Promise<boolean> {
    return this.#t.purges.has(id);
  }

  async purgedAmong(ids: readonly string[]): Promise<string[]> {
    return distinct(ids).filter((id) => this.#t.purges.has(id));
  }

  // -------------------------------------------------------------------------------------------
  // Versions

  async ensureSyncOrigin(origin: string): Promise<void> {
    if (this.#t.origin?.origin === origin) return;
    if (this.#t.origin !== null) {
      this.#t.origin = { origin, seq: this.#t.vector.get(origin) ?? 0, delivered: 0, seeded: 0 };
      return;
    }
    // The same numbering as the database's set-up: collections by update time, then clips by
    // creation time, ties by id; versions that exist already are kept.
    const byTimeThenId = (a: [string, string], b: [string, string]): number =>
      a[0] === b[0] ? (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0) : a[0] < b[0] ? -1 : 1;
    const collections = [...this.#t.collections.values()].map((c): [string, string] => [c.updatedAt, c.id]).sort(byTimeThenId);
    const clips = [...this.#t.clips.values()].map((c): [string, string] => [c.createdAt, c.id]).sort(byTimeThenId);
    const order = [
      ...collections.map(([, id]) => recordKey('collection', id)),
      ...clips.map(([, id]) => recordKey('clip', id)),
    ];
    order.forEach((key, i) => {
      if (this.#t.versions.get(key)?.has(origin) !== true) this.#t.setVersion(key, origin, i + 1);
    });
    let seq = 0;
    for (const versions of this.#t.versions.values()) if (versions.has(origin)) seq += 1;
    this.#t.origin = { origin, seq, delivered: seq, seeded: seq };
    if (seq > 0) this.#t.vector.set(origin, Math.max(this.#t.vector.get(origin) ?? 0, seq));
  }

  async syncSeededThrough(): Promise<number> {
    return this.#t.origin?.seeded ?? 0;
  }

  async syncVector(): Promise<Record<string, number>> {
    return Object.fromEntries(this.#t.vector);
  }

  async rewindSyncVector(): Promise<void> {
    for (const origin of [...this.#t.vector.keys()]) if (origin !== this.#t.origin?.origin) this.#t.vector.delete(origin);
  }

  async listSyncVersions(origin: string, after: number, through: number, limit: number): Promise<SyncVersion[]> {
    const sorted = this.#t.versionsOf(origin);
    let low = 0;
    let high = sorted.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if ((sorted[middle]?.seq ?? 0) > after) high = middle;
      else low = middle + 1;
    }
    const found: SyncVersion[] = [];
    for (let i = low; i < sorted.length && found.length < limit; i += 1) {
      const entry = sorted[i];
      if (entry === undefined || entry.seq > through) break;
      found.push({ ...splitKey(entry.key), origin, seq: entry.seq });
    }
    return found;
  }

  async getSyncVersions(records: readonly SyncRecordRef[]): Promise<SyncVersion[]> {
    const found: SyncVersion[] = [];
    const keys = distinct(records.map((record) => recordKey(record.kind, record.id)));
    for (const key of keys) {
      for (const [origin, seq] of this.#t.versions.get(key) ?? []) found.push({ ...splitKey(key), origin, seq });
    }
    return found;
  }

  async addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, triedBy?: string): Promise<void> {
    for (const seq of distinct(seqs)) {
      const key = `${origin} ${seq}`;
      if (!this.#t.holes.has(key)) {
        this.#t.holes.set(key, { origin, seq, createdAt, tried: new Set(triedBy ? [triedBy] : []) });
      }
    }
  }

  async listSyncHoles(peer: string, limit: number, expiredBefore: number): Promise<SyncHole[]> {
    for (const [key, hole] of [...this.#t.holes]) if (hole.createdAt < expiredBefore) this.#t.holes.delete(key);
    return [...this.#t.holes.values()]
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
    for (const [key, hole] of [...this.#t.holes]) {
      if (hole.origin !== origin || hole.seq <= after || hole.seq > through) continue;
      if (missing.has(hole.seq)) hole.tried.add(peer);
      else this.#t.holes.delete(key);
    }
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    if (this.#t.origin === null || this.#t.origin.origin !== origin) return;
    this.#t.origin.delivered = Math.max(this.#t.origin.delivered, seq);
    const old = this.#t.delivered.get(peer);
    const kept = old !== undefined && old.origin === origin ? Math.max(old.seq, seq) : seq;
    this.#t.delivered.set(peer, { origin, seq: kept });
  }

  async recordPeerVector(peer: string, vector: VersionVector): Promise<void> {
    this.#t.peerVectors.set(peer, { ...vector });
  }

  async compactSyncVersions(knownPeers: readonly string[], removedPeers: readonly string[]): Promise<number> {
    const removed = new Set(removedPeers);
    for (const peer of removed) this.#t.peerVectors.delete(peer);
    const peers = new Set(knownPeers.filter((peer) => !removed.has(peer)));
    for (const peer of this.#t.peerVectors.keys()) peers.add(peer);
    if (peers.size === 0) return 0;
    const covered = (origin: string): number => {
      let least = Infinity;
      for (const peer of peers) least = Math.min(least, this.#t.peerVectors.get(peer)?.[origin] ?? 0);
      return least;
    };
    let count = 0;
    for (const [key, versions] of [...this.#t.versions]) {
      if (this.#isLiveRecord(key)) continue;
      if (![...versions].every(([origin, seq]) => seq <= covered(origin))) continue;
      count += versions.size;
      this.#t.deleteVersions(key);
    }
    return count;
  }

  /** A clip or collection whose row exists and is not deleted (expiry does not count here). */
  #isLiveRecord(key: string): boolean {
    const { kind, id } = splitKey(key);
    const record = kind === 'clip' ? this.#t.clips.get(id) : kind === 'collection' ? this.#t.collections.get(id) : undefined;
    return record !== undefined && record.deletedAt === undefined;
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const backlog: Record<string, number> = {};
    if (this.#t.origin === null) return backlog;
    const own = this.#t.origin.origin;
    for (const [peer, delivered] of this.#t.delivered) {
      if (delivered.origin !== own) continue;
      let count = 0;
      for (const [key, versions] of this.#t.versions) {
        const seq = versions.get(own);
        if (key.startsWith('clip:') && seq !== undefined && seq > delivered.seq) count += 1;
      }
      backlog[peer] = count;
    }
    return backlog;
  }

  async maxLamportCounter(): Promise<number> {
    let highest = 0;
    for (const clip of this.#t.clips.values()) {
      highest = Math.max(highest, clip.fieldsClock.counter);
      for (const entry of Object.values(clip.members)) highest = Math.max(highest, entry.clock.counter);
    }
    for (const collection of this.#t.collections.values()) highest = Math.max(highest, collection.clock.counter);
    return highest;
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    for (const plain of batch.clips) {
      const key = this.#t.key();
      const { text, htmlText, ...summary } = plain;
      const record: Record<string, unknown> = { ...summary, content: this.#codec.sealText(key, text) };
      if (htmlText !== undefined) record.html = this.#codec.sealText(key, htmlText);
      this.#t.clips.set(plain.id, record as unknown as ClipRecord);
    }
    for (const collection of batch.collections) this.#t.collections.set(collection.id, collection);
    const purgedAt = Math.floor(this.#now().getTime() / 1000) * 1000;
    for (const id of distinct(batch.purges)) {
      this.#t.deleteClip(id);
      if (!this.#t.purges.has(id)) this.#t.purges.set(id, purgedAt);
    }
    const highest = new Map<string, number>();
    const raise = (origin: string, seq: number): void => {
      highest.set(origin, Math.max(highest.get(origin) ?? 0, seq));
    };
    for (const version of batch.versions) {
      const key = recordKey(version.kind, version.id);
      const current = this.#t.versions.get(key)?.get(version.origin);
      if (current === undefined || version.seq > current) this.#t.setVersion(key, version.origin, version.seq);
      raise(version.origin, version.seq);
    }
    for (const [origin, seq] of Object.entries(batch.vector)) {
      this.#t.vector.set(origin, Math.max(this.#t.vector.get(origin) ?? seq, seq));
      raise(origin, seq);
    }
    if (this.#t.origin !== null) {
      this.#t.origin.seq = Math.max(this.#t.origin.seq, highest.get(this.#t.origin.origin) ?? 0);
    }
  }
}
