// The vector side of the search index: the sqlite-vec table `clip_search_vectors` with one embedding
// per live, non-sensitive clip under the current model, its descriptor in "searchVectorIndex" (the
// model, the dimension, the index version, the last failure), nearest-neighbour hits, the status, the
// backfill of missing embeddings and the invalidation after a model change.
//
// Nothing here fails a write or a search: statements outside a commit ignore their failure, a search
// the table cannot answer answers null (the caller keeps its keyword results), and backfill failures
// are recorded in the descriptor and reported through the status.

import type { DatabaseBridge, SqlRow } from '../database/bridge.ts';
import type { SqlValue } from '../database/sql.ts';
import { isLive } from './clip-rules.ts';
import type { ClipSearchWords } from './clip-rules.ts';
import { readEnrichments, summaryOf } from './index-reads.ts';
import { JSON_ARRAY_OF } from './list-query.ts';
import { SUMMARY_COLUMNS } from './rows.ts';
import {
  BACKFILL_BATCH,
  BACKFILL_PAUSE_MS,
  classifyIndexFailure,
  EMBEDDING_PROBE_TEXT,
  embeddingTextOf,
  enrichmentSearchText,
  INDEX_VERSION,
  SEARCH_LIMIT,
  semanticIndexIncompatible,
  semanticIndexStaleness,
  SHIPPED_DIMENSIONS,
  similarityOfDistance,
  unitVector,
  VECTOR_PROVIDER,
  VECTOR_SCORE_MULTIPLIER,
  vectorIndexBytes,
} from './search-rules.ts';
import type { SemanticHit, VectorIndexDescriptor } from './search-rules.ts';
import type { StorageLogger } from './seams.ts';
import { ignoring, orElse } from './upkeep.ts';
import {
  adoptVectorRows,
  VECTOR_DESCRIPTOR_KEY as DESCRIPTOR_KEY,
  VECTOR_DROP_STATEMENTS,
  VECTOR_ROWS_VERSION,
  vectorInsert,
} from './vector-rows.ts';
import type { BackfillOptions, ClipSummary, SearchOptions, SemanticIndexStatus } from './types.ts';

/**
 * The embedding model: a clip's text is embedded as a "passage", a search text as a "query". Answers
 * the vector, or nothing when no model can answer (the shell's embedder never throws).
 */
export type TextEmbedder = (text: string, kind: 'passage' | 'query') => Promise<readonly number[] | null | undefined>;

/** The version text of the embedding model in use; nothing while it is unknown. */
export type ModelVersionSource = () => string | null | undefined | Promise<string | null | undefined>;

const VECTOR_TABLE_SELECT = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'clip_search_vectors'";
const LIVE_WHERE = 'deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1)';
const INDEXABLE_WHERE = `${LIVE_WHERE} AND sensitive = 0`;
/**
 * The same count from the counters kept in the transaction of every write (live less concealed) less
 * the expired clips they still count, found through the expiry index: no read of every clip. NULL while
 * the counters are being filled in the background.
 */
const KEPT_INDEXABLE_SQL =
  "SELECT CASE WHEN EXISTS (SELECT 1 FROM library_fills WHERE name = 'counts') THEN NULL ELSE " +
  '(SELECT live - concealed FROM clip_counts WHERE id = 1) - ' +
  '(SELECT count(*) FROM clips WHERE expires_at IS NOT NULL AND expires_at <= $1 AND deleted_at IS NULL AND sensitive <> 1) ' +
  'END AS count';
/**
 * How many clips have a mapped embedding and may have one, from the counter the writes keep (it counts a
 * clip whatever its expiry) less the expired ones, found through the expiry index. NULL while the counter
 * is being filled in the background.
 */
export const KEPT_INDEXED_SQL =
  "SELECT CASE WHEN EXISTS (SELECT 1 FROM library_fills WHERE name = 'vector_counts') THEN NULL ELSE " +
  '(SELECT indexed FROM clip_vector_counts WHERE id = 1) - ' +
  '(SELECT count(*) FROM clips c WHERE expires_at IS NOT NULL AND expires_at <= $1 AND deleted_at IS NULL AND sensitive = 0 ' +
  'AND EXISTS (SELECT 1 FROM clip_vector_rows m WHERE m.clip_id = c.id)) END AS count';
