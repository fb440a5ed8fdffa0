// The sync role of `SqlStorage`: the outbox, purge records and the version bookkeeping, whose
// statements the sync folder writes.

import type { SqlRow } from '../../database/bridge.ts';
import { distinct, jsonList, multiRowInsert, OUTBOX_INSERT_CHUNK } from '../../database/sql.ts';
import type { SqlStatement, SqlValue } from '../../database/sql.ts';
import {
  addHolesStatements,
  answerHolesStatements,
  compactVersionsStatements,
  expireHolesStatement,
  holeRows,
  markDeliveredStatements,
  maxLamportCounterSelect,
  openHolesSelect,
  peerBacklogSelect,
  peerVectorStatements,
  pendingClipIdsSelect,
  purgeStatements,
  seedSyncOriginStatements,
  switchSyncOriginStatement,
  syncBatchStatements,
  syncCounterSelect,
  syncSeededSelect,
  syncVectorOf,
  syncVectorRewind,
  syncVectorSelect,
  syncVersionRows,
  syncVersionsOfRecordsSelects,
  syncVersionsRangeSelect,
} from '../sync-statements.ts';
import type { SyncHole, SyncKind, SyncRecordRef, SyncVersion, VersionVector } from '../sync-statements.ts';
import { collectionParams, plainClipParams, sameSearchFields, searchFieldsOf, searchFieldsOfRow } from '../rows.ts';
import type { SearchFields } from '../rows.ts';
import type { OutboxBody, PurgeMode, QueuedChange, SyncBatch, SyncClipIdFilter, SyncStore } from '../types.ts';
import { countOf } from './connection.ts';
import type { SqlConnection } from './connection.ts';
import { CLIP_UPSERT_SQL, COLLECTION_UPSERT_SQL, OUTBOX_INSERT_SQL, outboxParams } from './writes.ts';

export const OUTBOX_KEEP = 5000;

export class SqlSyncStore implements Required<SyncStore> {
  readonly #c: SqlConnection;

  constructor(connection: SqlConnection) {
    this.#c = connection;
  }

  // -------------------------------------------------------------------------------------------
  // Outbox

  async enqueueOutbox(body: OutboxBody): Promise<QueuedChange> {
    const db = await this.#c.db();
    const result = await db.execute(OUTBOX_INSERT_SQL, outboxParams(body));
    return { seq: result.lastInsertId || 0, body };
  }

  async enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void> {
    const db = await this.#c.db();
    const inserts = multiRowInsert('INSERT INTO outbox (body, kind, clip_id) VALUES', bodies.map(outboxParams), '', OUTBOX_INSERT_CHUNK);
    for (const statement of inserts) await db.execute(statement.sql, statement.params);
  }

  async discardOutbox(): Promise<void> {
    const db = await this.#c.db();
    await this.#c.retry('discardOutbox', () => db.execute('DELETE FROM outbox'));
  }

  async trimOutbox(): Promise<void> {
    const db = await this.#c.db();
    await db.execute('DELETE FROM outbox WHERE seq <= (SELECT seq FROM outbox ORDER BY seq DESC LIMIT 1 OFFSET $1)', [
      OUTBOX_KEEP,
    ]);
  }

  async pendingClipIds(): Promise<string[]> {
    const db = await this.#c.db();
    return (await db.select(pendingClipIdsSelect.sql, pendingClipIdsSelect.params)).map((row) => String(row.id));
  }

  // -------------------------------------------------------------------------------------------
  // Purges

  async recordPurged(ids: readonly string[], at: number = this.#c.now().getTime(), mode: PurgeMode = 'synced'): Promise<void> {
    const statements = purgeStatements(ids, Math.floor(at), mode === 'local');
    if (statements.length === 0) return;
    const db = await this.#c.db();
    await this.#c.retry('recordPurged', () => db.executeBatch(statements));
  }

  async isPurged(id: string): Promise<boolean> {
    const db = await this.#c.db();
    return (await db.select('SELECT id FROM clip_purge WHERE id = $1', [id])).length > 0;
  }

  async purgedAmong(ids: readonly string[]): Promise<string[]> {
    const unique = distinct(ids);
    if (unique.length === 0) return [];
    const db = await this.#c.db();
    const rows = await db.select('SELECT id FROM clip_purge WHERE id IN (SELECT value FROM json_each($1))', [jsonList(unique)]);
    return rows.map((row) => String(row.id));
  }

  // -------------------------------------------------------------------------------------------
  // Versions

