// `SqlStorage`: the storage interface over the database commands. Each operation becomes SQL with
// numbered parameters; rows come back as records. Commits that race with other windows run under
// the busy retry; lists of ids go out in chunks that stay under SQLite's parameter limit.

import type { ClipRecord, CollectionRecord, DeviceRecord } from '../records/types.ts';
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
} from '../sync/statements.ts';
import type { SyncHole, SyncKind, SyncRecordRef, SyncVersion, VersionVector } from '../sync/statements.ts';
import { makeDatabaseBridge } from '../database/bridge.ts';
import type { DatabaseBridge, SqlRow } from '../database/bridge.ts';
import { isLive } from './clip-rules.ts';
import { listClipsQuery } from './list-query.ts';
import { retryLocked } from './retry.ts';
import {
  CLIP_COLUMNS,
  COLLECTION_COLUMNS_SQL,
  collectionParams,
  ContentCipher,
  decodeClipRecord,
  decodeClipSummary,
  decodeCollection,
  decodeDevice,
  decodeEnrichment,
  decodePlainClip,
  decodeRevision,
  decodeThumbnails,
  DEVICE_COLUMNS_SQL,
  deviceParams,
  ENRICHMENT_COLUMNS_SQL,
  enrichmentParams,
  InvalidClipRowError,
  plainClipParams,
  recordParams,
  sameSearchFields,
  searchFieldsOf,
  searchFieldsOfRow,
  SUMMARY_COLUMNS,
  thumbnailParams,
} from './rows.ts';
import type { SearchFields } from './rows.ts';
import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import type { IndexedClip, SearchIndex } from './search-index.ts';
import type { SemanticBlender } from './search-rules.ts';
import { createSqlSearchIndex } from './sql-search-index.ts';
import type { ModelVersionSource, TextEmbedder } from './sql-search-index.ts';
import { envelopeCodec, windowLogger } from './seams.ts';
import type { ClipDecryptor, EnvelopeCodec, GroupKey, InvokeCommand, StorageLogger } from './seams.ts';
import {
  chunked,
  CLIP_UPSERT_CHUNK,
  distinct,
  ID_CHUNK,
  jsonList,
  multiRowInsert,
  OUTBOX_INSERT_CHUNK,
  placeholderList,
} from '../database/sql.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import { AI_FEEDBACK_KEEP, REVISION_REFUSED } from './types.ts';
import type {
  AiFeedbackEntry,
  BackfillOptions,
  ClipEnrichment,
  ClipFilter,
  ClipRevision,
  ClipSummary,
  ClipThumbnails,
  DerivedCleanup,
  InvalidClipRow,
  OutboxBody,
  PlainClip,
  PruneOptions,
  PurgeMode,
  QueuedChange,
  SearchOptions,
  SearchResult,
  SemanticIndexStatus,
  Storage,
  StorageUsage,
  StoredSettings,
  SyncBatch,
  SyncClipIdFilter,
} from './types.ts';

export const FIND_BY_HASH_TIMEOUT_MS = 5000;
export const OUTBOX_KEEP = 5000;

const CLIP_UPSERT_SQL =
  `INSERT INTO clips (${CLIP_COLUMNS.join(', ')}) VALUES (${placeholderList(CLIP_COLUMNS.length)}) ` +
  `ON CONFLICT(id) DO UPDATE SET ${CLIP_COLUMNS.slice(1)
    .map((column, i) => `${column} = $${i + 2}`)
    .join(', ')}`;

const CLIP_BULK_HEAD = `INSERT INTO clips (${CLIP_COLUMNS.join(', ')}) VALUES`;
const CLIP_BULK_TAIL = `ON CONFLICT(id) DO UPDATE SET ${CLIP_COLUMNS.slice(1)
  .map((column) => `${column} = excluded.${column}`)
  .join(', ')}`;

const COLLECTION_UPSERT_SQL =
  `INSERT INTO collections (${COLLECTION_COLUMNS_SQL}) VALUES (${placeholderList(10)}) ON CONFLICT(id) DO UPDATE SET ` +
  'name = $2, icon = $3, color = $4, "order" = $5, updated_at = $6, deleted_at = $7, clock = $8, local_only = $9, description = $10';

const DEVICE_UPSERT_SQL =
  `INSERT INTO devices (${DEVICE_COLUMNS_SQL}) VALUES (${placeholderList(11)}) ON CONFLICT(id) DO UPDATE SET ` +
  'name = $2, platform = $3, last_seen_at = $4, public_key = $5, paired = $6, online = $7, is_current = $8, ' +
  'last_converged_at = $9, trust_state = $10, revoked_at = $11';

const ENRICHMENT_UPSERT_SQL =
  `INSERT INTO clip_ai_enrichment (${ENRICHMENT_COLUMNS_SQL}) VALUES (${placeholderList(15)}) ON CONFLICT(clip_id) DO UPDATE SET ` +
  ENRICHMENT_COLUMNS_SQL.split(', ')
    .slice(1)
    .map((column, i) => `${column} = $${i + 2}`)
    .join(', ');

const OUTBOX_INSERT_SQL = 'INSERT INTO outbox (body, kind, clip_id) VALUES ($1, $2, $3)';
const SEARCH_FIELDS_SQL = 'SELECT hash,title,preview,type,sensitive,deleted_at,expires_at FROM clips WHERE id = $1';
const SETTINGS_KEY_PATTERN = /^[A-Za-z_][A-Za-z0-9_]*$/;

