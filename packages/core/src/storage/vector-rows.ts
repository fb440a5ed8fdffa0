// The embeddings of clips, found by rowid. `clip_search_vectors` (sqlite-vec) keeps the clip id in a
// metadata column that it can only scan: finding a clip's embedding by id reads every chunk of the
// table. `clip_vector_rows` maps each clip id to the rowid of its embedding instead, and every write
// and delete goes through it, so each touches one row of the vector table.
//
// An embedding is always written as a pair of statements run in the same batch: the row itself, then
// its mapping, which reads the rowid the vector table just gave it. The table's rowids only grow (the
// back end's nearest-neighbour codes rely on that), so a replaced embedding gets a new rowid, never the
// old one again. The mapping only takes a row whose clip id is the clip's, so a guarded insert that
// wrote nothing maps nothing. A delete takes the embedding by its mapped rowid, then the mapping.
// The vector table answers `rowid = ?` by looking up that row, but a list (`rowid IN (…)`) by a scan:
// each clip gets statements of its own.
//
// A vector table written before the mapping existed has embeddings without mappings. They are adopted
// in the background in bounded batches of rowids (`adoptVectorRows`), each batch with its progress in
// kv; the descriptor's `rows` says when every embedding is mapped. Until then an embedding written anew
// may stand beside the clip's old one: adopting drops the old one.

import type { DatabaseBridge } from '../database/bridge.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import type { StorageLogger } from './seams.ts';
import { orElse } from './upkeep.ts';

/** The layout of the embeddings' rows, kept as `rows` in "searchVectorIndex": 1 maps each one. */
export const VECTOR_ROWS_VERSION = 1;
/** Rowids of the vector table an adopting batch covers. */
export const VECTOR_ADOPT_RANGE = 250;
export const VECTOR_ADOPT_KEY = 'vectorRowsUpgrade';
export const VECTOR_DESCRIPTOR_KEY = 'searchVectorIndex';

/** A clip that may have an embedding: live and not concealed at `now`. */
export const INDEXABLE_CLIP = (id: string, now: string): string =>
  `EXISTS (SELECT 1 FROM clips WHERE id = ${id} AND deleted_at IS NULL AND sensitive = 0 AND (expires_at IS NULL OR expires_at > ${now}))`;

/**
 * Stores a clip's vector only while its row is live and not concealed when the write lands: the model
 * runs between the read of a clip and this write, and a clip deleted or concealed meanwhile gets none.
 * ($1 embedding, $2 clip id, $3 type, $4 pinned, $5 now.)
 */
export const VECTOR_INSERT_SQL =
  'INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) SELECT $1, $2, $3, $4 ' +
  `WHERE ${INDEXABLE_CLIP('$2', '$5')}`;
/**
 * Maps the clip ($1) to the embedding the last insert wrote, when that embedding is the clip's. A mapping
 * the clip still has is pointed at it in place (an upsert, not a replace: the row a replace takes away
 * fires no trigger, and the triggers keep the count of embedded clips).
 */
export const VECTOR_MAP_SQL =
  'INSERT INTO clip_vector_rows (vector_rowid, clip_id) ' +
  'SELECT rowid, clip_id FROM clip_search_vectors WHERE rowid = last_insert_rowid() AND clip_id = $1 ' +
  'ON CONFLICT(clip_id) DO UPDATE SET vector_rowid = excluded.vector_rowid';
/** The clip's embedding, by its mapped rowid. */
export const VECTOR_DELETE_SQL =
  'DELETE FROM clip_search_vectors WHERE rowid = (SELECT vector_rowid FROM clip_vector_rows WHERE clip_id = $1)';
export const VECTOR_UNMAP_SQL = 'DELETE FROM clip_vector_rows WHERE clip_id = $1';
/** Empties the mapping with the vector table it maps (their rowids would point into a new table). */
export const VECTOR_DROP_STATEMENTS: readonly SqlStatement[] = [
  { sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] },
  { sql: 'DELETE FROM clip_vector_rows', params: [] },
  { sql: 'DELETE FROM kv WHERE key = $1', params: [VECTOR_ADOPT_KEY] },
];

/** Removes the clip's embedding and its mapping. */
export function vectorDelete(id: string): SqlStatement[] {
  return [
    { sql: VECTOR_DELETE_SQL, params: [id] },
    { sql: VECTOR_UNMAP_SQL, params: [id] },
  ];
}

/**
 * Writes a clip's embedding in place of any it has, and maps it. The old one goes first: the mapping's
 * upsert alone would point away from the old embedding and leave it behind, found twice.
 * `params` are VECTOR_INSERT_SQL's.
 */
export function vectorInsert(params: readonly SqlValue[]): SqlStatement[] {
  const id = String(params[1]);
  return [...vectorDelete(id), { sql: VECTOR_INSERT_SQL, params: [...params] }, { sql: VECTOR_MAP_SQL, params: [id] }];
}

/**
 * Maps the embeddings with rowids in (from, to] whose clip may have one and has no mapping yet. The
 * rowids come from the vector table's own list of them (`_rowids`, an ordinary table); each embedding
 * is then looked up by rowid.
 */