  async listSyncClipIds(filter: SyncClipIdFilter = {}): Promise<string[]> {
    const db = await this.#c.db();
    const params: SqlValue[] = [];
    const where = [
      'ephemeral = 0',
      "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.localOnly') END, 0) = 0",
    ];
    if (!filter.includeDeleted) where.push('deleted_at IS NULL');
    if (!filter.includeExpired) {
      params.push(this.#c.nowIso());
      where.push(`(expires_at IS NULL OR expires_at > $${params.length})`);
    }
    if (filter.blobsOnly || filter.blobId !== undefined) {
      where.push("CASE WHEN json_valid(blob) THEN json_type(blob, '$.id') = 'text' ELSE 0 END");
    }
    if (filter.blobId !== undefined) {
      params.push(filter.blobId);
      where.push(`json_extract(blob, '$.id') = $${params.length}`);
    }
    const rows = await db.select(`SELECT id FROM clips WHERE ${where.join(' AND ')} ORDER BY id`, params);
    return rows.map((row) => String(row.id));
  }

  async ensureSyncOrigin(origin: string): Promise<void> {
    const db = await this.#c.db();
    const counter = (await db.select(syncCounterSelect.sql))[0];
    if (counter !== undefined && counter.origin === origin) return;
    const statements = counter === undefined ? seedSyncOriginStatements(origin) : [switchSyncOriginStatement(origin)];
    await this.#c.retry('ensureSyncOrigin', () => db.executeBatch(statements));
  }

  async syncSeededThrough(): Promise<number> {
    const db = await this.#c.db();
    return countOf(await db.select(syncSeededSelect.sql), 'seeded');
  }

  async syncVector(): Promise<Record<string, number>> {
    const db = await this.#c.db();
    return syncVectorOf(await db.select(syncVectorSelect.sql));
  }

  async rewindSyncVector(): Promise<void> {
    const db = await this.#c.db();
    await db.execute(syncVectorRewind.sql);
  }

  async listSyncVersions(origin: string, after: number, through: number, limit: number): Promise<SyncVersion[]> {
    const db = await this.#c.db();
    const query = syncVersionsRangeSelect(origin, after, through, limit);
    const rows = await db.select(query.sql, query.params);
    const asked = rows.map((row) => ({ kind: row.kind as SyncKind, id: String(row.record_id) }));
    return syncVersionRows(rows, asked);
  }

  async getSyncVersions(records: readonly SyncRecordRef[]): Promise<SyncVersion[]> {
    const db = await this.#c.db();
    const rows: SqlRow[] = [];
    for (const query of syncVersionsOfRecordsSelects(records)) rows.push(...(await db.select(query.sql, query.params)));
    return syncVersionRows(rows, records);
  }

  async addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, triedBy?: string): Promise<void> {
    const statements = addHolesStatements(origin, seqs, createdAt, triedBy);
    if (statements.length === 0) return;
    const db = await this.#c.db();
    await this.#c.retry('addSyncHoles', () => db.executeBatch(statements));
  }

  async listSyncHoles(peer: string, limit: number, expiredBefore: number): Promise<SyncHole[]> {
    const db = await this.#c.db();
    const expire = expireHolesStatement(expiredBefore);
    await db.execute(expire.sql, expire.params);
    const query = openHolesSelect(peer, limit);
    return holeRows(await db.select(query.sql, query.params));
  }

  async answerSyncHoles(
    origin: string,
    after: number,
    through: number,
    stillMissing: readonly number[],
    peer: string,
  ): Promise<void> {
    const db = await this.#c.db();
    const statements = answerHolesStatements(origin, after, through, stillMissing, peer);
    await this.#c.retry('answerSyncHoles', () => db.executeBatch(statements));
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    const db = await this.#c.db();
    await db.executeBatch(markDeliveredStatements(origin, seq, peer));
  }

  async recordPeerVector(peer: string, vector: VersionVector): Promise<void> {
    const db = await this.#c.db();
    const statements = peerVectorStatements(peer, vector);
    await this.#c.retry('recordPeerVector', () => db.executeBatch(statements));
  }

  async compactSyncVersions(knownPeers: readonly string[], removedPeers: readonly string[]): Promise<number> {
    const db = await this.#c.db();
    const [forget, compact] = compactVersionsStatements(knownPeers, removedPeers);
    await this.#c.retry('compactSyncVersions', () => db.execute(forget.sql, forget.params));
    const result = await this.#c.retry('compactSyncVersions', () => db.execute(compact.sql, compact.params));
    return result.rowsAffected;
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const db = await this.#c.db();
    const backlog: Record<string, number> = {};
    for (const row of await db.select(peerBacklogSelect.sql)) backlog[String(row.peer)] = Number(row.backlog) || 0;
    return backlog;
  }

  async maxLamportCounter(): Promise<number> {
    const db = await this.#c.db();
    return countOf(await db.select(maxLamportCounterSelect.sql), 'counter');
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    const db = await this.#c.db();
    const previous = new Map<string, SearchFields>();
    for (const row of await this.#c.selectByIds(
      'id,hash,title,preview,type,sensitive,deleted_at,expires_at',
      'clips',
      'id',
      batch.clips.map((clip) => clip.id),
    )) {
      previous.set(String(row.id), searchFieldsOfRow(row));
    }
    const changed = batch.clips.filter((clip) => {
      const old = previous.get(clip.id);
      return old === undefined || !sameSearchFields(old, searchFieldsOf(clip));
    });
    const statements: SqlStatement[] = [
      ...batch.clips.map((clip) => ({ sql: CLIP_UPSERT_SQL, params: plainClipParams(clip) })),
      ...batch.collections.map((collection) => ({ sql: COLLECTION_UPSERT_SQL, params: collectionParams(collection) })),
      ...syncBatchStatements(batch, this.#c.now().getTime()),
      ...(await this.#c.index.syncIndexStatements(
        db,
        changed.map((clip) => ({ clip, text: clip.text })),
      )),
    ];
    if (statements.length === 0) return;
    await this.#c.retry('commitSyncBatch', () => db.executeBatch(statements));
  }
}