export interface SqlStorageOptions {
  readonly invoke: InvokeCommand;
  /** The embedding model (`embed_search_text`); no semantic index without it. */
  readonly embed?: TextEmbedder;
  /** The version of the embedding model in use. */
  readonly modelVersion?: ModelVersionSource;
  /** The envelope module; the key module's by default. */
  readonly codec?: EnvelopeCodec;
  /** The key store's current group key (used when no key was set with `setActiveGroupKey`). */
  readonly groupKey?: () => GroupKey | null;
  /** Opens envelopes under any known group key. */
  readonly decrypt?: ClipDecryptor;
  /** Whether full-text rows carry clip bodies (`fullTextSearchEnabled`). */
  readonly fullTextBodies?: () => boolean;
  /** Start-up maintenance of the search tables; on in the one window that maintains them. */
  readonly maintenance?: boolean;
  /** The search index; the full-text and vector index over this storage's connection by default. */
  readonly searchIndex?: SearchIndex;
  /** The search vocabulary of a clip's kind, the keyword scorer and the semantic blender of the library. */
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly blend?: SemanticBlender;
  /** The window's log by default. */
  readonly log?: StorageLogger;
  /** Pauses between busy retries; `setTimeout` by default. */
  readonly sleep?: (ms: number) => Promise<void>;
  readonly now?: () => Date;
}

function outboxParams(body: OutboxBody): SqlValue[] {
  const kind = typeof body.kind === 'string' ? body.kind : null;
  const clip = (body as { clip?: { id?: unknown } }).clip;
  const clipId = kind === 'clip' && typeof clip?.id === 'string' ? clip.id : null;
  return [JSON.stringify(body), kind, clipId];
}

