// The search side of `SqlStorage`: the FTS5 table `clips_fts` kept in step with the clip rows, keyword
// searches ranked by bm25, the sqlite-vec table `clip_search_vectors` with one embedding per live,
// non-sensitive clip, semantic hits blended into keyword results, the index status, the backfill of
// missing embeddings, and the maintenance a library needs at start.
//
// Index upkeep never fails a write: every statement here that runs outside a commit batch ignores its
// failure. Searches fall back to keyword results whenever the vector side cannot answer, and backfill
// failures are recorded in "searchVectorIndex" and reported through the status, never thrown.
//
// The search text only ever reaches FTS5 as quoted terms and sqlite-vec as a bound JSON vector, so no
// query, however odd, is SQL or FTS5 syntax.

import { SerialQueue } from '../queues/serial-queue.ts';
import type { DatabaseBridge, SqlRow } from '../database/bridge.ts';
import { isLive, plainKeywordScorer } from './clip-rules.ts';
import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import { JSON_ARRAY_OF } from './list-query.ts';
import { decodeClipSummary, decodeEnrichment, ENRICHMENT_COLUMNS_SQL, InvalidClipRowError, storedEnvelope, SUMMARY_COLUMNS } from './rows.ts';
import type { IndexedClip, ListLiveClips, SearchIndex, SearchIndexHost } from './search-index.ts';
import {
  BACKFILL_BATCH,
  BACKFILL_PAUSE_MS,
  blendSemanticHits,
  classifyIndexFailure,
  EMBEDDING_PROBE_TEXT,
  embeddingTextOf,
  enrichmentSearchText,
  ftsQuery,
  INDEX_VERSION,
  SEARCH_LIMIT,
  semanticIndexIncompatible,
  semanticIndexStaleness,
  SHIPPED_DIMENSIONS,
  similarityOfDistance,
  snippetSearchText,
  unitVector,
  VECTOR_PROVIDER,
  VECTOR_SCORE_MULTIPLIER,
  vectorIndexBytes,
} from './search-rules.ts';
import type { SemanticBlender, SemanticHit, VectorIndexDescriptor } from './search-rules.ts';
import { runSearchMaintenance } from './search-maintenance.ts';
import { silentLogger } from './seams.ts';
import type { StorageLogger } from './seams.ts';
import { chunked, jsonList, multiRowInsert, placeholderList } from '../database/sql.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import { ignoring, orElse } from './upkeep.ts';
import type {
  BackfillOptions,
  ClipEnrichment,
  ClipSummary,
  SearchDocument,
  SearchOptions,
  SearchResult,
  SemanticIndexStatus,
} from './types.ts';

/**
 * The embedding model: a clip's text is embedded as a "passage", a search text as a "query". Answers
 * the vector, or nothing when no model can answer (the shell's embedder never throws).
 */
export type TextEmbedder = (text: string, kind: 'passage' | 'query') => Promise<readonly number[] | null | undefined>;

/** The version text of the embedding model in use; nothing while it is unknown. */
export type ModelVersionSource = () => string | null | undefined | Promise<string | null | undefined>;

export interface SqlSearchIndexOptions {
  readonly embed?: TextEmbedder;
  readonly modelVersion?: ModelVersionSource;
  /** Whether clip bodies go into the full-text rows (`fullTextSearchEnabled`). */
  readonly fullTextBodies?: () => boolean;
  /** The search vocabulary of a clip's kind. */
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly blend?: SemanticBlender;
  readonly log?: StorageLogger;
  readonly now?: () => Date;
  readonly sleep?: (ms: number) => Promise<void>;
}

