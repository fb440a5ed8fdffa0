// The clean-up of derived rows whose clip is gone (or concealed, for what a concealed clip may not
// keep), one bounded page of a table at a time. A single `DELETE … WHERE clip_id NOT IN (SELECT …)`
// over a whole table holds the writer for as long as it reads every row (hundreds of milliseconds at
// 100,000 clips, while captures wait); a page walks a few hundred rows by rowid and looks each clip
// up by its key, and captures and searches go on between pages.
//
// A whole table is swept only once per library (and the embeddings once more if they could not be swept
// then): after that, the schema's triggers queue each clip whose derived rows a write may have left
// behind, in `derived_sweep_queue`, and a sweep reads only those clips' rows. A start then costs a
// handful of statements instead of a walk over every derived row of the library.

import type { DatabaseBridge, SqlRow } from '../../database/bridge.ts';
import type { SqlStatement, SqlValue } from '../../database/sql.ts';
import type { DerivedCleanup } from '../types.ts';
import { INDEXABLE_CLIP, vectorRowsMapped } from '../vector-rows.ts';
import { ignoreFailure } from './connection.ts';

/** Rows of a table one page of the sweep covers. */
export const SWEEP_PAGE = 1000;
/** Queued clips one page of the queue's sweep covers. */
export const QUEUE_PAGE = 500;
/** The kv row that says which whole sweeps this library has had: {"tables": true, "vectors": boolean}. */
export const SWEPT_WHOLE_KEY = 'derivedSweep';

/** A clip row of the derived row's clip id exists. */
const clipExists = (column: string): string => `EXISTS (SELECT 1 FROM clips c WHERE c.id = ${column})`;
/** A clip of the derived row's clip id exists and is not concealed. */
const clipOpen = (column: string): string => `EXISTS (SELECT 1 FROM clips c WHERE c.id = ${column} AND c.sensitive IS NOT 1)`;

/** What each derived table keeps: its rowid column and the condition a row needs to stay. */
export const SWEPT_TABLES = {
  revisions: { table: 'clip_revisions', key: 'rowid', keeps: clipOpen('clip_revisions.clip_id') },
  thumbnails: { table: 'clip_thumbnails', key: 'rowid', keeps: clipExists('clip_thumbnails.clip_id') },
  enrichment: { table: 'clip_ai_enrichment', key: 'rowid', keeps: clipOpen('clip_ai_enrichment.clip_id') },
  fullTextRows: { table: 'clips_fts_rows', key: 'fts_rowid', keeps: clipExists('clips_fts_rows.clip_id') },
  fullText: { table: 'clips_fts', key: 'rowid', keeps: clipExists('clips_fts.id') },
} as const;

export type SweptTable = (typeof SWEPT_TABLES)[keyof typeof SWEPT_TABLES];

/**
 * The last key of the page of `table` after `after`, or null past the end. The page's rows are read in
 * key order from the key's own order (an integer primary key, or a full-text table's rowid).
 */
async function pageEnd(db: DatabaseBridge, table: string, key: string, after: number): Promise<number | null> {
  const rows = await db.select(
    `SELECT max(k) AS last FROM (SELECT ${key} AS k FROM ${table} WHERE ${key} > $1 ORDER BY ${key} LIMIT $2)`,
    [after, SWEEP_PAGE],
  );
  const last = rows[0]?.last;
  return typeof last === 'number' ? last : null;
}

/** Deletes every row of the table that its condition no longer keeps, a page at a time; answers how many. */
export async function sweepTable(db: DatabaseBridge, { table, key, keeps }: SweptTable): Promise<number> {
  let removed = 0;
  let after = 0;
  for (;;) {
    const last = await pageEnd(db, table, key, after);
    if (last === null) return removed;
    const result = await db.execute(`DELETE FROM ${table} WHERE ${key} > $1 AND ${key} <= $2 AND NOT ${keeps}`, [after, last]);
    removed += result.rowsAffected;
    after = last;
  }
}

/**
 * Deletes the embeddings of clips gone, concealed or no longer live, found through their mappings a
 * page at a time, each by its rowid (the vector table scans for anything else). Each delete checks
 * again that its clip still may not have one. Before the table's embeddings are all mapped, adopting
 * them does the same (vector-rows.ts): nothing is done here then. Answers how many went.
 */