export function adoptVectorStatement(from: number, to: number, now: string): SqlStatement {
  return {
    sql:
      'INSERT OR IGNORE INTO clip_vector_rows (vector_rowid, clip_id) SELECT v.rowid, v.clip_id ' +
      'FROM clip_search_vectors_rowids r CROSS JOIN clip_search_vectors v ON v.rowid = r.rowid ' +
      `WHERE r.rowid > $1 AND r.rowid <= $2 AND ${INDEXABLE_CLIP('v.clip_id', '$3')}`,
    params: [from, to, now],
  };
}

/** Deletes an embedding that has no mapping: a second one of its clip, or one of a clip gone or concealed. */
export function unmappedVectorDelete(rowid: number): SqlStatement {
  return {
    sql: 'DELETE FROM clip_search_vectors WHERE rowid = $1 AND NOT EXISTS (SELECT 1 FROM clip_vector_rows WHERE vector_rowid = $1)',
    params: [rowid],
  };
}

const UPSERT_KV = 'INSERT INTO kv (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2';

/** The descriptor's mark that every embedding is mapped (the rest of the descriptor kept as it is). */
export const vectorRowsMarkStatement = (): SqlStatement => ({
  sql:
    "INSERT INTO kv (key, value) VALUES ($1, json_object('rows', $2)) ON CONFLICT(key) DO UPDATE SET value = " +
    "CASE WHEN json_valid(value) AND json_type(value) = 'object' THEN json_set(value, '$.rows', $2) ELSE json_object('rows', $2) END",
  params: [VECTOR_DESCRIPTOR_KEY, VECTOR_ROWS_VERSION],
});

interface AdoptProgress {
  readonly legacyMax: number;
  readonly adopted: number;
}

async function storedProgress(db: DatabaseBridge): Promise<AdoptProgress | null> {
  return orElse(async () => {
    const value = (await db.select('SELECT value FROM kv WHERE key = $1', [VECTOR_ADOPT_KEY]))[0]?.value;
    const parsed = typeof value === 'string' ? (JSON.parse(value) as Partial<AdoptProgress>) : null;
    if (parsed === null || typeof parsed.legacyMax !== 'number' || typeof parsed.adopted !== 'number') return null;
    return { legacyMax: parsed.legacyMax, adopted: parsed.adopted };
  }, null);
}

export interface VectorAdoptSteps {
  /** Runs between batches: the time adopting leaves to captures and searches. */
  pause(): Promise<void>;
  now(): string;
  log: StorageLogger;
}

/**
 * Maps (or drops) every embedding written before the mapping existed, one bounded batch of rowids at a
 * time, resuming from the progress a previous run left; then marks the descriptor. Embeddings written
 * from the start of the first run on are mapped by their writes. Throws on a failed statement (the
 * next run resumes).
 */
export async function adoptVectorRows(db: DatabaseBridge, steps: VectorAdoptSteps): Promise<void> {
  let progress = await storedProgress(db);
  if (progress === null) {
    const top = await db.select('SELECT max(rowid) AS top FROM clip_search_vectors_rowids');
    progress = { legacyMax: Number(top[0]?.top ?? 0) || 0, adopted: 0 };
    steps.log('info', 'storage.vectors.adopt.begin', { legacyMax: progress.legacyMax });
  }
  while (progress.adopted < progress.legacyMax) {
    const next: AdoptProgress = { ...progress, adopted: Math.min(progress.legacyMax, progress.adopted + VECTOR_ADOPT_RANGE) };
    const statement = adoptVectorStatement(progress.adopted, next.adopted, steps.now());
    await db.executeBatch([statement]);
    const unmapped = await db.select(
      'SELECT rowid FROM clip_search_vectors_rowids WHERE rowid > $1 AND rowid <= $2 AND rowid NOT IN ' +
        '(SELECT vector_rowid FROM clip_vector_rows WHERE vector_rowid > $1 AND vector_rowid <= $2)',
      [progress.adopted, next.adopted],
    );
    await db.executeBatch([
      ...unmapped.map((row) => unmappedVectorDelete(Number(row.rowid))),
      { sql: UPSERT_KV, params: [VECTOR_ADOPT_KEY, JSON.stringify(next)] },
    ]);
    progress = next;
    await steps.pause();
  }
  await db.executeBatch([vectorRowsMarkStatement(), { sql: 'DELETE FROM kv WHERE key = $1', params: [VECTOR_ADOPT_KEY] }]);
  steps.log('info', 'storage.vectors.adopt.done', {});
}

/** Whether the descriptor says every embedding has its mapping. */
export async function vectorRowsMapped(db: DatabaseBridge): Promise<boolean> {
  return orElse(async () => {
    const rows = await db.select(
      "SELECT json_extract(value, '$.rows') AS rows FROM kv WHERE key = $1 AND json_valid(value) AND json_type(value) = 'object'",
      [VECTOR_DESCRIPTOR_KEY],
    );
    return rows[0]?.rows === VECTOR_ROWS_VERSION;
  }, false);
}
