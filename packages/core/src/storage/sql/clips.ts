// The clip role of `SqlStorage`: clip rows with their search-index upkeep, the list queries, deleting
// for good (with every derived row) and the kept revisions. Writes that race with other windows run
// under the busy retry; lists of ids go out in chunks under SQLite's parameter limit.

import { chunked, CLIP_UPSERT_CHUNK, distinct, ID_CHUNK, jsonList, multiRowInsert, placeholderList } from '../../database/sql.ts';
import type { SqlStatement, SqlValue } from '../../database/sql.ts';
import type { BodyStatement, DatabaseBridge, SqlRow } from '../../database/bridge.ts';
import { utf8Encode } from '../../keys/bytes.ts';
import type { ClipRecord } from '../../records/types.ts';
import { isLive } from '../clip-rules.ts';
import { listClipsQuery, trashPageQuery } from '../list-query.ts';
import { trashPurgeStatements } from '../sync-statements.ts';
import {
  CLIP_COLUMNS,
  decodePlainClip,
  decodeRevision,
  recordParams,
  sameSearchFields,
  searchFieldsOf,
  searchFieldsOfRow,
  SUMMARY_COLUMNS,
} from '../rows.ts';
import { fullTextDelete } from '../fts-rows.ts';
import { vectorDelete } from '../vector-rows.ts';
import type { IndexedClip } from '../search-index.ts';
import { REVISION_REFUSED } from '../types.ts';
import type {
  ClipFilter,
  ClipRevision,
  ClipStore,
  ClipSummary,
  HeldClip,
  InvalidClipRow,
  OutboxBody,
  PlainClip,
  PruneOptions,
  StorageUsage,
  SyncStore,
  TrashPageRequest,
} from '../types.ts';
import { countOf } from './connection.ts';
import type { SqlConnection } from './connection.ts';
import { CLIP_UPSERT_SQL, OUTBOX_INSERT_SQL, outboxColumns, outboxStatement } from './writes.ts';

/**
 * The tables that hold rows derived from a clip, each with its clip id column. The embeddings and their
 * mapping go apart, by rowid (vector-rows.ts).
 */
const DERIVED_TABLES: readonly (readonly [string, string])[] = [
  ['clips_fts_rows', 'clip_id'],
  ['clip_ai_enrichment', 'clip_id'],
  ['clip_thumbnails', 'clip_id'],
  ['clip_revisions', 'clip_id'],
];

/**
 * Whether a row's text is cut for a list: longer than `$held` characters (a whole number put in by
 * `getHeldClips`), and not a sealed envelope kept as JSON, which only opens whole.
 */
const HELD_CUT = "(length(content) > $held AND NOT (substr(content, 1, 1) = '{' AND json_valid(content)))";
/** The columns of a held clip: a cut text and no rich text, with the text's whole length when cut. */
const HELD_COLUMNS = [
  ...CLIP_COLUMNS.map((column) => {
    if (column === 'content') return `CASE WHEN ${HELD_CUT} THEN substr(content, 1, $held) ELSE content END AS content`;
    if (column === 'html') return `CASE WHEN ${HELD_CUT} THEN NULL ELSE html END AS html`;
    return column;
  }),
  `CASE WHEN ${HELD_CUT} THEN length(content) END AS content_chars`,
].join(', ');

export const FIND_BY_HASH_TIMEOUT_MS = 5000;
/** Capture texts of at least this many UTF-8 bytes go to the back end as bytes, sealed there. */
export const BODY_FRAME_BYTES = 64 * 1024;

const CLIP_BULK_HEAD = `INSERT INTO clips (${CLIP_COLUMNS.join(', ')}) VALUES`;
const CLIP_BULK_TAIL = `ON CONFLICT(id) DO UPDATE SET ${CLIP_COLUMNS.slice(1)
  .map((column) => `${column} = excluded.${column}`)
  .join(', ')}`;

/**
 * The kinds of live clips, asked after every change of the library: each kind found by a step through the
 * index on (deleted_at, type), then kept when one of its clips has not expired. A plain DISTINCT reads every
 * row of the library.
 */
const LIVE_TYPES_SQL =
  'WITH RECURSIVE kinds(type) AS (SELECT (SELECT MIN(type) FROM clips WHERE deleted_at IS NULL) ' +
  'UNION ALL SELECT (SELECT MIN(type) FROM clips WHERE deleted_at IS NULL AND type > kinds.type) ' +
  'FROM kinds WHERE kinds.type IS NOT NULL) ' +
  'SELECT type FROM kinds WHERE type IS NOT NULL AND EXISTS (SELECT 1 FROM clips WHERE deleted_at IS NULL ' +
  'AND clips.type = kinds.type AND (expires_at IS NULL OR expires_at > $1))';

