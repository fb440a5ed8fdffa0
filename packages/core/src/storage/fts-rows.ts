// The full-text rows of clips, found by rowid. `clips_fts` keeps the clip id in an unindexed column, so
// finding a clip's row by id would read the whole table; `clips_fts_rows` maps each clip id to the
// rowid of its row instead (an ordinary table: its rowids survive VACUUM, and FTS5 keeps its own).
// The schema's triggers keep the two in step: deleting a mapping deletes its full-text row, and
// deleting a clip deletes its mapping.
//
// A full-text row is always written as a pair of statements run in the same batch: the row itself,
// then its mapping, which reads the rowid FTS5 just gave it. The mapping only takes a row whose id is
// the clip's, so a guarded insert that wrote nothing maps nothing.

import type { SqlStatement, SqlValue } from '../database/sql.ts';

export const FTS_INSERT_SQL = 'INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)';
/** Maps the clip ($1) to the full-text row the last insert wrote, when that row is the clip's. */
export const FTS_MAP_SQL =
  'INSERT OR REPLACE INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts WHERE rowid = last_insert_rowid() AND id = $1';
export const FTS_DELETE_SQL = 'DELETE FROM clips_fts_rows WHERE clip_id = $1';

/** Removes the clip's full-text row (through the mapping's trigger). */
export function fullTextDelete(id: string): SqlStatement {
  return { sql: FTS_DELETE_SQL, params: [id] };
}

/**
 * Writes a full-text row from its values (id, title, preview, type, body) and maps it, in place of any
 * row the clip has. The old mapping goes by a plain delete first, whose trigger takes its row along:
 * the mapping's INSERT OR REPLACE alone would drop the old mapping without firing that trigger (SQLite
 * fires no delete triggers for REPLACE) and leave the clip's old row behind to be found twice. Callers
 * that remove the row in an earlier call (not the same batch) rely on this when another write of the
 * clip comes between.
 */
export function fullTextInsert(values: readonly SqlValue[]): SqlStatement[] {
  const id = values[0] ?? null;
  return [
    { sql: FTS_DELETE_SQL, params: [id] },
    { sql: FTS_INSERT_SQL, params: [...values] },
    { sql: FTS_MAP_SQL, params: [id] },
  ];
}

/** Replaces the clip's full-text row: the old one goes, a new one is written when `values` are given. */
export function fullTextReplace(id: string, values: readonly SqlValue[] | null): SqlStatement[] {
  return [fullTextDelete(id), ...(values === null ? [] : fullTextInsert(values))];
}

/**
 * The same replacement, but only while the clip row still has the `updated_at` it had when the values
 * were computed: a background rebuild never overwrites a row that a write replaced in the meantime.
 */
export function guardedFullTextReplace(id: string, updatedAt: string, values: readonly SqlValue[]): SqlStatement[] {
  const unchanged = 'EXISTS (SELECT 1 FROM clips WHERE id = $1 AND updated_at = $2)';
  return [
    { sql: `DELETE FROM clips_fts_rows WHERE clip_id = $1 AND ${unchanged}`, params: [id, updatedAt] },
    {
      sql: 'INSERT INTO clips_fts (id, title, preview, type, body) SELECT $1, $2, $3, $4, $5 ' +
        'WHERE EXISTS (SELECT 1 FROM clips WHERE id = $1 AND updated_at = $6)',
      params: [id, ...values.slice(1), updatedAt],
    },
    { sql: FTS_MAP_SQL, params: [id] },
  ];
}
