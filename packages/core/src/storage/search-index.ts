// The search side of `SqlStorage` as a seam: how clip writes keep the full-text table `clips_fts`
// (and, where the vector extension exists, `clip_search_vectors`) in step with the clip rows, how
// searches run, and how the semantic index is reported, filled and dropped. `createSqlSearchIndex`
// (sql-search-index.ts) is the implementation; tests may hand in another.

import type { DatabaseBridge } from '../database/bridge.ts';
import type { SqlStatement } from '../database/sql.ts';
import type { BackfillOptions, ClipFilter, ClipSummary, SearchOptions, SearchResult, SemanticIndexStatus } from './types.ts';

/** A clip with its plaintext content, as the index needs it. */
export interface IndexedClip {
  readonly clip: ClipSummary;
  readonly text: string;
}

/** What the storage lends the index: its way of opening content columns. */
export interface SearchIndexHost {
  /** A stored content column as plaintext: an envelope an older version stored is opened, any other text kept. */
  plaintextOfStored(stored: string): Promise<string>;
  /** Whether stored envelopes can be opened now (a decryptor and a current group key exist). */
  canOpenStored(): boolean;
}

/** Lists live clips for a filter (the storage's list order). */
export type ListLiveClips = (filter: ClipFilter) => Promise<ClipSummary[]>;

export interface SearchIndex {
  /** Called once by the storage that owns the index. */
  attach?(host: SearchIndexHost): void;
  /** Runs at `init` after the connection opened; `maintain` is off outside the maintaining window. */
  init(db: DatabaseBridge, maintain: boolean): Promise<void>;
  /** The full-text insert of a live clip (the row and its mapping), run inside a commit batch after its delete. */
  fullTextInsert(entry: IndexedClip): SqlStatement[];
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
  /** Resolves once background work on the full-text rows that `init` started has ended (never fails). */
  fullTextSettled?(): Promise<void>;
  /** Keyword search alone. */
  searchFts(db: DatabaseBridge, text: string, options: SearchOptions, listLive: ListLiveClips): Promise<SearchResult[]>;
  /** Keyword search, blended with semantic hits when the options ask for them. */
  search(db: DatabaseBridge, text: string, options: SearchOptions, listLive: ListLiveClips): Promise<SearchResult[]>;
  status(db: DatabaseBridge): Promise<SemanticIndexStatus>;
  /** Embeds the indexable clips that lack a vector; answers the status at its end, never fails. */
  backfill(db: DatabaseBridge, options?: BackfillOptions): Promise<SemanticIndexStatus>;
  /** Drops the vector table and forgets its descriptor. */
  invalidate(db: DatabaseBridge): Promise<void>;
  recordFailure(db: DatabaseBridge, code: string): Promise<void>;
  setEmbeddingsEnabled(enabled: boolean): void;
  /** Drops the embeddings still queued and stores no more vectors (a running backfill stops). */
  close?(): void;
}
