// The search side of `SqlStorage` as a seam: how clip writes keep the full-text table `clips_fts`
// (and, where the vector extension exists, `clip_search_vectors`) in step with the clip rows, and
// how searches run. `plainSearchIndex` keeps full-text rows of title, preview, type and body and
// searches by scoring listed clips; the search-index module replaces it with kind and enrichment
// words, FTS5 queries and the semantic index.

import { isLive, plainKeywordScorer, searchDocumentOf } from './clip-rules.ts';
import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import type { DatabaseBridge } from './bridge.ts';
import { chunked, jsonList, multiRowInsert } from './sql.ts';
import type { SqlStatement, SqlValue } from './sql.ts';
import type { ClipSummary, SearchOptions, SearchResult } from './types.ts';

/** A clip with its plaintext content, as the index needs it. */
export interface IndexedClip {
  readonly clip: ClipSummary;
  readonly text: string;
}

export interface SearchIndex {
  /** Runs at `init` after the connection opened; `maintain` is off outside the maintaining window. */
  init(db: DatabaseBridge, maintain: boolean): Promise<void>;
  /** The full-text insert of a live clip, run inside a commit batch after its delete. */
  fullTextInsert(entry: IndexedClip): SqlStatement;
  /** After a single write: replaces the clip's index rows (failures ignored). */
  indexClip(db: DatabaseBridge, entry: IndexedClip, embed: boolean): Promise<void>;
  /** After a bulk write: replaces the records' full-text rows and drops vectors (failures ignored). */
  reindexMany(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<void>;
  /** After a commit: stores embeddings of live non-sensitive clips in the background. */
  embedLater(db: DatabaseBridge, entries: readonly IndexedClip[]): void;
  /** Deletes the clip's full-text and vector rows (failures ignored). */
  removeClip(db: DatabaseBridge, id: string): Promise<void>;
  /** Whether the vector table exists now. */
  vectorTableExists(db: DatabaseBridge): Promise<boolean>;
  /** Whether the vector extension was found (asked once per storage). */
  vectorsAvailable(db: DatabaseBridge): Promise<boolean>;
  /** Index statements for received clips whose search fields changed, for the sync commit batch. */
  syncIndexStatements(db: DatabaseBridge, entries: readonly IndexedClip[]): Promise<SqlStatement[]>;
  /** Deletes every full-text row and writes one per live clip. */
  rebuild(db: DatabaseBridge): Promise<void>;
  search(db: DatabaseBridge, text: string, options: SearchOptions, listLive: () => Promise<ClipSummary[]>): Promise<SearchResult[]>;
  setEmbeddingsEnabled(enabled: boolean): void;
}

export interface PlainSearchIndexOptions {
  /** Whether clip bodies go into the full-text rows (`fullTextSearchEnabled`). */
  readonly fullTextBodies?: () => boolean;
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly now?: () => Date;
}

const FTS_DELETE_CHUNK = 200;
const FTS_INSERT_ROWS = 100;

async function ignoring(action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch {
    // Index upkeep never fails a write.
  }
}

export function plainSearchIndex(options: PlainSearchIndexOptions = {}): SearchIndex {
  const fullTextBodies = options.fullTextBodies ?? (() => false);
  const searchWords = options.searchWords ?? (() => '');
  const scorer = options.scorer ?? plainKeywordScorer;
  const now = options.now ?? (() => new Date());

  const row = ({ clip, text }: IndexedClip): SqlValue[] => {
    const words = searchWords(clip);
    const preview = [clip.sensitive ? '' : clip.preview, words].filter((part) => part !== '').join(' ');
    const body = fullTextBodies() && !clip.sensitive && clip.blob === undefined ? text : '';
    return [clip.id, clip.title, preview, clip.type, body];
  };
  const insert = (entry: IndexedClip): SqlStatement => ({
    sql: 'INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)',
    params: row(entry),
  });

  return {
    async init() {},
    fullTextInsert: insert,
    async indexClip(db, entry) {
      await ignoring(() => db.execute('DELETE FROM clips_fts WHERE id = $1', [entry.clip.id]));
      if (!isLive(entry.clip, now())) return;
      const statement = insert(entry);
      await ignoring(() => db.execute(statement.sql, statement.params));
    },
    async reindexMany(db, entries) {
      for (const ids of chunked(entries.map((entry) => entry.clip.id), FTS_DELETE_CHUNK)) {
        await ignoring(() => db.execute('DELETE FROM clips_fts WHERE id IN (SELECT value FROM json_each($1))', [jsonList(ids)]));
      }
      const live = entries.filter((entry) => isLive(entry.clip, now()));
      const inserts = multiRowInsert('INSERT INTO clips_fts (id, title, preview, type, body) VALUES', live.map(row), '', FTS_INSERT_ROWS);
      for (const statement of inserts) await ignoring(() => db.execute(statement.sql, statement.params));
    },
    embedLater() {},
    async removeClip(db, id) {
      await ignoring(() => db.execute('DELETE FROM clips_fts WHERE id = $1', [id]));
    },
    async vectorTableExists() {
      return false;
    },
    async vectorsAvailable() {
      return false;
    },
    async syncIndexStatements(_db, entries) {
      const statements: SqlStatement[] = [];
      for (const entry of entries) {
        statements.push({ sql: 'DELETE FROM clips_fts WHERE id = $1', params: [entry.clip.id] });
        if (isLive(entry.clip, now())) statements.push(insert(entry));
      }
      return statements;
    },
    async rebuild(db) {
      await ignoring(() => db.execute('DELETE FROM clips_fts'));
      const body = fullTextBodies() ? "CASE WHEN sensitive = 0 AND blob IS NULL THEN content ELSE '' END" : "''";
      await db.execute(
        `INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, CASE WHEN sensitive = 1 THEN '' ELSE preview END, type, ${body} ` +
          'FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1)',
        [now().toISOString()],
      );
    },
    async search(_db, text, searchOptions, listLive) {
      const clips = await listLive();
      return scorer(clips.map((clip) => searchDocumentOf(clip, searchWords)), text.trim(), searchOptions);
    },
    setEmbeddingsEnabled() {},
  };
}
