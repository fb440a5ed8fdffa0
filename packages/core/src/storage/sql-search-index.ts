// The search side of `SqlStorage`: the FTS5 table `clips_fts` kept in step with the clip rows, keyword
// searches ranked by bm25, semantic hits of the vector side (sql-vector-index.ts: one embedding per
// live, non-sensitive clip, the index status, the backfill of missing embeddings) blended into keyword
// results, and the maintenance a library needs at start.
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
import { storedEnvelope, SUMMARY_COLUMNS } from './rows.ts';
import type { IndexedClip, ListLiveClips, SearchIndex, SearchIndexHost } from './search-index.ts';
import {
  blendSemanticHits,
  enrichmentSearchText,
  ftsQuery,
  SEARCH_LIMIT,
  snippetSearchText,
  unitVector,
  withBm25Bonus,
} from './search-rules.ts';
import type { SemanticBlender } from './search-rules.ts';
import { runSearchMaintenance } from './search-maintenance.ts';
import { FTS_DELETE_SQL, fullTextDelete, fullTextInsert, guardedFullTextReplace } from './fts-rows.ts';
import { markerStatement, upgradeFullTextRows } from './fts-upgrade.ts';
import type { RewritePage } from './fts-upgrade.ts';
import { silentLogger } from './seams.ts';
import type { StorageLogger } from './seams.ts';
import { chunked, jsonList, placeholderList } from '../database/sql.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import { readEnrichment, readEnrichments, summaryOf } from './index-reads.ts';
import { isVector, SqlVectorIndex } from './sql-vector-index.ts';
import { vectorDelete } from './vector-rows.ts';
import type { ModelVersionSource, TextEmbedder } from './sql-vector-index.ts';
import { ignoring, orElse } from './upkeep.ts';
import type {
  BackfillOptions,
  ClipSummary,
  SearchDocument,
  SearchOptions,
  SearchResult,
  SemanticIndexStatus,
} from './types.ts';

export type { ModelVersionSource, TextEmbedder } from './sql-vector-index.ts';
export { shellEmbedder } from './sql-vector-index.ts';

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

const FTS_DELETE_CHUNK = 200;
const FTS_INSERT_ROWS = 100;
/** The pause between two batches of a background upgrade of the full-text rows. */
const UPGRADE_PAUSE_MS = 5;
const VECTOR_DELETE_CHUNK = 200;
const REBUILD_PAGE = 200;
/**
 * One page of live clips after an id, in id order. `+deleted_at` keeps the planner off the
 * `deleted_at` indexes: through them every page would sort all live clips again (a rebuild of a large
 * library turns quadratic); walking the primary key reads only the page.
 */
export const rebuildPageSql = (columns: string): string =>
  `SELECT ${columns} FROM clips WHERE +deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) AND id > $2 ORDER BY id LIMIT $3`;

export function createSqlSearchIndex(options: SqlSearchIndexOptions = {}): SearchIndex {
  return new SqlSearchIndex(options);
}

class SqlSearchIndex implements SearchIndex {
  readonly #embed: TextEmbedder | undefined;
  readonly #fullTextBodies: () => boolean;
  readonly #searchWords: ClipSearchWords;
  readonly #scorer: KeywordScorer;
  readonly #blend: SemanticBlender;
  readonly #log: StorageLogger;
  readonly #now: () => Date;
  readonly #vectors: SqlVectorIndex;
  readonly #background = new SerialQueue();
  readonly #sleep: (ms: number) => Promise<void>;
  #host: SearchIndexHost | undefined;
  #settled: Promise<void> = Promise.resolve();
  #closed = false;