const VECTOR_TABLE_SELECT = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'clip_search_vectors'";
const FTS_INSERT_HEAD = 'INSERT INTO clips_fts (id, title, preview, type, body) VALUES';
const FTS_INSERT_SQL = 'INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)';
const FTS_DELETE_CHUNK = 200;
const FTS_INSERT_ROWS = 100;
const VECTOR_DELETE_CHUNK = 200;
const REBUILD_PAGE = 200;
const LIVE_WHERE = 'deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1)';
/**
 * One page of live clips after an id, in id order. `+deleted_at` keeps the planner off the
 * `deleted_at` indexes: through them every page would sort all live clips again (a rebuild of a large
 * library turns quadratic); walking the primary key reads only the page.
 */
export const rebuildPageSql = (columns: string): string =>
  `SELECT ${columns} FROM clips WHERE +deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) AND id > $2 ORDER BY id LIMIT $3`;
const INDEXABLE_WHERE = `${LIVE_WHERE} AND sensitive = 0`;

const DESCRIPTOR_KEY = 'searchVectorIndex';

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function countOf(rows: readonly SqlRow[]): number {
  const value = rows[0]?.count;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function isVector(value: unknown): value is readonly number[] {
  return Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'number' && Number.isFinite(item));
}

const optionalText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const optionalNumber = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** Decodes a clip row's summary; a row that breaks the record shape is skipped. */
function summaryOf(row: SqlRow): ClipSummary | undefined {
  try {
    return decodeClipSummary(row);
  } catch (error) {
    if (error instanceof InvalidClipRowError) return undefined;
    throw error;
  }
}

export function createSqlSearchIndex(options: SqlSearchIndexOptions = {}): SearchIndex {
  return new SqlSearchIndex(options);
}

class SqlSearchIndex implements SearchIndex {
  readonly #embed: TextEmbedder | undefined;
  readonly #modelVersion: ModelVersionSource;
  readonly #fullTextBodies: () => boolean;
  readonly #searchWords: ClipSearchWords;
  readonly #scorer: KeywordScorer;
  readonly #blend: SemanticBlender;
  readonly #log: StorageLogger;
  readonly #now: () => Date;
  readonly #sleep: (ms: number) => Promise<void>;
  readonly #background = new SerialQueue();
  #host: SearchIndexHost | undefined;
  #extension: Promise<boolean> | undefined;
  #embeddingsEnabled = true;

  constructor(options: SqlSearchIndexOptions) {
    this.#embed = options.embed;
    this.#modelVersion = options.modelVersion ?? (() => null);
    this.#fullTextBodies = options.fullTextBodies ?? (() => false);
    this.#searchWords = options.searchWords ?? (() => '');
    this.#scorer = options.scorer ?? plainKeywordScorer;
    this.#blend = options.blend ?? blendSemanticHits;
    this.#log = options.log ?? silentLogger;
    this.#now = options.now ?? (() => new Date());
    this.#sleep = options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  attach(host: SearchIndexHost): void {
    this.#host = host;
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.#embeddingsEnabled = enabled;
  }

