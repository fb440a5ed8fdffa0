// The shape of statements sent to the database commands, and the helpers that keep every statement
// under SQLite's parameter limit. Parameters are numbered `$1` to `$n` and bound by their number: the
// back end gives `$k` the k-th value wherever it first appears, so a statement may use them in any
// order and repeat any, but must use each of them once at least.

/**
 * A value as the database commands take it: null, a boolean (stored 0 or 1), a number, a text, or a
 * list of byte values (stored as a BLOB). Nested values are sent as JSON text by the caller.
 */
export type SqlValue = null | boolean | number | string | readonly number[];

export interface SqlStatement {
  readonly sql: string;
  readonly params: readonly SqlValue[];
}

/** SQLite refuses statements with more parameters than this. */
export const MAX_SQL_PARAMETERS = 999;
/** Ids listed in one `IN (...)`. */
export const ID_CHUNK = 400;
/** Clip rows in one multi-row upsert: 47 × 19 = 893 parameters. */
export const CLIP_UPSERT_CHUNK = 47;
/** Outbox rows in one multi-row insert: 200 × 3 = 600 parameters. */
export const OUTBOX_INSERT_CHUNK = 200;

/** Makes the text of the n-th parameter (1-based). */
export type Placeholder = (n: number) => string;

/** `$1`, `$2`, ... */
export const dollar: Placeholder = (n) => `$${n}`;

/** "$first, $first+1, ..." for `count` parameters. */
export function placeholderList(count: number, first = 1, placeholder: Placeholder = dollar): string {
  const parts: string[] = [];
  for (let i = 0; i < count; i += 1) parts.push(placeholder(first + i));
  return parts.join(', ');
}

/** Splits a list into consecutive pieces of at most `size` items (none for an empty list). */
export function chunked<T>(items: readonly T[], size: number): T[][] {
  if (!Number.isInteger(size) || size < 1) throw new RangeError(`invalid chunk size ${size}`);
  const pieces: T[][] = [];
  for (let i = 0; i < items.length; i += size) pieces.push(items.slice(i, i + size));
  return pieces;
}

/** The items once each, in the order of their first occurrence. */
export function distinct<T>(items: Iterable<T>): T[] {
  return [...new Set(items)];
}

/** The largest number of rows of `width` values that fit one statement (at least one). */
export function rowsPerStatement(width: number, limit = MAX_SQL_PARAMETERS): number {
  if (!Number.isInteger(width) || width < 1) throw new RangeError(`invalid row width ${width}`);
  return Math.max(1, Math.floor(limit / width));
}

/**
 * Multi-row inserts: `head` (up to and including "VALUES"), then one "($i, ...)" group per row, then
 * `tail` (a conflict clause or nothing). Rows go into as few statements as the parameter limit allows,
 * or into statements of `rowsPerChunk` rows when given.
 */
export function multiRowInsert(
  head: string,
  rows: readonly (readonly SqlValue[])[],
  tail = '',
  rowsPerChunk?: number,
): SqlStatement[] {
  if (rows.length === 0) return [];
  const width = rows[0]!.length;
  for (const row of rows) {
    if (row.length !== width) throw new RangeError('rows of a multi-row insert differ in width');
  }
  const perStatement = Math.min(rowsPerChunk ?? Infinity, rowsPerStatement(width));
  return chunked(rows, perStatement).map((piece) => {
    const groups = piece.map((_, i) => `(${placeholderList(width, i * width + 1)})`);
    const sql = `${head} ${groups.join(', ')}${tail === '' ? '' : ` ${tail}`}`;
    return { sql, params: piece.flat() };
  });
}

/**
 * A statement from a template whose interpolated values become numbered parameters in order:
 * `sqlTemplate\`... WHERE id = ${id}\`` gives "... WHERE id = $1" with params [id].
 */
export function sqlTemplate(strings: TemplateStringsArray, ...values: SqlValue[]): SqlStatement {
  return templateStatement(strings, values, dollar);
}

/** The builder behind `sqlTemplate`, with the placeholder function given. */
export function templateStatement(
  strings: readonly string[],
  values: readonly SqlValue[],
  placeholder: Placeholder,
): SqlStatement {
  let sql = strings[0] ?? '';
  for (let i = 0; i < values.length; i += 1) sql += placeholder(i + 1) + (strings[i + 1] ?? '');
  return { sql, params: [...values] };
}

/** JSON text of a list, for statements that read it with `json_each`. */
export function jsonList(values: readonly (string | number)[]): string {
  return JSON.stringify(values);
}
