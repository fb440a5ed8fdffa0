// The derived-data role of `SqlStorage`: AI enrichments, thumbnails, the search index (full text and
// vectors) kept in step with them, and the clean-up of derived rows whose clip is gone.

import { distinct, jsonList, placeholderList } from '../../database/sql.ts';
import { decodeEnrichment, decodeThumbnails, ENRICHMENT_COLUMNS_SQL, enrichmentParams, thumbnailParams } from '../rows.ts';
import type {
  BackfillOptions,
  ClipEnrichment,
  ClipStore,
  ClipThumbnails,
  DerivedCleanup,
  DerivedStore,
  EnrichmentFilter,
  SearchOptions,
  SearchResult,
  SemanticIndexStatus,
} from '../types.ts';
import { enrichmentSearchText } from '../search-rules.ts';
import { ignoreFailure } from './connection.ts';
import { markSweptWhole, sweepQueued, sweepTable, sweptWhole, sweepVectors, SWEPT_TABLES } from './derived-sweep.ts';
import type { SqlConnection } from './connection.ts';

/** Stores one enrichment record (the parameters of `enrichmentParams`), replacing the clip's earlier one. */
export const ENRICHMENT_UPSERT_SQL =
  `INSERT INTO clip_ai_enrichment (${ENRICHMENT_COLUMNS_SQL}) VALUES (${placeholderList(15)}) ON CONFLICT(clip_id) DO UPDATE SET ` +
  ENRICHMENT_COLUMNS_SQL.split(', ')
    .slice(1)
    .map((column, i) => `${column} = $${i + 2}`)
    .join(', ');

/**
 * The enrichments whose link preview still holds one of the inline pictures' keys. The condition is the
 * one of the back end's partial index over them (idx_enrichment_inline_pictures), word for word: the
 * start's migration finds the few it has left without reading every record.
 */
export const INLINE_PICTURES_SQL =
  `SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE CASE WHEN json_valid(link_preview) THEN ` +
  "json_type(link_preview, '$.imageDataUrl') IS NOT NULL OR json_type(link_preview, '$.faviconDataUrl') IS NOT NULL ELSE 0 END";

/**
 * The enrichments whose link preview refers to a stored picture: what the blob clean-up and re-sealing
 * look at, without bringing a library's every link marker into the page.
 */
export const LINK_PICTURES_SQL =
  `SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE CASE WHEN json_valid(link_preview) THEN ` +
  "json_type(link_preview, '$.image') = 'object' OR json_type(link_preview, '$.favicon') = 'object' ELSE 0 END";

export class SqlDerivedStore implements Required<DerivedStore> {
  readonly #c: SqlConnection;
  readonly #clips: Pick<ClipStore, 'getClip' | 'listClipSummaries'>;

  constructor(connection: SqlConnection, clips: Pick<ClipStore, 'getClip' | 'listClipSummaries'>) {
    this.#c = connection;
    this.#clips = clips;
  }

  // -------------------------------------------------------------------------------------------
  // Enrichment

  async getClipAiEnrichment(clipId: string): Promise<ClipEnrichment | null> {
    const db = await this.#c.db();
    const rows = await db.select(`SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id = $1`, [clipId]);
    return rows[0] === undefined ? null : decodeEnrichment(rows[0]);
  }

  async getClipAiEnrichments(ids: readonly string[]): Promise<ClipEnrichment[]> {
    return (await this.#c.selectByIds(ENRICHMENT_COLUMNS_SQL, 'clip_ai_enrichment', 'clip_id', ids)).map(decodeEnrichment);
  }

  async listClipAiEnrichments(filter: EnrichmentFilter = {}): Promise<ClipEnrichment[]> {
    const db = await this.#c.db();
    // Asked for the inline or the stored pictures, only the rows whose preview holds them are read into the page.
    const sql = filter.inlinePictures
      ? INLINE_PICTURES_SQL
      : filter.linkPictures
        ? LINK_PICTURES_SQL
        : `SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment`;
    return (await db.select(sql)).map(decodeEnrichment);
  }

  /**
   * Stores a clip's enrichment and brings its search rows up to date. An enrichment that leaves the
   * clip's search words as they were (the marker of a link without a preview, say) leaves its
   * full-text row and vector alone: the pending pass stores one every few hundred milliseconds, and
   * each rewrite would delete and embed the clip's vector again for nothing.
   */
  async saveClipAiEnrichment(enrichment: ClipEnrichment): Promise<void> {
    const db = await this.#c.db();
    const before = await this.#storedEnrichment(enrichment.clipId);
    await db.execute(ENRICHMENT_UPSERT_SQL, enrichmentParams(enrichment));
    if (before !== undefined && enrichmentSearchText(before) === enrichmentSearchText(enrichment)) return;
    const clip = await this.#clips.getClip(enrichment.clipId);
    if (clip !== null) await this.#c.index.indexClip(db, await this.#c.indexed(clip), true);
  }

  /** The stored enrichment (null when there is none); undefined when it could not be read. */
  async #storedEnrichment(clipId: string): Promise<ClipEnrichment | null | undefined> {
    try {
      return await this.getClipAiEnrichment(clipId);
    } catch {
      return undefined;
    }
  }