function outboxStatement(body: OutboxBody): SqlStatement {
  return { sql: OUTBOX_INSERT_SQL, params: outboxParams(body) };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function countOf(rows: readonly SqlRow[], column: string): number {
  const value = rows[0]?.[column];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

async function ignoreFailure<T>(action: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await action();
  } catch {
    return fallback;
  }
}

export class SqlStorage implements Storage {
  readonly #invoke: InvokeCommand;
  readonly #cipher: ContentCipher;
  readonly #index: SearchIndex;
  readonly #maintenance: boolean;
  readonly #log: StorageLogger;
  readonly #sleep: ((ms: number) => Promise<void>) | undefined;
  readonly #now: () => Date;
  readonly #invalidRows = new Map<string, InvalidClipRow>();
  #activeKey: GroupKey | null = null;
  #connection: Promise<DatabaseBridge> | undefined;

  constructor(options: SqlStorageOptions) {
    this.#invoke = options.invoke;
    const fallbackKey = options.groupKey ?? (() => null);
    this.#cipher = new ContentCipher(options.codec ?? envelopeCodec, () => this.#activeKey ?? fallbackKey(), options.decrypt);
    this.#maintenance = options.maintenance ?? true;
    this.#log = options.log ?? windowLogger;
    this.#index =
      options.searchIndex ??
      createSqlSearchIndex({
        embed: options.embed,
        modelVersion: options.modelVersion,
        fullTextBodies: options.fullTextBodies,
        searchWords: options.searchWords,
        scorer: options.scorer,
        blend: options.blend,
        log: this.#log,
        now: options.now,
        sleep: options.sleep,
      });
    const decrypts = options.decrypt !== undefined;
    this.#index.attach?.({
      plaintextOfStored: (stored) => this.#cipher.plaintextOfStored(stored),
      canOpenStored: () => decrypts && this.#cipher.currentKey() !== null,
    });
    this.#sleep = options.sleep;
    this.#now = options.now ?? (() => new Date());
  }

  // -------------------------------------------------------------------------------------------
  // Connection, retry and projection

  /** The bridge; the first call sets the connection's busy timeout and journal mode (failures ignored). */
  #db(): Promise<DatabaseBridge> {
    this.#connection ??= (async () => {
      const db = makeDatabaseBridge(this.#invoke);
      // Both pragmas answer a row, so they go through select (execute refuses row-producing statements).
      await ignoreFailure(() => db.select('PRAGMA busy_timeout = 5000'), []);
      await ignoreFailure(() => db.select('PRAGMA journal_mode = WAL'), []);
      return db;
    })();
    return this.#connection;
  }

  #retry<T>(label: string, action: () => Promise<T>): Promise<T> {
    return retryLocked(label, action, { log: this.#log, ...(this.#sleep ? { sleep: this.#sleep } : {}) });
  }

  #nowIso(): string {
    return this.#now().toISOString();
  }

  /** Remembers an invalid clip row (first detection time kept) and logs it the first time. */
  #noteInvalid(error: InvalidClipRowError): void {
    const known = this.#invalidRows.get(error.id);
    if (known === undefined) this.#log('warn', 'storage.row.invalid', { id: error.id, columns: error.columns });
    this.#invalidRows.set(error.id, { id: error.id, columns: error.columns, detectedAt: known?.detectedAt ?? this.#nowIso() });
  }

  /** Decodes one clip row; an invalid row is remembered and answered as undefined. */
  #project<T>(row: SqlRow, decode: (row: SqlRow) => T): T | undefined {
    try {
      const value = decode(row);
      this.#invalidRows.delete(String(row.id));
      return value;
    } catch (error) {
      if (!(error instanceof InvalidClipRowError)) throw error;
      this.#noteInvalid(error);
      return undefined;
    }
  }

  async #projectAsync<T>(row: SqlRow, decode: (row: SqlRow) => Promise<T>): Promise<T | undefined> {
    try {
      const value = await decode(row);
      this.#invalidRows.delete(String(row.id));
      return value;
    } catch (error) {
      if (!(error instanceof InvalidClipRowError)) throw error;
      this.#noteInvalid(error);
      return undefined;
    }
  }

  #records(rows: readonly SqlRow[]): ClipRecord[] {
    const records: ClipRecord[] = [];
    for (const row of rows) {
      const record = this.#project(row, (r) => decodeClipRecord(r, this.#cipher));
      if (record !== undefined) records.push(record);
    }
    return records;
  }

  #summaries(rows: readonly SqlRow[]): ClipSummary[] {
    const summaries: ClipSummary[] = [];
    for (const row of rows) {
      const summary = this.#project(row, decodeClipSummary);
      if (summary !== undefined) summaries.push(summary);
    }
    return summaries;
  }

  async #selectByIds(columns: string, table: string, idColumn: string, ids: readonly string[]): Promise<SqlRow[]> {
    const db = await this.#db();
    const rows: SqlRow[] = [];
    for (const chunk of chunked(distinct(ids), ID_CHUNK)) {
      rows.push(
        ...(await db.select(`SELECT ${columns} FROM ${table} WHERE ${idColumn} IN (${placeholderList(chunk.length)})`, chunk)),
      );
    }
    return rows;
  }

  async #indexed(record: ClipRecord): Promise<IndexedClip> {
    return { clip: record, text: await this.#cipher.open(record.content) };
  }

  // -------------------------------------------------------------------------------------------
  // Start

  async init(): Promise<void> {
    const db = await this.#db();
    if (!this.#maintenance) this.#log('debug', 'storage.init.skipMaintenance', {});
    await this.#index.init(db, this.#maintenance);
  }

  setActiveGroupKey(key: GroupKey | null): void {
    this.#activeKey = key;
  }

  // -------------------------------------------------------------------------------------------
  // Clips

  async upsertClip(record: ClipRecord): Promise<void> {
    const db = await this.#db();
    const before = await db.select(SEARCH_FIELDS_SQL, [record.id]);
    const params = await recordParams(record, this.#cipher);
    await db.execute(CLIP_UPSERT_SQL, params);
    const old = before[0];
    if (old === undefined || !sameSearchFields(searchFieldsOfRow(old), searchFieldsOf(record))) {
      await this.#index.indexClip(db, { clip: record, text: String(params[2]) }, true);
    }
  }

  async upsertClips(records: readonly ClipRecord[]): Promise<void> {
    if (records.length === 0) return;
    const db = await this.#db();
    const rows: SqlValue[][] = [];
    for (const record of records) rows.push(await recordParams(record, this.#cipher));
    for (const statement of multiRowInsert(CLIP_BULK_HEAD, rows, CLIP_BULK_TAIL, CLIP_UPSERT_CHUNK)) {
      await db.execute(statement.sql, statement.params);
    }
    await this.#index.reindexMany(
      db,
      records.map((clip, i) => ({ clip, text: String(rows[i]![2]) })),
    );
  }

  async commitCapture(record: ClipRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    const db = await this.#db();
    const fields = { id: record.id.slice(0, 8), type: record.type };
    this.#log('debug', 'storage.commitCapture.begin', { ...fields, bodies: outboxBodies.length });
    const params = await recordParams(record, this.#cipher);
    const entry: IndexedClip = { clip: record, text: String(params[2]) };
    const live = isLive(record, this.#now());
    const statements: SqlStatement[] = [
      { sql: CLIP_UPSERT_SQL, params },
      ...outboxBodies.map(outboxStatement),
      { sql: 'DELETE FROM clips_fts WHERE id = $1', params: [record.id] },
      ...(live ? [this.#index.fullTextInsert(entry)] : []),
    ];
    await this.#retry('commitCapture', () => db.executeBatch(statements));
    this.#log('debug', 'storage.commitCapture.commit', fields);
    if (live && !record.sensitive) this.#index.embedLater(db, [entry]);
  }

  async commitClipMutations(records: readonly ClipRecord[], outboxBodies: readonly OutboxBody[]): Promise<void> {
    if (records.length === 0 && outboxBodies.length === 0) return;
    const db = await this.#db();
    const now = this.#now();
    const entries: IndexedClip[] = [];
    const statements: SqlStatement[] = [];
    for (const record of records) {
      const params = await recordParams(record, this.#cipher);
      entries.push({ clip: record, text: String(params[2]) });
      statements.push({ sql: CLIP_UPSERT_SQL, params });
    }
    statements.push(...outboxBodies.map(outboxStatement));
    for (const entry of entries) {
      statements.push({ sql: 'DELETE FROM clips_fts WHERE id = $1', params: [entry.clip.id] });
      if (isLive(entry.clip, now)) statements.push(this.#index.fullTextInsert(entry));
    }
    const unindexable = entries.filter((entry) => !isLive(entry.clip, now) || entry.clip.sensitive);
    if (unindexable.length > 0 && (await this.#index.vectorTableExists(db))) {
      for (const entry of unindexable) {
        statements.push({ sql: 'DELETE FROM clip_search_vectors WHERE clip_id = $1', params: [entry.clip.id] });
      }
    }
    await this.#retry('commitClipMutations', () => db.executeBatch(statements));
    const embeddable = entries.filter((entry) => isLive(entry.clip, now) && !entry.clip.sensitive);
    if (embeddable.length > 0) this.#index.embedLater(db, embeddable);
  }

  async getClip(id: string): Promise<ClipRecord | null> {
    const db = await this.#db();
    const rows = await db.select('SELECT * FROM clips WHERE id = $1', [id]);
    return this.#records(rows)[0] ?? null;
  }

  async getClips(ids: readonly string[]): Promise<ClipRecord[]> {
    return this.#records(await this.#selectByIds('*', 'clips', 'id', ids));
  }

  async getClipRecords(ids: readonly string[]): Promise<PlainClip[]> {
    const rows = await this.#selectByIds('*', 'clips', 'id', ids);
    const byId = new Map<string, PlainClip>();
    for (const row of rows) {
      const plain = await this.#projectAsync(row, (r) => decodePlainClip(r, this.#cipher));
      if (plain !== undefined) byId.set(plain.id, plain);
    }
    const ordered: PlainClip[] = [];
    for (const id of distinct(ids)) {
      const plain = byId.get(id);
      if (plain !== undefined) ordered.push(plain);
    }
    return ordered;
  }

  async listClips(filter: ClipFilter = {}): Promise<ClipRecord[]> {
    const db = await this.#db();
    const query = listClipsQuery('*', filter, this.#nowIso());
    return this.#records(await db.select(query.sql, query.params));
  }

  async listClipSummaries(filter: ClipFilter = {}): Promise<ClipSummary[]> {
    const db = await this.#db();
    const query = listClipsQuery(SUMMARY_COLUMNS.join(', '), filter, this.#nowIso());
    return this.#summaries(await db.select(query.sql, query.params));
  }

  async listSyncClipIds(filter: SyncClipIdFilter = {}): Promise<string[]> {
    const db = await this.#db();
    const params: SqlValue[] = [];
    const where = [
      'ephemeral = 0',
      "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.localOnly') END, 0) = 0",
    ];
    if (!filter.includeDeleted) where.push('deleted_at IS NULL');
    if (!filter.includeExpired) {
      params.push(this.#nowIso());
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

  async clipsWithBlobId(blobId: string): Promise<ClipRecord[]> {
    const db = await this.#db();
    return this.#records(await db.select("SELECT * FROM clips WHERE json_extract(blob, '$.id') = $1", [blobId]));
  }

  async findByHash(hash: string): Promise<ClipRecord | null> {
    const db = await this.#db();
    const hashPrefix = hash.slice(0, 12);
    this.#log('debug', 'storage.findByHash.start', { hashPrefix });
    const label = 'findByHash';
    const rows = await this.#retry(label, () =>
      withTimeout(
        db.select('SELECT * FROM clips WHERE hash = $1 AND deleted_at IS NULL', [hash]),
        FIND_BY_HASH_TIMEOUT_MS,
        `${label} timed out after ${FIND_BY_HASH_TIMEOUT_MS}ms`,
      ),
    );
    const now = this.#now();
    const found = this.#records(rows).find((record) => isLive(record, now)) ?? null;
    this.#log('debug', 'storage.findByHash.done', { hashPrefix, found: found !== null });
    return found;
  }

  async findByHashes(hashes: readonly string[]): Promise<ClipRecord[]> {
    const unique = distinct(hashes);
    if (unique.length === 0) return [];
    const db = await this.#db();
    const rows = await db.select(
      'SELECT * FROM clips WHERE deleted_at IS NULL AND hash IN (SELECT value FROM json_each($1))',
      [jsonList(unique)],
    );
    const now = this.#now();
    return this.#records(rows).filter((record) => isLive(record, now));
  }

  async liveClipTypes(): Promise<string[]> {
    const db = await this.#db();
    const rows = await db.select(
      'SELECT DISTINCT type FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1)',
      [this.#nowIso()],
    );
    return rows.map((row) => String(row.type));
  }

  async snippetMarkedClips(): Promise<ClipRecord[]> {
    const db = await this.#db();
    return this.#records(
      await db.select(
        "SELECT * FROM clips WHERE type = 'text' AND deleted_at IS NULL AND " +
          "CASE WHEN json_valid(meta) THEN json_type(meta, '$.snippet') = 'object' ELSE 0 END",
      ),
    );
  }

  async duplicateContentHashes(): Promise<string[]> {
    const db = await this.#db();
    const rows = await db.select(
      'SELECT hash FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) ' +
        'GROUP BY hash HAVING COUNT(*) > 1',
      [this.#nowIso()],
    );
    return rows.map((row) => String(row.hash));
  }

  async storageUsage(): Promise<StorageUsage> {
    const db = await this.#db();
    const rows = await db.select(
      'SELECT type, COUNT(*) AS clips, SUM(COALESCE(' +
        "CASE WHEN json_valid(blob) THEN json_extract(blob, '$.bytes') END, length(CAST(content AS BLOB)))) AS bytes " +
        'FROM clips GROUP BY type',
    );
    const byType: Record<string, { clips: number; bytes: number }> = {};
    let totalBytes = 0;
    for (const row of rows) {
      const bytes = Number(row.bytes) || 0;
      byType[String(row.type)] = { clips: Number(row.clips) || 0, bytes };
      totalBytes += bytes;
    }
    return { totalBytes, byType };
  }

  async countOutsideRetention(maxAgeMs: number, now: string = this.#nowIso()): Promise<number> {
    const db = await this.#db();
    const rows = await db.select(
      'SELECT COUNT(*) AS count FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) ' +
        'AND pinned = 0 AND julianday(created_at) < julianday($1) - $2',
      [now, maxAgeMs / 86_400_000],
    );
    return countOf(rows, 'count');
  }

  async listTrashedBefore(isoTime: string): Promise<string[]> {
    const db = await this.#db();
    const rows = await db.select('SELECT id FROM clips WHERE deleted_at IS NOT NULL AND deleted_at <= $1', [isoTime]);
    return rows.map((row) => String(row.id));
  }

  async deleteClips(ids: readonly string[]): Promise<void> {
    const unique = distinct(ids);
    if (unique.length === 0) return;
    await this.#hardDelete(unique);
    await this.recordPurged(unique);
  }

  async prune(options: PruneOptions = {}): Promise<number> {
    const db = await this.#db();
    const now = options.now ?? this.#nowIso();
    const params: SqlValue[] = [now];
    let condition = '(expires_at IS NOT NULL AND expires_at <= $1)';
    if (options.maxAgeMs !== undefined) {
      params.push(options.maxAgeMs / 86_400_000);
      condition += ' OR (deleted_at IS NULL AND pinned = 0 AND julianday(created_at) < julianday($1) - $2)';
    }
    const rows = await db.select(`SELECT id FROM clips WHERE ${condition}`, params);
    const ids = rows.map((row) => String(row.id));
    await this.#hardDelete(ids);
    await this.trimOutbox();
    return ids.length;
  }

  /** Deletes clips for good with their derived rows, one batch per 400 ids. */
  async #hardDelete(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    const db = await this.#db();
    // The vector table exists only once something was embedded; deleting from a missing table would
    // fail the whole purge.
    const vectors = await this.#index.vectorTableExists(db);
    const targets: [string, string][] = [
      ['clips', 'id'],
      ['clips_fts', 'id'],
      ['clip_ai_enrichment', 'clip_id'],
      ['clip_thumbnails', 'clip_id'],
      ['clip_revisions', 'clip_id'],
      ...(vectors ? ([['clip_search_vectors', 'clip_id']] as [string, string][]) : []),
    ];
    for (const chunk of chunked(distinct(ids), ID_CHUNK)) {
      const list = placeholderList(chunk.length);
      await db.executeBatch(
        targets.map(([table, column]) => ({ sql: `DELETE FROM ${table} WHERE ${column} IN (${list})`, params: chunk })),
      );
    }
  }

  async listInvalidClipRecords(): Promise<InvalidClipRow[]> {
    const db = await this.#db();
    const rows = await db.select(`SELECT ${SUMMARY_COLUMNS.join(', ')} FROM clips`);
    this.#summaries(rows);
    const present = new Set(rows.map((row) => String(row.id)));
    for (const id of this.#invalidRows.keys()) if (!present.has(id)) this.#invalidRows.delete(id);
    return [...this.#invalidRows.values()];
  }

  async exportInvalidClipRow(id: string): Promise<Readonly<Record<string, unknown>> | null> {
    const db = await this.#db();
    return (await db.select('SELECT * FROM clips WHERE id = $1', [id]))[0] ?? null;
  }

  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const db = await this.#db();
    return this.#index.search(db, text, options, (filter) => this.listClipSummaries(filter));
  }

  async searchFts(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const db = await this.#db();
    return this.#index.searchFts(db, text, options, (filter) => this.listClipSummaries(filter));
  }

  // -------------------------------------------------------------------------------------------
  // Revisions

  async listClipRevisions(clipId: string): Promise<ClipRevision[]> {
    const db = await this.#db();
    const rows = await db.select('SELECT * FROM clip_revisions WHERE clip_id = $1 ORDER BY created_at DESC', [clipId]);
    return rows.map((row) => decodeRevision(row, this.#cipher));
  }

  async saveClipRevision(revision: ClipRevision): Promise<void> {
    if (revision.reason !== 'conflict') throw new Error(REVISION_REFUSED);
    const db = await this.#db();
    const content = await this.#cipher.open(revision.content);
    await db.executeBatch([
      { sql: 'DELETE FROM clip_revisions WHERE clip_id = $1', params: [revision.clipId] },
      {
        sql:
          'INSERT INTO clip_revisions (id, clip_id, title, content, bytes, reason, operation, model, created_at) ' +
          'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
        params: [
          revision.id,
          revision.clipId,
          revision.title,
          content,
          revision.bytes ?? 0,
          revision.reason,
          revision.operation ?? null,
          revision.model ?? null,
          revision.createdAt,
        ],
      },
      {
        sql:
          'DELETE FROM clip_revisions WHERE clip_id = $1 AND id NOT IN ' +
          '(SELECT id FROM clip_revisions WHERE clip_id = $1 ORDER BY created_at DESC LIMIT 1)',
        params: [revision.clipId],
      },
    ]);
  }

  async deleteClipRevisions(clipId: string): Promise<void> {
    const db = await this.#db();
    await db.execute('DELETE FROM clip_revisions WHERE clip_id = $1', [clipId]);
  }

  // -------------------------------------------------------------------------------------------
  // Enrichment

  async getClipAiEnrichment(clipId: string): Promise<ClipEnrichment | null> {
    const db = await this.#db();
    const rows = await db.select(`SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id = $1`, [clipId]);
    return rows[0] === undefined ? null : decodeEnrichment(rows[0]);
  }

  async getClipAiEnrichments(ids: readonly string[]): Promise<ClipEnrichment[]> {
    return (await this.#selectByIds(ENRICHMENT_COLUMNS_SQL, 'clip_ai_enrichment', 'clip_id', ids)).map(decodeEnrichment);
  }

  async listClipAiEnrichments(): Promise<ClipEnrichment[]> {
    const db = await this.#db();
    return (await db.select(`SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment`)).map(decodeEnrichment);
  }

  async saveClipAiEnrichment(enrichment: ClipEnrichment): Promise<void> {
    const db = await this.#db();
    await db.execute(ENRICHMENT_UPSERT_SQL, enrichmentParams(enrichment));
    const clip = await this.getClip(enrichment.clipId);
    if (clip !== null) await this.#index.indexClip(db, await this.#indexed(clip), true);
  }

  async deleteClipAiEnrichment(clipId: string): Promise<void> {
    const db = await this.#db();
    await db.execute('DELETE FROM clip_ai_enrichment WHERE clip_id = $1', [clipId]);
    const clip = await this.getClip(clipId);
    if (clip === null) await this.#index.removeClip(db, clipId);
    else await this.#index.indexClip(db, await this.#indexed(clip), false);
  }

  async invalidateSemanticIndex(): Promise<void> {
    await this.#index.invalidate(await this.#db());
  }

  async semanticIndexStatus(): Promise<SemanticIndexStatus> {
    return this.#index.status(await this.#db());
  }

  async backfillEmbeddings(options: BackfillOptions = {}): Promise<SemanticIndexStatus> {
    return this.#index.backfill(await this.#db(), options);
  }

  async recordIndexFailure(code: string): Promise<void> {
    await this.#index.recordFailure(await this.#db(), code);
  }

  // -------------------------------------------------------------------------------------------
  // Thumbnails

  async getClipThumbnails(clipId: string): Promise<ClipThumbnails | null> {
    const db = await this.#db();
    const rows = await db.select('SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails WHERE clip_id = $1', [clipId]);
    return rows[0] === undefined ? null : decodeThumbnails(rows[0]);
  }

  async getClipThumbnailsMany(clipIds: readonly string[]): Promise<ClipThumbnails[]> {
    const unique = distinct(clipIds);
    if (unique.length === 0) return [];
    const db = await this.#db();
    const rows = await db.select(
      'SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails WHERE clip_id IN (SELECT value FROM json_each($1))',
      [jsonList(unique)],
    );
    return rows.map(decodeThumbnails);
  }

  async listClipThumbnails(): Promise<ClipThumbnails[]> {
    const db = await this.#db();
    return (await db.select('SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails')).map(decodeThumbnails);
  }

  async saveClipThumbnails(entry: ClipThumbnails): Promise<void> {
    const db = await this.#db();
    await db.execute(
      'INSERT INTO clip_thumbnails (clip_id, thumb_list, thumb_card) VALUES ($1, $2, $3) ' +
        'ON CONFLICT(clip_id) DO UPDATE SET thumb_list = $2, thumb_card = $3',
      thumbnailParams(entry),
    );
  }

  async deleteClipThumbnails(clipId: string): Promise<void> {
    const db = await this.#db();
    await db.execute('DELETE FROM clip_thumbnails WHERE clip_id = $1', [clipId]);
  }

  // -------------------------------------------------------------------------------------------
  // Collections and devices

  async upsertCollection(collection: CollectionRecord): Promise<void> {
    const db = await this.#db();
    await db.execute(COLLECTION_UPSERT_SQL, collectionParams(collection));
  }

  async commitCollectionMutation(collection: CollectionRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    const db = await this.#db();
    await db.executeBatch([
      { sql: COLLECTION_UPSERT_SQL, params: collectionParams(collection) },
      ...outboxBodies.map(outboxStatement),
    ]);
  }

  async getCollection(id: string): Promise<CollectionRecord | null> {
    const db = await this.#db();
    const rows = await db.select(`SELECT ${COLLECTION_COLUMNS_SQL} FROM collections WHERE id = $1`, [id]);
    return rows[0] === undefined ? null : this.#collection(rows[0]);
  }

  async listCollections(): Promise<CollectionRecord[]> {
    const db = await this.#db();
    const rows = await db.select(
      `SELECT ${COLLECTION_COLUMNS_SQL} FROM collections WHERE deleted_at IS NULL ORDER BY "order" ASC`,
    );
    return rows.map((row) => this.#collection(row)).filter((record): record is CollectionRecord => record !== null);
  }

  #collection(row: SqlRow): CollectionRecord | null {
    const record = decodeCollection(row);
    if (record === null) this.#log('warn', 'storage.collection.invalid', { id: String(row.id) });
    return record;
  }

  async listDevices(): Promise<DeviceRecord[]> {
    const db = await this.#db();
    return (await db.select(`SELECT ${DEVICE_COLUMNS_SQL} FROM devices`)).map(decodeDevice);
  }

  async upsertDevice(device: DeviceRecord): Promise<void> {
    const db = await this.#db();
    await db.execute(DEVICE_UPSERT_SQL, deviceParams(device));
  }

  // -------------------------------------------------------------------------------------------
  // Key-value documents

  async #getKv(key: string): Promise<unknown> {
    const db = await this.#db();
    const rows = await db.select('SELECT value FROM kv WHERE key = $1', [key]);
    const value = rows[0]?.value;
    if (typeof value !== 'string') return null;
    try {
      return JSON.parse(value) as unknown;
    } catch {
      this.#log('warn', 'storage.kv.invalid', { key });
      return null;
    }
  }

  async #setKv(key: string, value: unknown): Promise<void> {
    const db = await this.#db();
    await db.execute('INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2', [
      key,
      JSON.stringify(value ?? null),
    ]);
  }

  async #getList(key: string): Promise<unknown[]> {
    const value = await this.#getKv(key);
    return Array.isArray(value) ? value : [];
  }

  async getSettings(): Promise<StoredSettings | null> {
    const value = await this.#getKv('settings');
    return isPlainObject(value) ? value : null;
  }

  async saveSettings(document: StoredSettings): Promise<void> {
    await this.#setKv('settings', document);
  }

  async mergeSettings(changes: StoredSettings, base: StoredSettings = {}): Promise<StoredSettings> {
    const db = await this.#db();
    const params: SqlValue[] = ['settings', JSON.stringify(base)];
    const setters: string[] = [];
    for (const [key, value] of Object.entries(changes)) {
      if (!SETTINGS_KEY_PATTERN.test(key)) throw new RangeError(`invalid settings key ${JSON.stringify(key)}`);
      if (value === undefined) continue;
      params.push(`$."${key}"`, JSON.stringify(value));
      setters.push(`$${params.length - 1}, json($${params.length})`);
    }
    const stored = "CASE WHEN json_valid(kv.value) THEN CASE WHEN json_type(kv.value) = 'object' THEN kv.value END END";
    const apply = (document: string): string => (setters.length === 0 ? document : `json_set(${document}, ${setters.join(', ')})`);
    await db.execute(
      `INSERT INTO kv (key, value) VALUES ($1, ${apply('json($2)')}) ` +
        `ON CONFLICT(key) DO UPDATE SET value = ${apply(`json_patch($2, COALESCE(${stored}, '{}'))`)}`,
      params,
    );
    return (await this.getSettings()) ?? {};
  }

  async getPasteStack(): Promise<unknown[]> {
    return this.#getList('pasteStack');
  }

  async savePasteStack(stack: readonly unknown[]): Promise<void> {
    await this.#setKv('pasteStack', stack);
  }

  async getPasteStackSession(): Promise<unknown> {
    return this.#getKv('pasteStackSession');
  }

  async savePasteStackSession(session: unknown): Promise<void> {
    await this.#setKv('pasteStackSession', session);
  }

  async getPasteStackHistory(): Promise<unknown[]> {
    return this.#getList('pasteStackHistory');
  }

  async savePasteStackHistory(history: readonly unknown[]): Promise<void> {
    await this.#setKv('pasteStackHistory', history);
  }

  async listAiFeedback(): Promise<AiFeedbackEntry[]> {
    return (await this.#getList('aiFeedback')).filter(isPlainObject) as unknown as AiFeedbackEntry[];
  }

  async saveAiFeedback(entry: AiFeedbackEntry): Promise<void> {
    const old = await this.listAiFeedback();
    const kept = old.filter((item) => item.clipId !== entry.clipId || item.kind !== entry.kind);
    await this.#setKv('aiFeedback', [entry, ...kept].slice(0, AI_FEEDBACK_KEEP));
  }

  async loadImagePixelHashes(): Promise<Record<string, unknown>> {
    const value = await this.#getKv('imagePixelHashes');
    return isPlainObject(value) ? value : {};
  }

  async saveImagePixelHashes(hashes: Readonly<Record<string, unknown>>): Promise<void> {
    await this.#setKv('imagePixelHashes', hashes);
  }

  // -------------------------------------------------------------------------------------------
  // Outbox

  async enqueueOutbox(body: OutboxBody): Promise<QueuedChange> {
    const db = await this.#db();
    const result = await db.execute(OUTBOX_INSERT_SQL, outboxParams(body));
    return { seq: result.lastInsertId || 0, body };
  }

  async enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void> {
    const db = await this.#db();
    const inserts = multiRowInsert('INSERT INTO outbox (body, kind, clip_id) VALUES', bodies.map(outboxParams), '', OUTBOX_INSERT_CHUNK);
    for (const statement of inserts) await db.execute(statement.sql, statement.params);
  }

  async discardOutbox(): Promise<void> {
    const db = await this.#db();
    await this.#retry('discardOutbox', () => db.execute('DELETE FROM outbox'));
  }

  async trimOutbox(): Promise<void> {
    const db = await this.#db();
    await db.execute('DELETE FROM outbox WHERE seq <= (SELECT seq FROM outbox ORDER BY seq DESC LIMIT 1 OFFSET $1)', [
      OUTBOX_KEEP,
    ]);
  }

  async pendingClipIds(): Promise<string[]> {
    const db = await this.#db();
    return (await db.select(pendingClipIdsSelect.sql, pendingClipIdsSelect.params)).map((row) => String(row.id));
  }

  // -------------------------------------------------------------------------------------------
  // Purges

  async recordPurged(ids: readonly string[], at: number = this.#now().getTime(), mode: PurgeMode = 'synced'): Promise<void> {
    const statements = purgeStatements(ids, Math.floor(at), mode === 'local');
    if (statements.length === 0) return;
    const db = await this.#db();
    await this.#retry('recordPurged', () => db.executeBatch(statements));
  }

  async isPurged(id: string): Promise<boolean> {
    const db = await this.#db();
    return (await db.select('SELECT id FROM clip_purge WHERE id = $1', [id])).length > 0;
  }

  async purgedAmong(ids: readonly string[]): Promise<string[]> {
    const unique = distinct(ids);
    if (unique.length === 0) return [];
    const db = await this.#db();
    const rows = await db.select('SELECT id FROM clip_purge WHERE id IN (SELECT value FROM json_each($1))', [jsonList(unique)]);
    return rows.map((row) => String(row.id));
  }

  // -------------------------------------------------------------------------------------------
  // Sync bookkeeping

  async ensureSyncOrigin(origin: string): Promise<void> {
    const db = await this.#db();
    const counter = (await db.select(syncCounterSelect.sql))[0];
    if (counter !== undefined && counter.origin === origin) return;
    const statements = counter === undefined ? seedSyncOriginStatements(origin) : [switchSyncOriginStatement(origin)];
    await this.#retry('ensureSyncOrigin', () => db.executeBatch(statements));
  }

  async syncSeededThrough(): Promise<number> {
    const db = await this.#db();
    return countOf(await db.select(syncSeededSelect.sql), 'seeded');
  }

  async syncVector(): Promise<Record<string, number>> {
    const db = await this.#db();
    return syncVectorOf(await db.select(syncVectorSelect.sql));
  }

  async rewindSyncVector(): Promise<void> {
    const db = await this.#db();
    await db.execute(syncVectorRewind.sql);
  }

  async listSyncVersions(origin: string, after: number, through: number, limit: number): Promise<SyncVersion[]> {
    const db = await this.#db();
    const query = syncVersionsRangeSelect(origin, after, through, limit);
    const rows = await db.select(query.sql, query.params);
    const asked = rows.map((row) => ({ kind: row.kind as SyncKind, id: String(row.record_id) }));
    return syncVersionRows(rows, asked);
  }

  async getSyncVersions(records: readonly SyncRecordRef[]): Promise<SyncVersion[]> {
    const db = await this.#db();
    const rows: SqlRow[] = [];
    for (const query of syncVersionsOfRecordsSelects(records)) rows.push(...(await db.select(query.sql, query.params)));
    return syncVersionRows(rows, records);
  }

  async addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, triedBy?: string): Promise<void> {
    const statements = addHolesStatements(origin, seqs, createdAt, triedBy);
    if (statements.length === 0) return;
    const db = await this.#db();
    await this.#retry('addSyncHoles', () => db.executeBatch(statements));
  }

  async listSyncHoles(peer: string, limit: number, expiredBefore: number): Promise<SyncHole[]> {
    const db = await this.#db();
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
    const db = await this.#db();
    const statements = answerHolesStatements(origin, after, through, stillMissing, peer);
    await this.#retry('answerSyncHoles', () => db.executeBatch(statements));
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    const db = await this.#db();
    await db.executeBatch(markDeliveredStatements(origin, seq, peer));
  }

  async recordPeerVector(peer: string, vector: VersionVector): Promise<void> {
    const db = await this.#db();
    const statements = peerVectorStatements(peer, vector);
    await this.#retry('recordPeerVector', () => db.executeBatch(statements));
  }

  async compactSyncVersions(knownPeers: readonly string[], removedPeers: readonly string[]): Promise<number> {
    const db = await this.#db();
    const [forget, compact] = compactVersionsStatements(knownPeers, removedPeers);
    await this.#retry('compactSyncVersions', () => db.execute(forget.sql, forget.params));
    const result = await this.#retry('compactSyncVersions', () => db.execute(compact.sql, compact.params));
    return result.rowsAffected;
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const db = await this.#db();
    const backlog: Record<string, number> = {};
    for (const row of await db.select(peerBacklogSelect.sql)) backlog[String(row.peer)] = Number(row.backlog) || 0;
    return backlog;
  }

  async maxLamportCounter(): Promise<number> {
    const db = await this.#db();
    return countOf(await db.select(maxLamportCounterSelect.sql), 'counter');
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    const db = await this.#db();
    const previous = new Map<string, SearchFields>();
    for (const row of await this.#selectByIds(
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
      ...syncBatchStatements(batch, this.#now().getTime()),
      ...(await this.#index.syncIndexStatements(
        db,
        changed.map((clip) => ({ clip, text: clip.text })),
      )),
    ];
    if (statements.length === 0) return;
    await this.#retry('commitSyncBatch', () => db.executeBatch(statements));
  }

  // -------------------------------------------------------------------------------------------
  // Derived data

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    const db = await this.#db();
    await ignoreFailure(
      () =>
        db.execute(
          'DELETE FROM clip_revisions WHERE clip_id NOT IN (SELECT id FROM clips) OR clip_id IN (SELECT id FROM clips WHERE sensitive = 1)',
        ),
      undefined,
    );
    await ignoreFailure(() => db.execute('DELETE FROM clip_thumbnails WHERE clip_id NOT IN (SELECT id FROM clips)'), undefined);
    const enrichment = await db.execute(
      'DELETE FROM clip_ai_enrichment WHERE clip_id NOT IN (SELECT id FROM clips) OR clip_id IN (SELECT id FROM clips WHERE sensitive = 1)',
    );
    const search = await db.execute('DELETE FROM clips_fts WHERE id NOT IN (SELECT id FROM clips)');
    let embeddings = 0;
    if (await this.#index.vectorsAvailable(db)) {
      embeddings = await ignoreFailure(
        async () =>
          (
            await db.execute(
              'DELETE FROM clip_search_vectors WHERE clip_id NOT IN (SELECT id FROM clips WHERE deleted_at IS NULL ' +
                'AND sensitive = 0 AND (expires_at IS NULL OR expires_at > $1))',
              [this.#nowIso()],
            )
          ).rowsAffected,
        0,
      );
    }
    return { enrichment: enrichment.rowsAffected, search: search.rowsAffected, embeddings };
  }

  async rebuildSearchIndex(): Promise<void> {
    await this.#index.rebuild(await this.#db());
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.#index.setEmbeddingsEnabled(enabled);
  }
}

/** The promise's outcome, or a failure with `message` after `ms` milliseconds. */
function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
