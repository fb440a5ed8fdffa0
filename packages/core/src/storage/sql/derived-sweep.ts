// The clean-up of derived rows whose clip is gone (or concealed, for what a concealed clip may not
// keep), one bounded page of a table at a time. A single `DELETE … WHERE clip_id NOT IN (SELECT …)`
// over a whole table holds the writer for as long as it reads every row (hundreds of milliseconds at
// 100,000 clips, while captures wait); a page walks a few hundred rows by rowid and looks each clip
// up by its key, and captures and searches go on between pages.

import type { DatabaseBridge } from '../../database/bridge.ts';
import type { SqlValue } from '../../database/sql.ts';
import { INDEXABLE_CLIP, vectorRowsMapped } from '../vector-rows.ts';

/** Rows of a table one page of the sweep covers. */
export const SWEEP_PAGE = 1000;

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
    if (stale.length > 0) {
      const unindexable = `NOT EXISTS (SELECT 1 FROM clip_vector_rows m WHERE m.vector_rowid = $1 AND ${INDEXABLE_CLIP('m.clip_id', '$2')})`;
      const statements = stale.flatMap((row) => {
        const params: SqlValue[] = [Number(row.vector_rowid), now];
        return [
          { sql: `DELETE FROM clip_search_vectors WHERE rowid = $1 AND ${unindexable}`, params },
          { sql: `DELETE FROM clip_vector_rows WHERE vector_rowid = $1 AND ${unindexable}`, params },
        ];
      });
      await db.executeBatch(statements);
      removed += stale.length;
    }
    after = last;
  }
}