const SEARCH_FIELDS_SQL = 'SELECT hash,title,preview,type,sensitive,deleted_at,expires_at FROM clips WHERE id = $1';

/**
 * The live text clips with snippet settings, found through the index of the settings' test alone
 * (idx_clips_snippet): the unary + keeps the list indexes on deleted_at and type off the other terms, which
 * the planner would otherwise take and read every text clip.
 */
export const SNIPPET_MARKED_SQL =
  "SELECT * FROM clips WHERE +type = 'text' AND +deleted_at IS NULL AND " +
  "CASE WHEN json_valid(meta) THEN json_type(meta, '$.snippet') = 'object' ELSE 0 END";

/**
 * The hashes that two or more live, unexpired clips share; $1 is now. Through the index of the live
 * clips' hashes (in hash order, with their expiry) when `indexed`: the planner would otherwise read every
 * live clip through a list index and sort them all.
 */
export function duplicateHashesSql(indexed: boolean): string {
  return (
    `SELECT hash FROM clips${indexed ? ' INDEXED BY idx_clips_live_hash' : ''} ` +
    'WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) GROUP BY hash HAVING COUNT(*) > 1'
  );
}

/** The promise's outcome, or a failure with `message` after `ms` milliseconds. */
function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export class SqlClipStore implements Required<ClipStore> {
  readonly #c: SqlConnection;
  readonly #sync: Pick<Required<SyncStore>, 'recordPurged' | 'trimOutbox'>;

  constructor(connection: SqlConnection, sync: Pick<Required<SyncStore>, 'recordPurged' | 'trimOutbox'>) {
    this.#c = connection;
    this.#sync = sync;
  }

  // -------------------------------------------------------------------------------------------
  // Clips

  async upsertClip(record: ClipRecord): Promise<void> {
    const db = await this.#c.db();
    const before = await db.select(SEARCH_FIELDS_SQL, [record.id]);
    const params = await recordParams(record, this.#c.cipher);
    await db.execute(CLIP_UPSERT_SQL, params);
    const old = before[0];
    if (old === undefined || !sameSearchFields(searchFieldsOfRow(old), searchFieldsOf(record))) {
      await this.#c.index.indexClip(db, { clip: record, text: String(params[2]) }, true);
    }
  }

  async upsertClips(records: readonly ClipRecord[]): Promise<void> {
    if (records.length === 0) return;
    const db = await this.#c.db();
    const rows: SqlValue[][] = [];
    for (const record of records) rows.push(await recordParams(record, this.#c.cipher));
    for (const statement of multiRowInsert(CLIP_BULK_HEAD, rows, CLIP_BULK_TAIL, CLIP_UPSERT_CHUNK)) {
      await db.execute(statement.sql, statement.params);
    }
    await this.#c.index.reindexMany(
      db,
      records.map((clip, i) => ({ clip, text: String(rows[i]![2]) })),
    );
  }

  async commitCapture(record: ClipRecord, outboxBodies: readonly OutboxBody[], contentBytes?: Uint8Array): Promise<void> {
    const db = await this.#c.db();
    const fields = { id: record.id.slice(0, 8), type: record.type };
    this.#c.log('debug', 'storage.commitCapture.begin', { ...fields, bodies: outboxBodies.length });
    const params = await recordParams(record, this.#c.cipher);
    const entry: IndexedClip = { clip: record, text: String(params[2]) };
    const live = isLive(record, this.#c.now());
    // The insert replaces the clip's row; a clip no longer live only loses it.
    const fullText = live ? this.#c.index.fullTextInsert(entry) : [fullTextDelete(record.id)];
    const framed = this.#framedCapture(db, record, params, outboxBodies, fullText, contentBytes);
    // The outbox entries as JSON only when the batch goes as JSON: turning the clip's entry into JSON
    // seals its content here, which the framed batch leaves to the back end.
    const statements = (): SqlStatement[] => [{ sql: CLIP_UPSERT_SQL, params }, ...outboxBodies.map(outboxStatement), ...fullText];
    await this.#c.retry('commitCapture', () => (framed === null ? db.executeBatch(statements()) : framed()));
    this.#c.log('debug', 'storage.commitCapture.commit', { ...fields, framed: framed !== null });
    if (live && !record.sensitive) this.#c.index.embedLater(db, [entry]);
  }

  /**
   * For a long text under the key in force: the batch with the text sent once as bytes, and the clip's
   * outbox entry sealed by the back end (the page neither seals nor quotes the text). Null when the
   * batch goes as JSON.
   */
  #framedCapture(
    db: DatabaseBridge,
    record: ClipRecord,
    params: readonly SqlValue[],
    outboxBodies: readonly OutboxBody[],
    fullText: readonly SqlStatement[],
    contentBytes: Uint8Array | undefined,
  ): (() => Promise<number>) | null {
    const key = this.#c.cipher.currentKey();
    const send = db.executeBatchWithBody?.bind(db);
    const text = String(params[2]);
    if (send === undefined || key === null || key.id !== record.content.keyId || text.length < BODY_FRAME_BYTES / 3) return null;
    const body = contentBytes ?? utf8Encode(text);
    if (body.length < BODY_FRAME_BYTES) return null;
    const asBody = (statement: SqlStatement): BodyStatement => ({
      sql: statement.sql,
      params: statement.params.map((value) => (value === text ? { $body: 'text' } : value)),
    });
    const outbox = outboxBodies.map((entry): BodyStatement => {
      if ((entry as { clip?: unknown }).clip !== record) return asBody(outboxStatement(entry));
      // Same JSON as the JSON path writes, the envelope in the content's place.
      const json = JSON.stringify({ ...entry, clip: { ...record, content: null } });
      return { sql: OUTBOX_INSERT_SQL, params: [{ $sealedBody: { json, at: '/clip/content', keyId: key.id } }, ...outboxColumns(entry)] };
    });
    const framed: BodyStatement[] = [asBody({ sql: CLIP_UPSERT_SQL, params: [...params] }), ...outbox, ...fullText.map(asBody)];
    return () => send(framed, body, key.key);
  }

  async commitClipMutations(records: readonly ClipRecord[], outboxBodies: readonly OutboxBody[]): Promise<void> {
    if (records.length === 0 && outboxBodies.length === 0) return;
    const db = await this.#c.db();
    const now = this.#c.now();
    const entries: IndexedClip[] = [];
    const statements: SqlStatement[] = [];
    for (const record of records) {
      const params = await recordParams(record, this.#c.cipher);
      entries.push({ clip: record, text: String(params[2]) });
      statements.push({ sql: CLIP_UPSERT_SQL, params });
    }
    statements.push(...outboxBodies.map(outboxStatement));
    for (const entry of entries) {
      statements.push(...(isLive(entry.clip, now) ? this.#c.index.fullTextInsert(entry) : [fullTextDelete(entry.clip.id)]));
    }
    const unindexable = entries.filter((entry) => !isLive(entry.clip, now) || entry.clip.sensitive);
    if (unindexable.length > 0 && (await this.#c.index.vectorTableExists(db))) {
      for (const entry of unindexable) statements.push(...vectorDelete(entry.clip.id));
    }
    await this.#c.retry('commitClipMutations', () => db.executeBatch(statements));
    const embeddable = entries.filter((entry) => isLive(entry.clip, now) && !entry.clip.sensitive);
    if (embeddable.length > 0) this.#c.index.embedLater(db, embeddable);
  }

  async getClip(id: string): Promise<ClipRecord | null> {
    const db = await this.#c.db();
    const rows = await db.select('SELECT * FROM clips WHERE id = $1', [id]);
    return this.#c.records(rows)[0] ?? null;
  }

  async getClips(ids: readonly string[]): Promise<ClipRecord[]> {
    return this.#c.records(await this.#c.selectByIds('*', 'clips', 'id', ids));
  }

  async getHeldClips(ids: readonly string[], heldChars: number): Promise<HeldClip[]> {
    const limit = Math.max(0, Math.floor(heldChars));
    const rows = await this.#c.selectByIds(HELD_COLUMNS.replaceAll('$held', String(limit)), 'clips', 'id', ids);
    const held: HeldClip[] = [];
    for (const row of rows) {
      const chars = typeof row.content_chars === 'number' ? row.content_chars : Number.NaN;
      const cut = Number.isFinite(chars) && chars > limit;
      const [record] = this.#c.records([row]);
      if (record !== undefined) held.push(cut ? { record, fullChars: chars } : { record });
    }
    return held;
  }

  async getClipRecords(ids: readonly string[]): Promise<PlainClip[]> {
    const rows = await this.#c.selectByIds('*', 'clips', 'id', ids);
    const byId = new Map<string, PlainClip>();
    for (const row of rows) {
      const plain = await this.#c.projectAsync(row, (r) => decodePlainClip(r, this.#c.cipher));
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
    const db = await this.#c.db();
    const query = listClipsQuery('*', filter, this.#c.nowIso());
    return this.#c.records(await db.select(query.sql, query.params));
  }

  async listClipSummaries(filter: ClipFilter = {}): Promise<ClipSummary[]> {
    const db = await this.#c.db();
    const query = listClipsQuery(SUMMARY_COLUMNS.join(', '), filter, this.#c.nowIso());
    return this.#c.summaries(await db.select(query.sql, query.params));
  }

  async clipsWithBlobId(blobId: string): Promise<ClipRecord[]> {
    const db = await this.#c.db();
    return this.#c.records(await db.select("SELECT * FROM clips WHERE json_extract(blob, '$.id') = $1", [blobId]));
  }

  async referencedBlobIds(): Promise<string[]> {
    const db = await this.#c.db();
    // Read from the blob id index alone: a clean-up at start must not read every clip.
    const rows = await db.select(
      "SELECT DISTINCT json_extract(blob, '$.id') AS id FROM clips WHERE json_extract(blob, '$.id') IS NOT NULL",
    );
    return rows.map((row) => String(row.id));
  }

  async findByHash(hash: string): Promise<ClipRecord | null> {
    const db = await this.#c.db();
    const hashPrefix = hash.slice(0, 12);
    this.#c.log('debug', 'storage.findByHash.start', { hashPrefix });
    const label = 'findByHash';
    const rows = await this.#c.retry(label, () =>
      withTimeout(
        db.select('SELECT * FROM clips WHERE hash = $1 AND deleted_at IS NULL', [hash]),
        FIND_BY_HASH_TIMEOUT_MS,
        `${label} timed out after ${FIND_BY_HASH_TIMEOUT_MS}ms`,
      ),
    );
    const now = this.#c.now();
    const found = this.#c.records(rows).find((record) => isLive(record, now)) ?? null;
    this.#c.log('debug', 'storage.findByHash.done', { hashPrefix, found: found !== null });
    return found;
  }

  async findByHashes(hashes: readonly string[]): Promise<ClipRecord[]> {
    const unique = distinct(hashes);
    if (unique.length === 0) return [];
    const db = await this.#c.db();
    const rows = await db.select(
      // Through the hash index: with a bare deleted_at, SQLite reads every live clip through a list index.
      'SELECT * FROM clips WHERE hash IN (SELECT value FROM json_each($1)) AND +deleted_at IS NULL',
      [jsonList(unique)],
    );
    const now = this.#c.now();
    return this.#c.records(rows).filter((record) => isLive(record, now));
  }

  async liveClipTypes(): Promise<string[]> {
    const db = await this.#c.db();
    const rows = await db.select(LIVE_TYPES_SQL, [this.#c.nowIso()]);
    return rows.map((row) => String(row.type));
  }

  async snippetMarkedClips(): Promise<ClipRecord[]> {
    const db = await this.#c.db();
    return this.#c.records(await db.select(SNIPPET_MARKED_SQL));
  }

  async duplicateContentHashes(): Promise<string[]> {
    const db = await this.#c.db();
    const params = [this.#c.nowIso()];
    let rows: SqlRow[];
    try {
      rows = await db.select(duplicateHashesSql(true), params);
    } catch (error) {
      // A large library builds the index in the background after an upgrade: until then, every clip.
      if (!String(error).includes('no such index')) throw error;
      rows = await db.select(duplicateHashesSql(false), params);
    }
    return rows.map((row) => String(row.hash));
  }

  async storageUsage(): Promise<StorageUsage> {
    const db = await this.#c.db();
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

  async countOutsideRetention(maxAgeMs: number, now: string = this.#c.nowIso()): Promise<number> {
    const db = await this.#c.db();
    const rows = await db.select(
      'SELECT COUNT(*) AS count FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) ' +
        'AND pinned = 0 AND julianday(created_at) < julianday($1) - $2',
      [now, maxAgeMs / 86_400_000],
    );
    return countOf(rows, 'count');
  }

  async listTrashPage(page: TrashPageRequest): Promise<ClipSummary[]> {
    const db = await this.#c.db();
    const query = trashPageQuery(SUMMARY_COLUMNS.join(', '), page, this.#c.nowIso());
    return this.#c.summaries(await db.select(query.sql, query.params));
  }

  async listTrashedBefore(isoTime: string): Promise<string[]> {
    const db = await this.#c.db();
    const rows = await db.select('SELECT id FROM clips WHERE deleted_at IS NOT NULL AND deleted_at <= $1', [isoTime]);
    return rows.map((row) => String(row.id));
  }

  // -------------------------------------------------------------------------------------------
  // Deletion

  async deleteClips(ids: readonly string[]): Promise<void> {
    const unique = distinct(ids);
    if (unique.length === 0) return;
    await this.#hardDelete(unique);
    await this.#sync.recordPurged(unique);
  }

  async prune(options: PruneOptions = {}): Promise<number> {
    const db = await this.#c.db();
    const now = options.now ?? this.#c.nowIso();
    const params: SqlValue[] = [now];
    let condition = '(expires_at IS NOT NULL AND expires_at <= $1)';
    if (options.maxAgeMs !== undefined) {
      params.push(options.maxAgeMs / 86_400_000);
      condition += ' OR (deleted_at IS NULL AND pinned = 0 AND julianday(created_at) < julianday($1) - $2)';
    }
    const rows = await db.select(`SELECT id FROM clips WHERE ${condition}`, params);
    const ids = rows.map((row) => String(row.id));
    await this.#hardDelete(ids);
    await this.#sync.trimOutbox();
    return ids.length;
  }

  async purgeTrash(): Promise<number> {
    const db = await this.#c.db();
    const trashed = 'SELECT id FROM clips WHERE deleted_at IS NOT NULL';
    const count = countOf(await db.select(`SELECT COUNT(*) AS count FROM (${trashed})`), 'count');
    if (count === 0) return 0;
    // The purges are recorded first: their statements read the trashed ids from the rows about to go.
    const statements: SqlStatement[] = [
      ...trashPurgeStatements(Math.floor(this.#c.now().getTime())),
      ...(await this.#trashedVectors(db)),
      ...DERIVED_TABLES.map(([table, column]) => ({
        sql: `DELETE FROM ${table} WHERE ${column} IN (${trashed})`,
        params: [],
      })),
      { sql: 'DELETE FROM clips WHERE deleted_at IS NOT NULL', params: [] },
    ];
    await this.#c.retry('purgeTrash', () => db.executeBatch(statements));
    return count;
  }

  /**
   * The deletes of the embeddings of trashed clips, each by its rowid (the vector table scans for any
   * other condition). Trashing a clip deleted its embedding already; this takes any left behind.
   */
  async #trashedVectors(db: DatabaseBridge): Promise<SqlStatement[]> {
    // The vector table exists only once something was embedded; deleting from a missing table would
    // fail the whole purge.
    if (!(await this.#c.index.vectorTableExists(db))) return [];
    const rows = await db.select(
      'SELECT m.clip_id AS id FROM clip_vector_rows m JOIN clips c ON c.id = m.clip_id WHERE c.deleted_at IS NOT NULL',
    );
    return rows.flatMap((row) => vectorDelete(String(row.id)));
  }

  /** Deletes clips for good with their derived rows, one batch per 400 ids. */
  async #hardDelete(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    const db = await this.#c.db();
    const vectors = await this.#c.index.vectorTableExists(db);
    const targets: (readonly [string, string])[] = [['clips', 'id'], ...DERIVED_TABLES];
    for (const chunk of chunked(distinct(ids), ID_CHUNK)) {
      const list = placeholderList(chunk.length);
      await db.executeBatch([
        ...targets.map(([table, column]) => ({ sql: `DELETE FROM ${table} WHERE ${column} IN (${list})`, params: chunk })),
        ...(vectors ? chunk.flatMap(vectorDelete) : []),
      ]);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Rows that do not decode

  async listInvalidClipRecords(): Promise<InvalidClipRow[]> {
    const db = await this.#c.db();
    const rows = await db.select(`SELECT ${SUMMARY_COLUMNS.join(', ')} FROM clips`);
    this.#c.summaries(rows);
    return this.#c.invalidRowsAmong(new Set(rows.map((row) => String(row.id))));
  }

  async exportInvalidClipRow(id: string): Promise<Readonly<Record<string, unknown>> | null> {
    const db = await this.#c.db();
    return (await db.select('SELECT * FROM clips WHERE id = $1', [id]))[0] ?? null;
  }

  // -------------------------------------------------------------------------------------------
  // Revisions

  async listClipRevisions(clipId: string): Promise<ClipRevision[]> {
    const db = await this.#c.db();
    const rows = await db.select('SELECT * FROM clip_revisions WHERE clip_id = $1 ORDER BY created_at DESC', [clipId]);
    return rows.map((row) => decodeRevision(row, this.#c.cipher));
  }

  async saveClipRevision(revision: ClipRevision): Promise<void> {
    if (revision.reason !== 'conflict') throw new Error(REVISION_REFUSED);
    const db = await this.#c.db();
    const content = await this.#c.cipher.open(revision.content);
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
    const db = await this.#c.db();
    await db.execute('DELETE FROM clip_revisions WHERE clip_id = $1', [clipId]);
  }
}