/** The backfill reads the clips without a vector in pages of this many. */
const BACKFILL_PAGE = 200;
/** The pause between two batches of adopting the embeddings of an older table. */
const ADOPT_PAUSE_MS = 5;
// Eight embeddings a stored blob (the table's default is 1,024 in 1.5 MB): the nearest-neighbour search
// reads its candidates back one by one, and one read then costs a few pages instead of hundreds.
const VECTOR_CHUNK = 'chunk_size=8';

/** A clip with the unit-length embedding of its text. */
interface EmbeddedClip {
  readonly clip: ClipSummary;
  readonly vector: readonly number[];
}

const vectorParams = ({ clip, vector }: EmbeddedClip): SqlValue[] => [JSON.stringify(vector), clip.id, clip.type, clip.pinned ? 1 : 0];

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function countOf(rows: readonly SqlRow[]): number {
  const value = rows[0]?.count;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function isVector(value: unknown): value is readonly number[] {
  return Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'number' && Number.isFinite(item));
}

const optionalText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const optionalNumber = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export interface SqlVectorIndexOptions {
  readonly embed: TextEmbedder | undefined;
  readonly modelVersion: ModelVersionSource;
  readonly searchWords: ClipSearchWords;
  readonly log: StorageLogger;
  readonly now: () => Date;
  readonly sleep: (ms: number) => Promise<void>;
}

export class SqlVectorIndex {
  readonly #embed: TextEmbedder | undefined;
  readonly #modelVersion: ModelVersionSource;
  readonly #searchWords: ClipSearchWords;
  readonly #log: StorageLogger;
  readonly #now: () => Date;
  readonly #sleep: (ms: number) => Promise<void>;
  #extension: Promise<boolean> | undefined;
  #adopting: Promise<void> | undefined;
  #embeddingsEnabled = true;
  #closed = false;

  constructor(options: SqlVectorIndexOptions) {
    this.#embed = options.embed;
    this.#modelVersion = options.modelVersion;
    this.#searchWords = options.searchWords;
    this.#log = options.log;
    this.#now = options.now;
    this.#sleep = options.sleep;
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.#embeddingsEnabled = enabled;
  }

  /** Stores no more vectors: a running backfill stops before its next clip, leaving no record. */
  close(): void {
    this.#closed = true;
  }