export async function sweepVectors(db: DatabaseBridge, now: string): Promise<number> {
  if (!(await vectorRowsMapped(db))) return 0;
  let removed = 0;
  let after = 0;
  for (;;) {
    const last = await pageEnd(db, 'clip_vector_rows', 'vector_rowid', after);
    if (last === null) return removed;
    const stale = await db.select(
      'SELECT vector_rowid FROM clip_vector_rows WHERE vector_rowid > $1 AND vector_rowid <= $2 AND NOT ' +
        INDEXABLE_CLIP('clip_vector_rows.clip_id', '$3'),
      [after, last, now],
    );
    removed += await removeVectors(db, stale, now);
    after = last;
  }
}

/** Deletes the embeddings of the mapping rows found stale, each checked again; answers how many. */
async function removeVectors(db: DatabaseBridge, stale: readonly SqlRow[], now: string): Promise<number> {
  if (stale.length === 0) return 0;
  const unindexable = `NOT EXISTS (SELECT 1 FROM clip_vector_rows m WHERE m.vector_rowid = $1 AND ${INDEXABLE_CLIP('m.clip_id', '$2')})`;
  const statements: SqlStatement[] = stale.flatMap((row) => {
    const params: SqlValue[] = [Number(row.vector_rowid), now];
    return [
      { sql: `DELETE FROM clip_search_vectors WHERE rowid = $1 AND ${unindexable}`, params },
      { sql: `DELETE FROM clip_vector_rows WHERE vector_rowid = $1 AND ${unindexable}`, params },
    ];
  });
  await db.executeBatch(statements);
  return stale.length;
}

/** The derived rows of the clips of one JSON array ($1) that their table's condition no longer keeps. */
export const queuedRows = ({ table, keeps }: SweptTable): string => `DELETE FROM ${table} WHERE clip_id IN (SELECT value FROM json_each($1)) AND NOT ${keeps}`;

/**
 * Sweeps the derived rows of the queued clips, a page of the queue at a time, and takes each page off the
 * queue once its clips are done (a clip queued again meanwhile stays, under a later number). With
 * `vectors`, their embeddings too. Answers what went.
 */
export async function sweepQueued(db: DatabaseBridge, now: string, vectors: boolean): Promise<DerivedCleanup> {
  const removed = { enrichment: 0, search: 0, embeddings: 0 };
  const mapped = vectors && (await vectorRowsMapped(db));
  let after = 0;
  for (;;) {
    const page = await db.select('SELECT seq, clip_id FROM derived_sweep_queue WHERE seq > $1 ORDER BY seq LIMIT $2', [after, QUEUE_PAGE]);
    const last = page.at(-1);
    if (last === undefined) return removed;
    const ids = [JSON.stringify([...new Set(page.map((row) => String(row.clip_id)))])];
    await ignoreFailure(() => db.execute(queuedRows(SWEPT_TABLES.revisions), ids), null);
    await ignoreFailure(() => db.execute(queuedRows(SWEPT_TABLES.thumbnails), ids), null);
    removed.enrichment += (await db.execute(queuedRows(SWEPT_TABLES.enrichment), ids)).rowsAffected;
    removed.search += (await db.execute(queuedRows(SWEPT_TABLES.fullTextRows), ids)).rowsAffected;
    if (mapped) {
      const stale = await db.select(
        'SELECT vector_rowid FROM clip_vector_rows WHERE clip_id IN (SELECT value FROM json_each($1)) AND NOT ' +
          INDEXABLE_CLIP('clip_vector_rows.clip_id', '$2'),
        [...ids, now],
      );
      removed.embeddings += await removeVectors(db, stale, now);
    }
    await db.execute('DELETE FROM derived_sweep_queue WHERE seq <= $1', [Number(last.seq)]);
    after = Number(last.seq);
  }
}

/** Which whole sweeps the library has had. */
export async function sweptWhole(db: DatabaseBridge): Promise<{ tables: boolean; vectors: boolean }> {
  const rows = await db.select(
    "SELECT json_extract(value, '$.tables') IS 1 AS tables, json_extract(value, '$.vectors') IS 1 AS vectors FROM kv WHERE key = $1 AND json_valid(value)",
    [SWEPT_WHOLE_KEY],
  );
  return { tables: rows[0]?.tables === 1, vectors: rows[0]?.vectors === 1 };
}

/** Records that the tables, and the embeddings when `vectors`, have been swept whole. */
export async function markSweptWhole(db: DatabaseBridge, vectors: boolean): Promise<void> {
  await db.execute(
    "INSERT INTO kv (key, value) VALUES ($1, json_object('tables', json('true'), 'vectors', json($2))) " +
      'ON CONFLICT(key) DO UPDATE SET value = excluded.value',
    [SWEPT_WHOLE_KEY, vectors ? 'true' : 'false'],
  );
}
