// The query behind the clip lists. Shape guards keep malformed rows out of every list; the order is
// the one the native library's pages use (pinned first, then last copy time, newest first), so the
// same indexes serve both.

import { placeholderList } from '../database/sql.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import type { ClipFilter, TrashPageRequest } from './types.ts';
import { trashNeedle } from './types.ts';

/** Whether a JSON column holds a value of the given JSON type; an invalid column is false. */
export function jsonShape(column: string, type: 'object' | 'array'): string {
  return `CASE WHEN json_valid(${column}) THEN json_type(${column}) = '${type}' ELSE 0 END`;
}

/** The shape guards of the clip columns that hold JSON. */
export const CLIP_SHAPE_GUARDS = [
  jsonShape('meta', 'object'),
  jsonShape('fields_clock', 'object'),
  jsonShape('members', 'object'),
  jsonShape('collection_ids', 'array'),
  `(blob IS NULL OR ${jsonShape('blob', 'object')})`,
];

/** A column for `json_each`: its JSON when valid, else an empty list (never a malformed-JSON error). */
export const JSON_ARRAY_OF = (column: string): string =>
  `CASE WHEN json_valid(${column}) THEN ${column} ELSE '[]' END`;

/** When the clip was last copied, else created: the list order's key. */
export const COPIED_AT_SQL =
  "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at)";

function checkCount(value: number, what: string): number {
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`invalid ${what} ${value}`);
  return value;
}

/**
 * The clip has an enrichment record that is plainly not due again: not a link's, a link's with its
 * preview, or written (in the ISO form the storage writes) after `after`. Any other record is left to
 * the pass to decide.
 */
function enrichmentNotDue(after: string): string {
  const iso = "a.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*Z'";
  return (
    'NOT EXISTS (SELECT 1 FROM clip_ai_enrichment a WHERE a.clip_id = clips.id AND (clips.type IS NOT \'link\' OR ' +
    `(json_valid(a.link_preview) AND json_type(a.link_preview) = 'object') OR (${iso} AND julianday(a.updated_at) > julianday(${after}))))`
  );
}

/** The list statement over `columns` ("*" or a column list) for a filter, with `now` as ISO text. */
export function listClipsQuery(columns: string, filter: ClipFilter, now: string): SqlStatement {
  const params: SqlValue[] = [];
  const param = (value: SqlValue): string => {
    params.push(value);
    return `$${params.length}`;
  };
  // A pass in id order walks the id index: were a list index (deleted_at, type, …) chosen for these
  // terms instead, every page would read and sort all the matching clips again, and a pass over a
  // large library would cost the square of its size. A unary + keeps a column off the indexes. A pass
  // over one kind walks that kind's clips in id order (type, id) instead: a rare kind's page would
  // otherwise read every clip.
  const byId = filter.afterId !== undefined;
  const col = (name: string): string => (byId ? `+${name}` : name);
  const where = [...CLIP_SHAPE_GUARDS];
  // The terms the id-order walk answers from its index alone.
  const walked: string[] = [];
  if (filter.deletedOnly) where.push(`${col('deleted_at')} IS NOT NULL`);
  else if (!filter.includeDeleted) where.push(`${col('deleted_at')} IS NULL`);
  if (!filter.includeExpired) where.push(`(${col('expires_at')} IS NULL OR ${col('expires_at')} > ${param(now)})`);
  if (filter.types !== undefined && filter.types.length === 1 && byId) {
    walked.push(`type = ${param(filter.types[0]!)}`);
  } else if (filter.types !== undefined && filter.types.length > 0) {
    const first = params.length + 1;
    params.push(...filter.types);
    where.push(`${col('type')} IN (${placeholderList(filter.types.length, first)})`);
  }
  if (filter.pinned === true) where.push(`${col('pinned')} = 1`);
  if (filter.after !== undefined) where.push(`${col('created_at')} >= ${param(filter.after)}`);
  if (filter.before !== undefined) where.push(`${col('created_at')} < ${param(filter.before)}`);
  if (filter.collectionId !== undefined) {
    where.push(`EXISTS (SELECT 1 FROM json_each(${JSON_ARRAY_OF('clips.collection_ids')}) WHERE value = ${param(filter.collectionId)})`);
  }

  if (filter.blobsOnly === true) where.push("json_extract(blob, '$.id') IS NOT NULL");
  const notDue = filter.enrichmentWrittenAfter === undefined ? undefined : enrichmentNotDue(param(filter.enrichmentWrittenAfter));

  let tail: string;
  if (filter.afterId !== undefined) {
    walked.push(`id > ${param(filter.afterId)}`);
    tail = 'ORDER BY id';
    if (filter.limit !== undefined) tail += ` LIMIT ${param(checkCount(filter.limit, 'limit'))}`;
  } else {
    tail = `ORDER BY pinned DESC, ${COPIED_AT_SQL} DESC, id DESC`;
    if (filter.limit !== undefined) {
      tail += ` LIMIT ${param(checkCount(filter.limit, 'limit'))} OFFSET ${param(checkCount(filter.offset ?? 0, 'offset'))}`;
    } else if (filter.offset !== undefined) {
      tail += ` LIMIT -1 OFFSET ${param(checkCount(filter.offset, 'offset'))}`;
    }
  }
  let terms: string[];
  if (notDue !== undefined && byId) {
    // SQLite tests a correlated subquery after every other term, and the others read the clip's row: a
    // pass over a million clips' links read each link's row to find the few without a marker. Behind
    // the CASE, a row is read only once its enrichment says it may be due.
    terms = [...walked, `CASE WHEN ${notDue} THEN (${where.join(' AND ')}) ELSE 0 END`];
  } else {
    terms = [...where, ...(notDue === undefined ? [] : [notDue]), ...walked];
  }
  return { sql: `SELECT ${columns} FROM clips WHERE ${terms.join(' AND ')} ${tail}`, params };
}

/**
 * A page of the trash: trashed clips that have not expired, newest deletion first (equal times: greater
 * id first), after `after` when given. The shape guards apply as in every list.
 */
export function trashPageQuery(columns: string, page: TrashPageRequest, now: string): SqlStatement {
  const params: SqlValue[] = [now];
  const where = [...CLIP_SHAPE_GUARDS, 'deleted_at IS NOT NULL', '(expires_at IS NULL OR expires_at > $1)'];
  if (page.after !== undefined) {
    params.push(page.after.deletedAt, page.after.id);
    where.push('(deleted_at < $2 OR (deleted_at = $2 AND id < $3))');
  }
  const needle = trashNeedle(page.query);
  if (needle !== '') {
    params.push(needle);
    where.push(`instr(lower(COALESCE(title, '') || ' ' || COALESCE(preview, '')), $${params.length}) > 0`);
  }
  params.push(checkCount(page.limit, 'limit'));
  return {
    sql: `SELECT ${columns} FROM clips WHERE ${where.join(' AND ')} ORDER BY deleted_at DESC, id DESC LIMIT $${params.length}`,
    params,
  };
}