  async deleteClipAiEnrichment(clipId: string): Promise<void> {
    const db = await this.#c.db();
    await db.execute('DELETE FROM clip_ai_enrichment WHERE clip_id = $1', [clipId]);
    const clip = await this.#clips.getClip(clipId);
    if (clip === null) await this.#c.index.removeClip(db, clipId);
    else await this.#c.index.indexClip(db, await this.#c.indexed(clip), false);
  }

  // -------------------------------------------------------------------------------------------
  // Thumbnails

  async getClipThumbnails(clipId: string): Promise<ClipThumbnails | null> {
    const db = await this.#c.db();
    const rows = await db.select('SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails WHERE clip_id = $1', [clipId]);
    return rows[0] === undefined ? null : decodeThumbnails(rows[0]);
  }

  async getClipThumbnailsMany(clipIds: readonly string[]): Promise<ClipThumbnails[]> {
    const unique = distinct(clipIds);
    if (unique.length === 0) return [];
    const db = await this.#c.db();
    const rows = await db.select(
      'SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails WHERE clip_id IN (SELECT value FROM json_each($1))',
      [jsonList(unique)],
    );
    return rows.map(decodeThumbnails);
  }

  async listClipThumbnails(): Promise<ClipThumbnails[]> {
    const db = await this.#c.db();
    return (await db.select('SELECT clip_id, thumb_list, thumb_card FROM clip_thumbnails')).map(decodeThumbnails);
  }

  async saveClipThumbnails(entry: ClipThumbnails): Promise<void> {
    const db = await this.#c.db();
    await db.execute(
      'INSERT INTO clip_thumbnails (clip_id, thumb_list, thumb_card) VALUES ($1, $2, $3) ' +
        'ON CONFLICT(clip_id) DO UPDATE SET thumb_list = $2, thumb_card = $3',
      thumbnailParams(entry),
    );
  }

  async deleteClipThumbnails(clipId: string): Promise<void> {
    const db = await this.#c.db();
    await db.execute('DELETE FROM clip_thumbnails WHERE clip_id = $1', [clipId]);
  }

  // -------------------------------------------------------------------------------------------
  // Search index

  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const db = await this.#c.db();
    return this.#c.index.search(db, text, options, (filter) => this.#clips.listClipSummaries(filter));
  }

  async searchFts(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const db = await this.#c.db();
    return this.#c.index.searchFts(db, text, options, (filter) => this.#clips.listClipSummaries(filter));
  }

  async invalidateSemanticIndex(): Promise<void> {
    await this.#c.index.invalidate(await this.#c.db());
  }

  async semanticIndexStatus(): Promise<SemanticIndexStatus> {
    return this.#c.index.status(await this.#c.db());
  }

  async backfillEmbeddings(options: BackfillOptions = {}): Promise<SemanticIndexStatus> {
    return this.#c.index.backfill(await this.#c.db(), options);
  }

  async recordIndexFailure(code: string): Promise<void> {
    await this.#c.index.recordFailure(await this.#c.db(), code);
  }

  async rebuildSearchIndex(): Promise<void> {
    await this.#c.index.rebuild(await this.#c.db());
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.#c.index.setEmbeddingsEnabled(enabled);
  }

  // -------------------------------------------------------------------------------------------
  // Clean-up

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    const db = await this.#c.db();
    const vectors = await this.#c.index.vectorsAvailable(db);
    const whole = await sweptWhole(db);
    let enrichment = 0;
    let search = 0;
    let embeddings = 0;
    // Once, the whole of each table, a page at a time (derived-sweep.ts): the writer is never held for a
    // whole table. From then on only the clips the schema queued.
    if (!whole.tables) {
      await ignoreFailure(() => sweepTable(db, SWEPT_TABLES.revisions), 0);
      await ignoreFailure(() => sweepTable(db, SWEPT_TABLES.thumbnails), 0);
      enrichment += await sweepTable(db, SWEPT_TABLES.enrichment);
      search += await sweepTable(db, SWEPT_TABLES.fullTextRows);
      search += await sweepTable(db, SWEPT_TABLES.fullText);
    }
    const now = this.#c.nowIso();
    let vectorsWhole = whole.vectors;
    if (vectors && !whole.vectors) {
      embeddings += await ignoreFailure(async () => {
        const removed = await sweepVectors(db, now);
        vectorsWhole = true;
        return removed;
      }, 0);
    }
    const queued = await sweepQueued(db, now, vectors);
    if (!whole.tables || vectorsWhole !== whole.vectors) await markSweptWhole(db, vectorsWhole);
    return { enrichment: enrichment + queued.enrichment, search: search + queued.search, embeddings: embeddings + queued.embeddings };
  }

}