  constructor(options: SqlSearchIndexOptions) {
    this.#embed = options.embed;
    this.#fullTextBodies = options.fullTextBodies ?? (() => false);
    this.#searchWords = options.searchWords ?? (() => '');
    this.#scorer = options.scorer ?? plainKeywordScorer;
    this.#blend = options.blend ?? blendSemanticHits;
    this.#log = options.log ?? silentLogger;
    this.#now = options.now ?? (() => new Date());
    this.#sleep = options.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.#vectors = new SqlVectorIndex({
      embed: options.embed,
      modelVersion: options.modelVersion ?? (() => null),
      searchWords: this.#searchWords,
      log: this.#log,
      now: this.#now,
      sleep: this.#sleep,
    });
  }

  close(): void {
    this.#closed = true;
    this.#vectors.close();
  }

  attach(host: SearchIndexHost): void {
    this.#host = host;
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.#vectors.setEmbeddingsEnabled(enabled);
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

  fullTextInsert(entry: IndexedClip): SqlStatement[] {
    return fullTextInsert(this.#row(entry));
  }

  async indexClip(db: DatabaseBridge, entry: IndexedClip, embed: boolean): Promise<void> {
    const { clip } = entry;
    await this.removeClip(db, clip.id);
    if (!isLive(clip, this.#now())) return;
    const enrichment = clip.sensitive ? null : await readEnrichment(db, clip.id);
    const words = enrichmentSearchText(enrichment);
    await ignoring(() => db.executeBatch(fullTextInsert(this.#row(entry, words))));
    if (embed && !clip.sensitive) {
      await ignoring(() => this.#vectors.embedAndStore(db, clip, words));
    }
  }

  async reindexMany(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<void> {
    const now = this.#now();
    for (const ids of chunked(entries.map((entry) => entry.clip.id), FTS_DELETE_CHUNK)) {
      await ignoring(() =>
        db.execute('DELETE FROM clips_fts_rows WHERE clip_id IN (SELECT value FROM json_each($1))', [jsonList(ids)]),
      );
    }
    const live = entries.filter((entry) => isLive(entry.clip, now));
    for (const chunk of chunked(live, FTS_INSERT_ROWS)) {
      await ignoring(() => db.executeBatch(chunk.flatMap((entry) => fullTextInsert(this.#row(entry)))));
    }
    if (!(await this.vectorsAvailable(db))) return;
    const unindexable = entries.filter((entry) => !isLive(entry.clip, now) || entry.clip.sensitive).map((entry) => entry.clip.id);
    for (const ids of chunked(unindexable, VECTOR_DELETE_CHUNK)) {
      await ignoring(() => db.executeBatch(ids.flatMap(vectorDelete)));
    }
  }

  embedLater(db: DatabaseBridge, entries: readonly IndexedClip[]): void {
    if (this.#embed === undefined || entries.length === 0) return;
    const ids = entries.map((entry) => entry.clip.id);
    // One clip after another, after the commit: captures never wait for the model. Each clip is read
    // again when its turn comes, as it is then: one deleted, concealed or expired while it waited
    // behind a long queue is not embedded. A closed index drops what is still queued.
    void this.#background.run(async () => {
      for (const id of ids) {
        if (this.#closed) return;
        await ignoring(async () => {
          const rows = await db.select(`SELECT ${SUMMARY_COLUMNS.join(', ')} FROM clips WHERE id = $1`, [id]);
          const clip = rows[0] === undefined ? undefined : summaryOf(rows[0]);
          if (clip === undefined || !isLive(clip, this.#now()) || clip.sensitive) return;
          const words = enrichmentSearchText(await readEnrichment(db, clip.id));
          await this.#vectors.embedAndStore(db, clip, words);
        });
      }
    });
  }

  async removeClip(db: DatabaseBridge, id: string): Promise<void> {
    await ignoring(() => db.execute(FTS_DELETE_SQL, [id]));
    if (await this.vectorsAvailable(db)) await ignoring(() => db.executeBatch(vectorDelete(id)));
  }

  async syncIndexStatements(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<SqlStatement[]> {
    if (entries.length === 0) return [];
    const now = this.#now();
    const enrichments = await readEnrichments(db, entries.map((entry) => entry.clip.id));
    const statements: SqlStatement[] = [];
    for (const entry of entries) {
      statements.push(
        ...(isLive(entry.clip, now)
          ? fullTextInsert(this.#row(entry, enrichmentSearchText(enrichments.get(entry.clip.id))))
          : [fullTextDelete(entry.clip.id)]),
      );
    }
    if (await this.vectorTableExists(db)) {
      for (const entry of entries) statements.push(...vectorDelete(entry.clip.id));
    }
    return statements;
  }

  /**
   * Deletes every full-text row, then writes one per live clip (without enrichment words), one batch
   * per page of clips.
   */
  async rebuild(db: DatabaseBridge): Promise<void> {
    await ignoring(() => db.execute('DELETE FROM clips_fts_rows'));
    await ignoring(() => db.execute('DELETE FROM clips_fts'));
    let after = '';
    for (;;) {
      const page = await this.#rewritePage(db, after);
      await db.executeBatch(page.rows.flatMap((row) => guardedFullTextReplace(row.id, row.updatedAt, row.values)));
      if (page.done || page.last === null) break;
      after = page.last;
    }
    await ignoring(() => db.executeBatch([markerStatement()]));
  }

  /** Resolves once the background upgrade of the full-text rows that `init` started has ended. */
  fullTextSettled(): Promise<void> {
    return this.#settled;
  }

  #startUpgrade(db: DatabaseBridge): void {
    const upgrade = upgradeFullTextRows(db, {
      page: (after) => this.#rewritePage(db, after),
      pause: () => this.#sleep(UPGRADE_PAUSE_MS),
      now: () => this.#nowIso(),
      log: this.#log,
    });
    this.#settled = upgrade.catch((error: unknown) => {
      this.#log('warn', 'storage.fts.upgrade.failed', { error: String(error) });
    });
  }

  /** One page of live clips after the id, in id order, as full-text values (without enrichment words). */
  async #rewritePage(db: DatabaseBridge, after: string): Promise<RewritePage> {
    const bodies = this.#fullTextBodies();
    const columns = `${SUMMARY_COLUMNS.join(', ')}${bodies ? ', content' : ''}`;
    const rows = await db.select(rebuildPageSql(columns), [this.#nowIso(), after, REBUILD_PAGE]);
    const values: RewritePage['rows'][number][] = [];
    for (const row of rows) {
      const clip = summaryOf(row);
      if (clip === undefined) continue;
      const text = bodies ? await this.#plaintext(row.content) : '';
      values.push({ id: clip.id, updatedAt: String(row.updated_at), values: this.#row({ clip, text }) });
    }
    const last = rows.length === 0 ? null : String(rows[rows.length - 1]!.id);
    return { rows: values, last, done: rows.length < REBUILD_PAGE };
  }

  /** A content column's plaintext; empty when it cannot be opened. */
  async #plaintext(stored: unknown): Promise<string> {
    if (typeof stored !== 'string') return '';
    if (storedEnvelope(stored) === undefined) return stored;
    if (this.#host === undefined) return '';
    return orElse(() => this.#host!.plaintextOfStored(stored), '');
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
    const recentOnly = rows[0]?.recent_only === 1;
    const ranked = withBm25Bonus(
      scored,
      rows.map((row) => ({ id: String(row.id), rank: Number(row.rank) })),
    );
    return recentOnly ? ranked.map((result) => ({ ...result, recentOnly: true })) : ranked;
  }

  /** Search documents of decodable rows; enrichments and collection names that fail to load count as none. */
  async #documents(db: DatabaseBridge, rows: readonly SqlRow[]): Promise<SearchDocument[]> {
    const clips: { clip: ClipSummary; content: unknown }[] = [];
    for (const row of rows) {
      const clip = summaryOf(row);
      if (clip !== undefined) clips.push({ clip, content: row.content });
    }
    if (clips.length === 0) return [];
    // Both reads are sent at once: each costs a trip across the bridge, and neither needs the other.
    const [enrichments, collections] = await Promise.all([
      readEnrichments(db, clips.map(({ clip }) => clip.id)),
      orElse(async () => {
        const found = await db.select('SELECT id, name FROM collections WHERE deleted_at IS NULL');
        return new Map(found.map((row) => [String(row.id), String(row.name ?? '')]));
      }, new Map<string, string>()),
    ]);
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
    const hits = await this.#vectors.searchVectors(db, unitVector(embedded), options);
    if (hits === null) return keyword;
    return this.#blend(keyword, hits, {
      keywordOnly: false,
      minSemanticScore: typeof options.minSemanticScore === 'number' ? options.minSemanticScore : undefined,
      limit: options.limit ?? SEARCH_LIMIT,
    });
  }

  // -------------------------------------------------------------------------------------------
  // The vector side (sql-vector-index.ts)

  vectorsAvailable(db: DatabaseBridge): Promise<boolean> {
    return this.#vectors.vectorsAvailable(db);
  }

  vectorTableExists(db: DatabaseBridge): Promise<boolean> {
    return this.#vectors.vectorTableExists(db);
  }

  status(db: DatabaseBridge): Promise<SemanticIndexStatus> {
    return this.#vectors.status(db);
  }

  backfill(db: DatabaseBridge, options: BackfillOptions = {}): Promise<SemanticIndexStatus> {
    return this.#vectors.backfill(db, options);
  }

  recordFailure(db: DatabaseBridge, code: string): Promise<void> {
    return this.#vectors.recordFailure(db, code);
  }

  invalidate(db: DatabaseBridge): Promise<void> {
    return this.#vectors.invalidate(db);
  }

  // -------------------------------------------------------------------------------------------
  // Start-up maintenance

  async init(db: DatabaseBridge, maintain: boolean): Promise<void> {
    if (!maintain) return;
    await runSearchMaintenance(db, {
      host: this.#host,
      log: this.#log,
      detectVectors: () => this.vectorsAvailable(db),
      upgradeFullText: () => this.#startUpgrade(db),
    });
    // The embeddings of a table written before they were mapped are mapped after the full-text rows are
    // brought up to date, in the same kind of bounded batches (a backfill waits for them).
    void this.#settled.then(() => (this.#closed ? undefined : this.#vectors.adopt(db)));
  }
}

/**
 * How many full-text matches a keyword search ranks. A common word matches a large share of a library;
 * this many fit the search's time budget at a million clips (bench/search.ts). Beyond it the newest
 * full-text rows among the matches are ranked, and every result says `recentOnly`.
 */
export const RANKED_MATCHES = 500;

/**
 * The keyword query: FTS5 match joined with the live clip rows, bm25-ranked (title 5, preview 3, body
 * 1; then the latest update, then the greater id), over at most RANKED_MATCHES of them (the newest
 * full-text rows), with `recent_only` on each row when more matched. The back end's `library_search`
 * picks its candidates by the same statement.
 */
export function ftsSearchStatement(text: string, options: SearchOptions, now: string, limit: number): SqlStatement {
  const params: SqlValue[] = [ftsQuery(text), now];
  // The back end matches each word's prefix as the OR of the index terms it stands for, and vondo_bm25
  // scores the rows as bm25 scores them for the prefix query: the same rows and ranks, without FTS5's
  // merge of every matching term's rows before the first one comes out.
  const where = [
    'clips_fts MATCH (SELECT query FROM terms)',
    'c.deleted_at IS NULL',
    '(c.expires_at IS NULL OR c.expires_at > $2)',
  ];
  if (options.types !== undefined && options.types.length > 0) {
    where.push(`c.type IN (${placeholderList(options.types.length, params.length + 1)})`);
    params.push(...options.types);
  }
  if (options.pinned === true) where.push('c.pinned = 1');
  // A named time goes into the query: the matches ranked are then the newest of that time.
  if (typeof options.after === 'string') {
    params.push(options.after);
    where.push(`c.created_at >= $${params.length}`);
  }
  if (typeof options.before === 'string') {
    params.push(options.before);
    where.push(`c.created_at < $${params.length}`);
  }
  if (options.collectionId !== undefined) {
    params.push(options.collectionId);
    where.push(`EXISTS (SELECT 1 FROM json_each(${JSON_ARRAY_OF('c.collection_ids')}) WHERE value = $${params.length})`);
  }
  if (!Number.isSafeInteger(limit) || limit < 0) throw new RangeError(`invalid limit ${limit}`);
  params.push(RANKED_MATCHES);
  const ranked = `$${params.length}`;
  params.push(limit);
  return {
    sql:
      'WITH terms(query) AS MATERIALIZED (SELECT vondo_fts_terms($1)), ' +
      'matches AS MATERIALIZED (SELECT c.id AS id, c.updated_at AS updated_at, ' +
      'vondo_bm25(clips_fts, (SELECT query FROM terms), 0.0, 5.0, 3.0, 0.0, 1.0) AS rank, clips_fts.rowid AS fts_rowid ' +
      `FROM clips_fts JOIN clips c ON c.id = clips_fts.id WHERE ${where.join(' AND ')} ` +
      `ORDER BY clips_fts.rowid DESC LIMIT ${ranked} + 1), ` +
      `ranked AS MATERIALIZED (SELECT * FROM (SELECT * FROM matches ORDER BY fts_rowid DESC LIMIT ${ranked}) ` +
      `ORDER BY rank ASC, updated_at DESC, id DESC LIMIT $${params.length}) ` +
      `SELECT c.*, r.rank AS rank, (SELECT count(*) FROM matches) > ${ranked} AS recent_only ` +
      'FROM ranked r JOIN clips c ON c.id = r.id ORDER BY r.rank ASC, r.updated_at DESC, r.id DESC',
    params,
  };
}