  #nowIso(): string {
    return this.#now().toISOString();
  }

  // -------------------------------------------------------------------------------------------
  // Nearest neighbours

  /** Nearest neighbours of a unit vector, filtered after the query; null when the table cannot answer. */
  async searchVectors(db: DatabaseBridge, vector: readonly number[], options: SearchOptions): Promise<SemanticHit[] | null> {
    if (!(await this.#ensureVectorTable(db, vector.length))) return null;
    const limit = options.limit ?? SEARCH_LIMIT;
    const collectionId = options.collectionId;
    const k = Math.max(collectionId !== undefined ? limit * 8 : limit * 3, 20);
    const rows = await this.#nearest(db, vector, k);
    if (rows === null) return null;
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
    // While an older table's embeddings are being adopted, a clip embedded anew has two: the nearer counts.
    const seen = new Set<string>();
    for (const row of rows) {
      const id = String(row.clip_id);
      if (seen.has(id)) continue;
      seen.add(id);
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

  /**
   * The k stored vectors nearest to the query: through the back end's codes where it keeps them (a
   * first pass over compact codes, then the candidates' exact distances), otherwise by the table's
   * own scan of every embedding. Null when neither can answer.
   */
  async #nearest(db: DatabaseBridge, vector: readonly number[], k: number): Promise<SqlRow[] | null> {
    if (db.nearestVectors !== undefined) {
      const rows = await orElse(() => db.nearestVectors!(vector, k), null);
      if (rows !== null) return rows;
    }
    // The vector table takes its row count from `k` alone: it refuses a LIMIT beside it.
    return orElse(
      () =>
        db.select(
          'SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ' +
            'ORDER BY distance',
          [JSON.stringify(vector), k],
        ),
      null,
    );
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
      await ignoring(() => db.executeBatch(VECTOR_DROP_STATEMENTS));
    }
    // A new table starts with no mappings: any left would point at the rowids of an old one.
    await ignoring(() =>
      db.executeBatch([
        {
          sql: "DELETE FROM clip_vector_rows WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clip_search_vectors')",
          params: [],
        },
        {
          sql: `CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[${dimensions}], clip_id TEXT, clip_type TEXT, pinned INTEGER, ${VECTOR_CHUNK})`,
          params: [],
        },
      ]),
    );
    if (!(await this.vectorTableExists(db))) return false;
    await this.#setKv(db, DESCRIPTOR_KEY, {
      provider: VECTOR_PROVIDER,
      dimensions,
      modelVersion: expected ?? optionalText(stored?.modelVersion),
      rows: VECTOR_ROWS_VERSION,
    });
    return true;
  }

  /** Whether every stored embedding has its mapping (vector-rows.ts). */
  #mapped(stored: VectorIndexDescriptor | null): boolean {
    return stored?.rows === VECTOR_ROWS_VERSION;
  }

  /**
   * Maps the embeddings of a table written before the mapping existed, in the background batches of
   * vector-rows.ts; resolves once they are (at once when they are already, or there is no table). One
   * run at a time: a second call shares the first's. Failures are logged; the next call tries again.
   */
  adopt(db: DatabaseBridge): Promise<void> {
    this.#adopting ??= (async () => {
      if (!(await this.vectorsAvailable(db)) || !(await this.vectorTableExists(db))) return;
      if (this.#mapped(await this.#descriptor(db))) return;
      await adoptVectorRows(db, { pause: () => this.#sleep(ADOPT_PAUSE_MS), now: () => this.#nowIso(), log: this.#log });
    })().catch((error: unknown) => {
      this.#log('warn', 'storage.vectors.adopt.failed', { error: String(error) });
      this.#adopting = undefined;
    });
    return this.#adopting;
  }

  /** Replaces the clip's vector (failures ignored). */
  async #upsertVector(db: DatabaseBridge, clip: ClipSummary, vector: readonly number[]): Promise<void> {
    // The model may have been running when the index closed.
    if (this.#closed || !(await this.#ensureVectorTable(db, vector.length))) return;
    await ignoring(() => db.executeBatch(vectorInsert([...vectorParams({ clip, vector }), this.#nowIso()])));
  }

  /**
   * Stores the vectors of clips that are still indexable (in place of any they have), in one transaction for each run of vectors of one
   * dimension (the table is checked once a run, not once a clip). When the transaction fails, each
   * vector is stored on its own, so one bad row costs only itself (failures ignored, as for one clip).
   */
  async #insertVectors(db: DatabaseBridge, embedded: readonly EmbeddedClip[]): Promise<void> {
    if (this.#closed) return;
    const now = this.#nowIso();
    let start = 0;
    while (start < embedded.length) {
      const dimensions = embedded[start]!.vector.length;
      let end = start + 1;
      while (end < embedded.length && embedded[end]!.vector.length === dimensions) end += 1;
      const run = embedded.slice(start, end);
      start = end;
      if (!(await this.#ensureVectorTable(db, dimensions))) continue;
      const writes = run.map((entry) => vectorInsert([...vectorParams(entry), now]));
      const stored = await orElse(async () => {
        await db.executeBatch(writes.flat());
        return true;
      }, false);
      if (stored) continue;
      for (const write of writes) await ignoring(() => db.executeBatch(write));
    }
  }

  /** The unit-length embedding of a clip's text; null when embeddings are off or no model answered. */
  async #embeddingOf(db: DatabaseBridge, clip: ClipSummary, enrichmentWords: string): Promise<readonly number[] | null> {
    if (!this.#embeddingsEnabled || this.#closed || this.#embed === undefined) return null;
    // Without the extension no vector could be stored: spare the model run.
    if (!(await this.vectorsAvailable(db))) return null;
    const text = embeddingTextOf({
      type: clip.type,
      title: clip.title,
      preview: clip.sensitive ? '' : clip.preview,
      searchText: this.#searchWords(clip),
      aiText: clip.sensitive ? '' : enrichmentWords,
    });
    const vector = await this.#embed(text, 'passage');
    return isVector(vector) ? unitVector(vector) : null;
  }

  /** Embeds a live, non-sensitive clip and stores its vector; false when embeddings are off or no model answered. */
  async embedAndStore(db: DatabaseBridge, clip: ClipSummary, enrichmentWords: string): Promise<boolean> {
    const vector = await this.#embeddingOf(db, clip, enrichmentWords);
    if (vector === null) return false;
    await this.#upsertVector(db, clip, vector);
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Status, backfill, invalidation

  /**
   * The live clips that are not concealed. From the kept counters when they are complete (a count over
   * every clip reads the whole library, seconds at a million clips); otherwise over the clips.
   */
  async #indexableCount(db: DatabaseBridge, now: string): Promise<number> {
    const kept = await orElse(async () => (await db.select(KEPT_INDEXABLE_SQL, [now]))[0]?.count, undefined);
    if (typeof kept === 'number' && Number.isInteger(kept) && kept >= 0) return kept;
    return countOf(await db.select(`SELECT COUNT(*) AS count FROM clips WHERE ${INDEXABLE_WHERE}`, [now]));
  }

  /**
   * The indexable clips with an embedding. With every embedding mapped, from the kept counter when it is
   * complete; otherwise over the clips (seconds at a million).
   */
  async #indexedCount(db: DatabaseBridge, now: string, rows: 'clip_vector_rows' | 'clip_search_vectors'): Promise<number> {
    if (rows === 'clip_vector_rows') {
      const kept = await orElse(async () => (await db.select(KEPT_INDEXED_SQL, [now]))[0]?.count, undefined);
      if (typeof kept === 'number' && Number.isInteger(kept) && kept >= 0) return kept;
    }
    return orElse(
      async () => countOf(await db.select(`SELECT COUNT(*) AS count FROM clips WHERE ${INDEXABLE_WHERE} AND id IN (SELECT clip_id FROM ${rows})`, [now])),
      0,
    );
  }

  /** The indexable clips without an embedding, from the kept counters; nothing while either is being filled. */
  async #keptMissingCount(db: DatabaseBridge, now: string): Promise<number | undefined> {
    return orElse(async () => {
      const indexable = (await db.select(KEPT_INDEXABLE_SQL, [now]))[0]?.count;
      const indexed = (await db.select(KEPT_INDEXED_SQL, [now]))[0]?.count;
      // Counters that cannot both be right say nothing.
      if (!Number.isInteger(indexable) || !Number.isInteger(indexed) || Number(indexed) > Number(indexable) || Number(indexed) < 0) return undefined;
      return Number(indexable) - Number(indexed);
    }, undefined);
  }

  /** The stored index's versions against the expected ones, and what differs (null when nothing). */
  async #versions(db: DatabaseBridge) {
    const stored = await this.#descriptor(db);
    const expectedModelVersion = await this.#expectedModelVersion();
    const modelVersion = optionalText(stored?.modelVersion);
    const indexVersion = optionalNumber(stored?.indexVersion);
    const mismatch = semanticIndexStaleness(
      { modelVersion, indexVersion },
      { modelVersion: expectedModelVersion, indexVersion: INDEX_VERSION },
    );
    return { stored, expectedModelVersion, modelVersion, indexVersion, mismatch };
  }

  async status(db: DatabaseBridge): Promise<SemanticIndexStatus> {
    const now = this.#nowIso();
    const indexable = await this.#indexableCount(db, now);
    if (!(await this.vectorsAvailable(db))) return { available: false, indexed: 0, indexable };
    const { stored, expectedModelVersion, modelVersion, indexVersion, mismatch } = await this.#versions(db);
    // Through the mapping once every embedding has one; the vector table itself answers only by a scan.
    const rows = this.#mapped(stored) ? 'clip_vector_rows' : 'clip_search_vectors';
    const indexed = mismatch !== null ? 0 : await this.#indexedCount(db, now, rows);
    const vectors = await orElse(async () => countOf(await db.select(`SELECT COUNT(*) AS count FROM ${rows}`)), 0);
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
      // Only the versions are needed here: the counts come with the status the pass ends with.
      if ((await this.#versions(db)).mismatch) await this.invalidate(db);
      // The clips without a vector are found through the mapping: every embedding needs one first.
      await this.adopt(db);
      const probe = await this.#embed(EMBEDDING_PROBE_TEXT, 'query');
      if (!isVector(probe)) {
        await this.recordFailure(db, 'model-missing');
        return await this.status(db);
      }
      const now = this.#nowIso();
      // The clips still without a vector, a page at a time in id order (the page's rows and
      // enrichments in one statement each): the pass never holds more than a page, however large
      // the library.
      // (Should adopting have failed, the vector table answers itself, by a scan: the clips whose
      // embeddings are not mapped yet are not embedded a second time.)
      const rows = this.#mapped(await this.#descriptor(db)) ? 'clip_vector_rows' : 'clip_search_vectors';
      const tableExists = await this.vectorTableExists(db);
      const missingWhere = tableExists ? `${INDEXABLE_WHERE} AND id NOT IN (SELECT clip_id FROM ${rows})` : INDEXABLE_WHERE;
      // How many are missing, from the kept counters when they can tell (a count over the clips reads
      // every one); when none is, the walk over the clips is left out as well.
      const keptMissing = tableExists && rows === 'clip_vector_rows' ? await this.#keptMissingCount(db, now) : undefined;
      const total = keptMissing ?? Number((await db.select(`SELECT count(*) AS n FROM clips WHERE ${missingWhere}`, [now]))[0]?.n ?? 0);
      const batchSize = options.batchSize !== undefined && options.batchSize >= 1 ? Math.floor(options.batchSize) : BACKFILL_BATCH;
      let done = 0;
      let afterId = '';
      // A batch's vectors are embedded one clip after the other and written together at its end (or
      // before the pass stops), so the writer is held once a batch rather than once a clip.
      let pending: EmbeddedClip[] = [];
      const flush = async (): Promise<void> => {
        const batch = pending;
        pending = [];
        if (batch.length > 0) await this.#insertVectors(db, batch);
      };
      while (keptMissing !== 0) {
        const rows = await db.select(
          `SELECT ${SUMMARY_COLUMNS.join(', ')} FROM clips WHERE ${missingWhere} AND id > $2 ORDER BY id LIMIT $3`,
          [now, afterId, BACKFILL_PAGE],
        );
        if (rows.length === 0) break;
        afterId = String(rows[rows.length - 1]!.id);
        const enrichments = await readEnrichments(db, rows.map((row) => String(row.id)));
        for (const row of rows) {
          if (options.signal?.aborted) {
            await flush();
            return await this.#stopped(db);
          }
          if (this.#closed) return await this.status(db);
          const clip = summaryOf(row);
          if (clip !== undefined && isLive(clip, this.#now()) && !clip.sensitive) {
            const vector = await this.#embeddingOf(db, clip, enrichmentSearchText(enrichments.get(clip.id) ?? null));
            if (vector !== null) pending.push({ clip, vector });
          }
          done += 1;
          options.onProgress?.(done, Math.max(total, done));
          if (done % batchSize === 0) {
            await flush();
            await this.#sleep(BACKFILL_PAUSE_MS);
            if (options.shouldContinue !== undefined && !(await options.shouldContinue())) return await this.#stopped(db);
          }
        }
        if (rows.length < BACKFILL_PAGE) break;
      }
      await flush();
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
    await ignoring(() => db.executeBatch(VECTOR_DROP_STATEMENTS));
    await this.#setKv(db, DESCRIPTOR_KEY, null);
  }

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