  #nowIso(): string {
    return this.#now().toISOString();
  }

  // -------------------------------------------------------------------------------------------
  // Full-text rows

  /** The row's values: id, title, preview with kind, snippet and enrichment words, type, body. */
  #row({ clip, text }: IndexedClip, enrichmentWords = ''): SqlValue[] {
    const preview = [
      clip.sensitive ? '' : clip.preview,
      this.#searchWords(clip),
      snippetSearchText(clip.meta),
      clip.sensitive ? '' : enrichmentWords,
    ]
      .filter((part) => part !== '')
      .join(' ');
    return [clip.id, clip.title, preview, clip.type, this.#body(clip, text)];
  }

  /** The clip's plaintext, unless bodies are off, the clip is sensitive or its content lives in a blob. */
  #body(clip: ClipSummary, text: string): string {
    return this.#fullTextBodies() && !clip.sensitive && clip.blob === undefined ? text : '';
  }

  fullTextInsert(entry: IndexedClip): SqlStatement {
    return { sql: FTS_INSERT_SQL, params: this.#row(entry) };
  }

  async indexClip(db: DatabaseBridge, entry: IndexedClip, embed: boolean): Promise<void> {
    const { clip } = entry;
    await this.removeClip(db, clip.id);
    if (!isLive(clip, this.#now())) return;
    const enrichment = clip.sensitive ? null : await this.#enrichment(db, clip.id);
    const words = enrichmentSearchText(enrichment);
    await ignoring(() => db.execute(FTS_INSERT_SQL, this.#row(entry, words)));
    if (embed && !clip.sensitive) {
      await ignoring(() => this.#embedAndStore(db, clip, words, { knownAbsent: true }));
    }
  }

  async reindexMany(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<void> {
    const now = this.#now();
    for (const ids of chunked(entries.map((entry) => entry.clip.id), FTS_DELETE_CHUNK)) {
      await ignoring(() => db.execute('DELETE FROM clips_fts WHERE id IN (SELECT value FROM json_each($1))', [jsonList(ids)]));
    }
    const live = entries.filter((entry) => isLive(entry.clip, now));
    for (const statement of multiRowInsert(FTS_INSERT_HEAD, live.map((entry) => this.#row(entry)), '', FTS_INSERT_ROWS)) {
      await ignoring(() => db.execute(statement.sql, statement.params));
    }
    if (!(await this.vectorsAvailable(db))) return;
    const unindexable = entries.filter((entry) => !isLive(entry.clip, now) || entry.clip.sensitive).map((entry) => entry.clip.id);
    for (const ids of chunked(unindexable, VECTOR_DELETE_CHUNK)) {
      await ignoring(() =>
        db.execute('DELETE FROM clip_search_vectors WHERE clip_id IN (SELECT value FROM json_each($1))', [jsonList(ids)]),
      );
    }
  }

  embedLater(db: DatabaseBridge, entries: readonly IndexedClip[]): void {
    if (this.#embed === undefined || entries.length === 0) return;
    const clips = entries.map((entry) => entry.clip);
    // One clip after another, after the commit: captures never wait for the model.
    void this.#background.run(async () => {
      for (const clip of clips) {
        if (!isLive(clip, this.#now()) || clip.sensitive) continue;
        await ignoring(async () => {
          const words = enrichmentSearchText(await this.#enrichment(db, clip.id));
          await this.#embedAndStore(db, clip, words, {});
        });
      }
    });
  }

  async removeClip(db: DatabaseBridge, id: string): Promise<void> {
    await ignoring(() => db.execute('DELETE FROM clips_fts WHERE id = $1', [id]));
    if (await this.vectorsAvailable(db)) {
      await ignoring(() => db.execute('DELETE FROM clip_search_vectors WHERE clip_id = $1', [id]));
    }
  }

  async syncIndexStatements(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<SqlStatement[]> {
    if (entries.length === 0) return [];
    const now = this.#now();
    const enrichments = await this.#enrichments(db, entries.map((entry) => entry.clip.id));
    const statements: SqlStatement[] = [];
    for (const entry of entries) {
      statements.push({ sql: 'DELETE FROM clips_fts WHERE id = $1', params: [entry.clip.id] });
      if (isLive(entry.clip, now)) {
        statements.push({ sql: FTS_INSERT_SQL, params: this.#row(entry, enrichmentSearchText(enrichments.get(entry.clip.id))) });
      }
    }
    if (await this.vectorTableExists(db)) {
      for (const entry of entries) {
        statements.push({ sql: 'DELETE FROM clip_search_vectors WHERE clip_id = $1', params: [entry.clip.id] });
      }
    }
    return statements;
  }

  /** Deletes every full-text row, then writes one per live clip (without enrichment words). */
  async rebuild(db: DatabaseBridge): Promise<void> {
    await ignoring(() => db.execute('DELETE FROM clips_fts'));
    const bodies = this.#fullTextBodies();
    const columns = `${SUMMARY_COLUMNS.join(', ')}${bodies ? ', content' : ''}`;
    let after = '';
    for (;;) {
      const rows = await db.select(rebuildPageSql(columns), [
        this.#nowIso(),
        after,
        REBUILD_PAGE,
      ]);
      if (rows.length === 0) return;
      after = String(rows[rows.length - 1]!.id);
      const values: SqlValue[][] = [];
      for (const row of rows) {
        const clip = summaryOf(row);
        if (clip === undefined) continue;
        const text = bodies ? await this.#plaintext(row.content) : '';
        values.push(this.#row({ clip, text }));
      }
      for (const statement of multiRowInsert(FTS_INSERT_HEAD, values, '', FTS_INSERT_ROWS)) {
        await db.execute(statement.sql, statement.params);
      }
      if (rows.length < REBUILD_PAGE) return;
    }
  }

  /** A content column's plaintext; empty when it cannot be opened. */
  async #plaintext(stored: unknown): Promise<string> {
    if (typeof stored !== 'string') return '';
    if (storedEnvelope(stored) === undefined) return stored;
    if (this.#host === undefined) return '';
    return orElse(() => this.#host!.plaintextOfStored(stored), '');
  }

  // -------------------------------------------------------------------------------------------
  // Enrichment

  async #enrichment(db: DatabaseBridge, id: string): Promise<ClipEnrichment | null> {
    return orElse(async () => {
      const rows = await db.select(`SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id = $1`, [id]);
      return rows[0] === undefined ? null : decodeEnrichment(rows[0]);
    }, null);
  }

  async #enrichments(db: DatabaseBridge, ids: readonly string[]): Promise<Map<string, ClipEnrichment>> {
    return orElse(async () => {
      const rows = await db.select(
        `SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id IN (SELECT value FROM json_each($1))`,
        [jsonList([...new Set(ids)])],
      );
      return new Map(rows.map((row) => decodeEnrichment(row)).map((enrichment) => [enrichment.clipId, enrichment]));
    }, new Map<string, ClipEnrichment>());
  }

  // -------------------------------------------------------------------------------------------
  // Keyword search

  async searchFts(
    db: DatabaseBridge,
    text: string,
    options: SearchOptions,
    listLive: ListLiveClips,
  ): Promise<SearchResult[]> {
    const query = text.trim();
    const limit = options.limit ?? SEARCH_LIMIT;
    if (query === '') {
      const clips = await listLive({
        ...(options.types ? { types: options.types } : {}),
        ...(options.collectionId !== undefined ? { collectionId: options.collectionId } : {}),
        ...(options.pinned ? { pinned: true } : {}),
        limit,
      });
      return clips.map((clip) => ({ id: clip.id, score: clip.pinned ? 1 : 0, highlights: [], evidence: [] }));
    }
    const statement = ftsSearchStatement(query, options, this.#nowIso(), limit);
    const rows = await db.select(statement.sql, statement.params);
    const documents = await this.#documents(db, rows);
    const scored = this.#scorer(documents, query, options);
    const ranks = new Map<string, { rank: number; position: number }>();
    rows.forEach((row, position) => {
      const id = String(row.id);
      if (!ranks.has(id)) ranks.set(id, { rank: Number(row.rank) || 0, position });
    });
    return scored.map((result) => {
      const found = ranks.get(result.id);
      if (found === undefined) return result;
      const bonus = Math.max(0, 20 - Math.abs(found.rank)) + (rows.length - found.position) / 1000;
      return { ...result, score: result.score + bonus };
    });
  }

  /** Search documents of decodable rows; enrichments and collection names that fail to load count as none. */
  async #documents(db: DatabaseBridge, rows: readonly SqlRow[]): Promise<SearchDocument[]> {
    const clips: { clip: ClipSummary; content: unknown }[] = [];
    for (const row of rows) {
      const clip = summaryOf(row);
      if (clip !== undefined) clips.push({ clip, content: row.content });
    }
    if (clips.length === 0) return [];
    const enrichments = await this.#enrichments(db, clips.map(({ clip }) => clip.id));
    const collections = await orElse(async () => {
      const found = await db.select('SELECT id, name FROM collections WHERE deleted_at IS NULL');
      return new Map(found.map((row) => [String(row.id), String(row.name ?? '')]));
    }, new Map<string, string>());
    const documents: SearchDocument[] = [];
    for (const { clip, content } of clips) {
      const enrichment = clip.sensitive ? undefined : enrichments.get(clip.id);
      const sourceApp = typeof clip.meta.sourceApp === 'string' ? clip.meta.sourceApp : undefined;
      const deviceName = typeof clip.meta.sourceDevice === 'string' ? clip.meta.sourceDevice : undefined;
      documents.push({
        id: clip.id,
        title: clip.title,
        preview: clip.sensitive ? '' : clip.preview,
        type: clip.type,
        pinned: clip.pinned,
        collectionIds: clip.collectionIds,
        collectionNames: clip.collectionIds.flatMap((id) => collections.get(id) ?? []),
        body: this.#body(clip, await this.#plaintext(content)),
        ocrText: enrichment?.ocrText ?? '',
        topics: enrichment?.labels ?? [],
        searchText: this.#searchWords(clip),
        aiText: enrichmentSearchText(enrichment),
        ...(sourceApp === undefined ? {} : { sourceApp }),
        ...(deviceName === undefined ? {} : { deviceName }),
        createdAt: clip.createdAt,
      });
    }
    return documents;
  }

  async search(
    db: DatabaseBridge,
    text: string,
    options: SearchOptions,
    listLive: ListLiveClips,
  ): Promise<SearchResult[]> {
    const keyword = await this.searchFts(db, text, options, listLive);
    if (!options.semantic || options.keywordOnly) return keyword;
    const query = (typeof options.semanticQuery === 'string' ? options.semanticQuery : text).trim();
    if (query === '' || this.#embed === undefined) return keyword;
    const embedded = await orElse(() => this.#embed!(query, 'query'), null);
    if (!isVector(embedded)) return keyword;
    const hits = await this.#searchVectors(db, unitVector(embedded), options);
    if (hits === null) return keyword;
    return this.#blend(keyword, hits, {
      keywordOnly: false,
      minSemanticScore: typeof options.minSemanticScore === 'number' ? options.minSemanticScore : undefined,
      limit: options.limit ?? SEARCH_LIMIT,
    });
  }

  /** Nearest neighbours of a unit vector, filtered after the query; null when the table cannot answer. */
  async #searchVectors(db: DatabaseBridge, vector: readonly number[], options: SearchOptions): Promise<SemanticHit[] | null> {
    if (!(await this.#ensureVectorTable(db, vector.length))) return null;
    const limit = options.limit ?? SEARCH_LIMIT;
    const collectionId = options.collectionId;
    const k = Math.max(collectionId !== undefined ? limit * 8 : limit * 3, 20);
    let rows: SqlRow[];
    try {
      // The vector table takes its row count from `k` alone: it refuses a LIMIT beside it.
      rows = await db.select(
        'SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ' +
          'ORDER BY distance',
        [JSON.stringify(vector), k],
      );
    } catch {
      return null;
    }
    const types = options.types !== undefined && options.types.length > 0 ? new Set(options.types) : undefined;
    let members: Set<string> | undefined;
    if (collectionId !== undefined) {
      const found = await orElse(
        () =>
          db.select(
            `SELECT id FROM clips WHERE deleted_at IS NULL AND EXISTS (SELECT 1 FROM json_each(${JSON_ARRAY_OF('clips.collection_ids')}) WHERE value = $1)`,
            [collectionId],
          ),
        null,
      );
      if (found === null) return null;
      members = new Set(found.map((row) => String(row.id)));
    }
    const hits: SemanticHit[] = [];
    for (const row of rows) {
      const id = String(row.clip_id);
      if (types !== undefined && !types.has(String(row.clip_type))) continue;
      if (options.pinned && row.pinned !== 1) continue;
      if (members !== undefined && !members.has(id)) continue;
      const similarity = similarityOfDistance(Number(row.distance));
      hits.push({
        id,
        score: similarity * VECTOR_SCORE_MULTIPLIER,
        similarity,
        highlights: [],
        semantic: true,
        evidence: [{ field: 'semantic', kind: 'vector' }],
      });
      if (hits.length === limit) break;
    }
    return hits;
  }

  // -------------------------------------------------------------------------------------------
  // The vector table

  /** Whether the vector extension is loaded; asked once and remembered. */
  vectorsAvailable(db: DatabaseBridge): Promise<boolean> {
    this.#extension ??= orElse(async () => {
      await db.select('SELECT vec_version() AS version');
      return true;
    }, false);
    return this.#extension;
  }

  async vectorTableExists(db: DatabaseBridge): Promise<boolean> {
    return orElse(async () => (await db.select(VECTOR_TABLE_SELECT)).length > 0, false);
  }

  async #expectedModelVersion(): Promise<string | null> {
    return optionalText(await orElse(async () => this.#modelVersion(), null));
  }

  async #descriptor(db: DatabaseBridge): Promise<VectorIndexDescriptor | null> {
    return orElse(async () => {
      const rows = await db.select('SELECT value FROM kv WHERE key = $1', [DESCRIPTOR_KEY]);
      const value = rows[0]?.value;
      if (typeof value !== 'string') return null;
      const parsed = JSON.parse(value) as unknown;
      return isPlainObject(parsed) ? (parsed as VectorIndexDescriptor) : null;
    }, null);
  }

  async #setKv(db: DatabaseBridge, key: string, value: unknown): Promise<void> {
    await db.execute('INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2', [
      key,
      JSON.stringify(value ?? null),
    ]);
  }

  /**
   * Makes sure the vector table exists for vectors of `dimensions` numbers under the current model.
   * A table whose stored dimension or model differs is dropped and made again (its vectors could
   * not be compared with new ones).
   */
  async #ensureVectorTable(db: DatabaseBridge, dimensions: number): Promise<boolean> {
    if (!Number.isInteger(dimensions) || dimensions <= 0) return false;
    if (!(await this.vectorsAvailable(db))) return false;
    const stored = await this.#descriptor(db);
    const exists = await this.vectorTableExists(db);
    const expected = await this.#expectedModelVersion();
    if (exists && !semanticIndexIncompatible(stored, { dimensions, modelVersion: expected })) return true;
    if (exists) {
      this.#log('warn', 'semantic.index.reset', {
        storedDimensions: stored?.dimensions ?? null,
        dimensions,
        storedModelVersion: stored?.modelVersion ?? null,
        expectedModelVersion: expected,
      });
      await ignoring(() => db.execute('DROP TABLE IF EXISTS clip_search_vectors'));
    }
    await ignoring(() =>
      db.execute(
        `CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[${dimensions}], clip_id TEXT, clip_type TEXT, pinned INTEGER)`,
      ),
    );
    if (!(await this.vectorTableExists(db))) return false;
    await this.#setKv(db, DESCRIPTOR_KEY, {
      provider: VECTOR_PROVIDER,
      dimensions,
      modelVersion: expected ?? optionalText(stored?.modelVersion),
    });
    return true;
  }

  /** Replaces the clip's vector (failures ignored). */
  async #upsertVector(db: DatabaseBridge, clip: ClipSummary, vector: readonly number[], knownAbsent: boolean): Promise<void> {
    if (!(await this.#ensureVectorTable(db, vector.length))) return;
    if (!knownAbsent) await ignoring(() => db.execute('DELETE FROM clip_search_vectors WHERE clip_id = $1', [clip.id]));
    await ignoring(() =>
      db.execute('INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, $3, $4)', [
        JSON.stringify(vector),
        clip.id,
        clip.type,
        clip.pinned ? 1 : 0,
      ]),
    );
  }

  /** Embeds a live, non-sensitive clip and stores its vector; false when embeddings are off or no model answered. */
  async #embedAndStore(
    db: DatabaseBridge,
    clip: ClipSummary,
    enrichmentWords: string,
    options: { readonly knownAbsent?: boolean },
  ): Promise<boolean> {
    if (!this.#embeddingsEnabled || this.#embed === undefined) return false;
    // Without the extension no vector could be stored: spare the model run.
    if (!(await this.vectorsAvailable(db))) return false;
    const text = embeddingTextOf({
      type: clip.type,
      title: clip.title,
      preview: clip.sensitive ? '' : clip.preview,
      searchText: this.#searchWords(clip),
      aiText: clip.sensitive ? '' : enrichmentWords,
    });
    const vector = await this.#embed(text, 'passage');
    if (!isVector(vector)) return false;
    await this.#upsertVector(db, clip, unitVector(vector), options.knownAbsent === true);
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Status, backfill, invalidation

  async status(db: DatabaseBridge): Promise<SemanticIndexStatus> {
    const now = this.#nowIso();
    const indexable = countOf(await db.select(`SELECT COUNT(*) AS count FROM clips WHERE ${INDEXABLE_WHERE}`, [now]));
    if (!(await this.vectorsAvailable(db))) return { available: false, indexed: 0, indexable };
    const stored = await this.#descriptor(db);
    const expectedModelVersion = await this.#expectedModelVersion();
    const modelVersion = optionalText(stored?.modelVersion);
    const indexVersion = optionalNumber(stored?.indexVersion);
    const mismatch = semanticIndexStaleness(
      { modelVersion, indexVersion },
      { modelVersion: expectedModelVersion, indexVersion: INDEX_VERSION },
    );
    const indexed =
      mismatch !== null
        ? 0
        : await orElse(
            async () =>
              countOf(
                await db.select(
                  `SELECT COUNT(*) AS count FROM clips WHERE ${INDEXABLE_WHERE} AND id IN (SELECT clip_id FROM clip_search_vectors)`,
                  [now],
                ),
              ),
            0,
          );
    const vectors = await orElse(async () => countOf(await db.select('SELECT COUNT(*) AS count FROM clip_search_vectors')), 0);
    return {
      available: true,
      indexed,
      indexable,
      modelVersion,
      expectedModelVersion,
      indexVersion,
      expectedIndexVersion: INDEX_VERSION,
      mismatch,
      versionMismatch: mismatch !== null,
      bytes: vectorIndexBytes(vectors, SHIPPED_DIMENSIONS),
      failure: optionalText(stored?.failure),
    };
  }

  async backfill(db: DatabaseBridge, options: BackfillOptions = {}): Promise<SemanticIndexStatus> {
    try {
      if (this.#embed === undefined || !(await this.vectorsAvailable(db))) return await this.status(db);
      const before = await this.status(db);
      if (before.mismatch) await this.invalidate(db);
      const probe = await this.#embed(EMBEDDING_PROBE_TEXT, 'query');
      if (!isVector(probe)) {
        await this.recordFailure(db, 'model-missing');
        return await this.status(db);
      }
      const now = this.#nowIso();
      const missing = (await this.vectorTableExists(db))
        ? `SELECT id FROM clips WHERE ${INDEXABLE_WHERE} AND id NOT IN (SELECT clip_id FROM clip_search_vectors)`
        : `SELECT id FROM clips WHERE ${INDEXABLE_WHERE}`;
      const ids = (await db.select(missing, [now])).map((row) => String(row.id));
      const batchSize = options.batchSize !== undefined && options.batchSize >= 1 ? Math.floor(options.batchSize) : BACKFILL_BATCH;
      let done = 0;
      for (const id of ids) {
        if (options.signal?.aborted) return await this.#stopped(db);
        const row = (await db.select(`SELECT ${SUMMARY_COLUMNS.join(', ')} FROM clips WHERE id = $1`, [id]))[0];
        const clip = row === undefined ? undefined : summaryOf(row);
        if (clip !== undefined && isLive(clip, this.#now()) && !clip.sensitive) {
          const words = enrichmentSearchText(await this.#enrichment(db, id));
          await this.#embedAndStore(db, clip, words, { knownAbsent: true });
        }
        done += 1;
        options.onProgress?.(done, ids.length);
        if (done % batchSize === 0) {
          await this.#sleep(BACKFILL_PAUSE_MS);
          if (options.shouldContinue !== undefined && !(await options.shouldContinue())) return await this.#stopped(db);
        }
      }
      const stored = await this.#descriptor(db);
      const { failure: _failure, ...rest } = stored ?? {};
      const expected = await this.#expectedModelVersion();
      await this.#setKv(db, DESCRIPTOR_KEY, {
        ...rest,
        modelVersion: expected ?? optionalText(rest.modelVersion),
        indexVersion: INDEX_VERSION,
      });
      return await this.status(db);
    } catch (error) {
      const failure = classifyIndexFailure(error);
      await this.recordFailure(db, failure);
      return orElse(() => this.status(db), { available: false, indexed: 0, indexable: 0, failure });
    }
  }

  async #stopped(db: DatabaseBridge): Promise<SemanticIndexStatus> {
    await this.recordFailure(db, 'cancelled');
    return this.status(db);
  }

  async recordFailure(db: DatabaseBridge, code: string): Promise<void> {
    const stored = await this.#descriptor(db);
    await ignoring(() => this.#setKv(db, DESCRIPTOR_KEY, { ...(stored ?? {}), failure: code }));
  }

  async invalidate(db: DatabaseBridge): Promise<void> {
    await ignoring(() => db.execute('DROP TABLE IF EXISTS clip_search_vectors'));
    await this.#setKv(db, DESCRIPTOR_KEY, null);
  }

  // -------------------------------------------------------------------------------------------
  // Start-up maintenance

  async init(db: DatabaseBridge, maintain: boolean): Promise<void> {
    if (!maintain) return;
    await runSearchMaintenance(db, {
      host: this.#host,
      log: this.#log,
      detectVectors: () => this.vectorsAvailable(db),
      rebuild: () => this.rebuild(db),
    });
  }
}

/** The keyword query: FTS5 match joined with the live clip rows, bm25-ranked (title 5, preview 3, body 1). */
export function ftsSearchStatement(text: string, options: SearchOptions, now: string, limit: number): SqlStatement {
  const params: SqlValue[] = [ftsQuery(text), now];
  const where = ['clips_fts MATCH $1', 'c.deleted_at IS NULL', '(c.expires_at IS NULL OR c.expires_at > $2)'];
  if (options.types !== undefined && options.types.length > 0) {
    where.push(`c.type IN (${placeholderList(options.types.length, params.length + 1)})`);
    params.push(...options.types);
  }
  if (options.pinned === true) where.push('c.pinned = 1');
  if (options.collectionId !== undefined) {
    params.push(options.collectionId);
    where.push(`EXISTS (SELECT 1 FROM json_each(${JSON_ARRAY_OF('c.collection_ids')}) WHERE value = $${params.length})`);
  }
  if (!Number.isSafeInteger(limit) || limit < 0) throw new RangeError(`invalid limit ${limit}`);
  params.push(limit);
  return {
    sql:
      'SELECT c.*, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS rank FROM clips_fts JOIN clips c ON c.id = clips_fts.id ' +
      `WHERE ${where.join(' AND ')} ORDER BY rank ASC, c.updated_at DESC LIMIT $${params.length}`,
    params,
  };
}

/** The embedder over the shell's `embed_search_text`: nothing for an empty answer or any failure. */
export function shellEmbedder(invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>): TextEmbedder {
  return async (text, kind) => {
    try {
      const vector = await invoke('embed_search_text', { text, kind });
      return isVector(vector) ? vector : null;
    } catch {
      return null;
    }
  };
}
