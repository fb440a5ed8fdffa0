// The statements that keep sync's bookkeeping in the library database: this device's origin and
// counter (`sync_counter`), its version vector (`sync_vector`), the version of every record per origin
// (`sync_versions`), peers' last vectors (`sync_peer_vector`), holes (`sync_holes`), what each peer
// holds of this device (`sync_delivered`) and clips deleted for good (`clip_purge`).
//
// Every builder here is pure: it answers statements, and the storage layer runs each group in one
// batch (one transaction). Values always travel as numbered parameters `$1` … `$n`: the back end binds
// `$k` to the k-th value by its number, wherever it stands in the text, so a statement may use them in
// any order and repeat any, but must use each of them. Id lists compared inside a statement travel as
// one JSON array read with `json_each`; multi-row inserts never pass the parameter limit.

import {
  chunked,
  distinct,
  dollar,
  ID_CHUNK,
  jsonList,
  multiRowInsert,
  placeholderList,
  templateStatement,
} from '../database/sql.ts';
import type { Placeholder, SqlStatement, SqlValue } from '../database/sql.ts';

/** The kinds of record that carry versions. */
export type SyncKind = 'clip' | 'collection' | 'purge';

export const SYNC_KINDS: readonly SyncKind[] = ['clip', 'collection', 'purge'];

/** Origin device id to the highest sequence number held without a gap; absent counts as 0. */
export type VersionVector = Readonly<Record<string, number>>;

/** The number under which one origin last stamped one record. */
export interface SyncVersion {
  readonly kind: SyncKind;
  readonly id: string;
  readonly origin: string;
  readonly seq: number;
}

export interface SyncRecordRef {
  readonly kind: SyncKind;
  readonly id: string;
}

/** A sequence number of an origin whose record never arrived. */
export interface SyncHole {
  readonly origin: string;
  readonly seq: number;
}

/** The sync part of a received batch. */
export interface SyncBatchBookkeeping {
  /** Ids of clips deleted for good. */
  readonly purges: readonly string[];
  readonly versions: readonly SyncVersion[];
  readonly vector: VersionVector;
}

/**
 * A statement from an SQL template whose interpolated values become parameters numbered in order,
 * with the storage layer's placeholder function (a dollar sign and the number by default).
 */
export function syncStatement(
  strings: TemplateStringsArray | readonly string[],
  values: readonly SqlValue[],
  placeholder: Placeholder = dollar,
): SqlStatement {
  return templateStatement(strings, values, placeholder);
}

function statement(strings: TemplateStringsArray, ...values: SqlValue[]): SqlStatement {
  return syncStatement(strings, values);
}

function fixed(sql: string): SqlStatement {
  return { sql, params: [] };
}

function checkSeq(seq: number, what: string): void {
  if (!Number.isSafeInteger(seq) || seq < 0) throw new RangeError(`invalid ${what} ${seq}`);
}

// ---------------------------------------------------------------------------------------------
// Fixed selects

/** The counter row: `origin`, `seq`, `delivered`, `seeded` (no row before the origin is set up). */
export const syncCounterSelect = fixed(
  'SELECT origin, seq, delivered, seeded FROM sync_counter WHERE id = 1',
);

/** `seeded` of the counter row. */
export const syncSeededSelect = fixed('SELECT seeded FROM sync_counter WHERE id = 1');

/** Every (`origin`, `seq`) of the own vector. */
export const syncVectorSelect = fixed('SELECT origin, seq FROM sync_vector');

/** Per peer holding this device's origin: `peer` and `backlog`, its own clip versions not delivered. */
export const peerBacklogSelect = fixed(
  'SELECT d.peer AS peer, (SELECT COUNT(*) FROM sync_versions v ' +
    "WHERE v.kind = 'clip' AND v.origin = c.origin AND v.seq > d.seq) AS backlog " +
    'FROM sync_delivered d JOIN sync_counter c ON c.id = 1 AND d.origin = c.origin',
);

/** `id` of every own clip version above the counter's delivered mark, by seq. */
export const pendingClipIdsSelect = fixed(
  'SELECT v.record_id AS id FROM sync_versions v JOIN sync_counter c ON c.id = 1 ' +
    "WHERE v.kind = 'clip' AND v.origin = c.origin AND v.seq > c.delivered ORDER BY v.seq",
);

/** Clips past the mark of the kept counter's background fill (none once it is done). */
const UNFILLED_CLIPS =
  "FROM clips WHERE clips.rowid > coalesce((SELECT upto FROM library_fills WHERE name = 'clock_high'), 9223372036854775807)";
const clockCounter = (column: string): string =>
  `json_extract(CASE WHEN json_valid(${column}) THEN ${column} ELSE '{}' END, '$.counter')`;

/**
 * `counter`: the highest Lamport counter stored in clips' field clocks, membership clocks and
 * collections, as the library's writes keep it (one row, whatever the library's size). While a library
 * from an earlier build has it filled in the background, the clips the fill has not reached are read too.
 */
export const maxLamportCounterSelect = fixed(
  'SELECT max(coalesce((SELECT counter FROM clock_high WHERE id = 1), 0), coalesce((SELECT max(counter) FROM (' +
    `SELECT ${clockCounter('clips.fields_clock')} AS counter ${UNFILLED_CLIPS} UNION ALL ` +
    "SELECT json_extract(m.value, '$.clock.counter') FROM clips, json_each(CASE WHEN json_valid(clips.members) " +
    "THEN clips.members ELSE '{}' END) AS m WHERE m.type = 'object' AND clips.rowid > " +
    "coalesce((SELECT upto FROM library_fills WHERE name = 'clock_high'), 9223372036854775807)" +
    ") WHERE typeof(counter) IN ('integer', 'real')), 0)) AS counter",
);

/** Deletes every vector entry of an origin other than the counter's (all of them without a counter). */
export const syncVectorRewind = fixed(
  'DELETE FROM sync_vector WHERE origin NOT IN (SELECT origin FROM sync_counter WHERE id = 1)',
);

// ---------------------------------------------------------------------------------------------
// Origin

/**
 * Sets up a first origin, as one batch: the counter row; a version of the origin for every
 * collection (by `updated_at`) and then every clip (by `created_at`, then id), numbered 1, 2, ...
 * (existing versions kept); the counter's seq set to the origin's number of versions; the vector
 * entry raised to it; delivered and seeded set to it. The plain insert of the counter row makes the
 * batch fail, changing nothing, when another window set an origin up meanwhile.
 */
export function seedSyncOriginStatements(origin: string): SqlStatement[] {
  return [
    statement`INSERT INTO sync_counter (id, origin, seq, delivered, seeded) VALUES (1, ${origin}, 0, 0, 0)`,
    statement`INSERT OR IGNORE INTO sync_versions (kind, record_id, origin, seq) SELECT kind, id, ${origin}, ROW_NUMBER() OVER (ORDER BY grp, k1, k2) FROM (SELECT 'collection' AS kind, id, 0 AS grp, updated_at AS k1, id AS k2 FROM collections UNION ALL SELECT 'clip' AS kind, id, 1 AS grp, created_at AS k1, id AS k2 FROM clips)`,
    statement`UPDATE sync_counter SET seq = (SELECT COUNT(*) FROM sync_versions WHERE origin = ${origin}) WHERE id = 1`,
    statement`INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 AND seq > 0 ON CONFLICT(origin) DO UPDATE SET seq = MAX(sync_vector.seq, excluded.seq)`,
    fixed('UPDATE sync_counter SET delivered = seq, seeded = seq WHERE id = 1'),
  ];
}

/**
 * Makes `origin` the counter's origin, its seq taken from the vector's entry for it (0 when none),
 * delivered and seeded 0.
 */
export function switchSyncOriginStatement(origin: string): SqlStatement {
  return {
    sql:
      'UPDATE sync_counter SET origin = $1, seq = COALESCE((SELECT seq FROM sync_vector WHERE origin = $1), 0), ' +
      'delivered = 0, seeded = 0 WHERE id = 1',
    params: [origin],
  };
}

// ---------------------------------------------------------------------------------------------
// Delivery and peers

/**
 * Records that `peer` holds this device's origin through `seq`: the counter's delivered mark rises
 * (own origin only) and the peer's `sync_delivered` row keeps the larger seq of the same origin, or
 * is replaced when it named another origin.
 */
export function markDeliveredStatements(origin: string, seq: number, peer: string): SqlStatement[] {
  checkSeq(seq, 'delivered seq');
  return [
    {
      sql: 'UPDATE sync_counter SET delivered = MAX(delivered, $1) WHERE id = 1 AND origin = $2',
      params: [seq, origin],
    },
    {
      sql:
        'INSERT INTO sync_delivered (peer, origin, seq) SELECT $1, $2, $3 FROM sync_counter WHERE id = 1 AND origin = $2 ' +
        'ON CONFLICT(peer) DO UPDATE SET seq = CASE WHEN sync_delivered.origin = excluded.origin ' +
        'THEN MAX(sync_delivered.seq, excluded.seq) ELSE excluded.seq END, origin = excluded.origin',
      params: [peer, origin, seq],
    },
  ];
}

/**
 * Replaces a peer's stored vector: its rows deleted, a marker row (empty origin, 0) that keeps a peer
 * with an empty vector known, then one row per origin.
 */
export function peerVectorStatements(peer: string, vector: VersionVector): SqlStatement[] {
  const rows: SqlValue[][] = Object.entries(vector).map(([origin, seq]) => {
    checkSeq(seq, 'vector seq');
    return [peer, origin, seq];
  });
  return [
    statement`DELETE FROM sync_peer_vector WHERE peer = ${peer}`,
    statement`INSERT INTO sync_peer_vector (peer, origin, seq) VALUES (${peer}, '', 0)`,
    ...multiRowInsert(
      'INSERT INTO sync_peer_vector (peer, origin, seq) VALUES',
      rows,
      'ON CONFLICT(peer, origin) DO UPDATE SET seq = excluded.seq',
    ),
  ];
}

/**
 * Two statements: delete the removed peers' vectors; then delete every version of each record that
 * every known peer holds (none of its versions above the smallest seq that the known peers hold for
 * that origin, a peer without an entry holding 0) when the record is a purge or has no live row.
 * Known peers: `knownPeers` minus `removedPeers`, plus every peer with a stored vector. With no known
 * peer nothing is covered and nothing deleted. The second statement's change count is the number of
 * versions removed.
 */
export function compactVersionsStatements(
  knownPeers: readonly string[],
  removedPeers: readonly string[],
): [SqlStatement, SqlStatement] {
  const removed = jsonList(distinct(removedPeers));
  return [
    {
      sql: 'DELETE FROM sync_peer_vector WHERE peer IN (SELECT value FROM json_each($1))',
      params: [removed],
    },
    {
      sql:
        'DELETE FROM sync_versions WHERE (kind, record_id) IN (' +
        'WITH peers AS (' +
        'SELECT value AS peer FROM json_each($1) WHERE value NOT IN (SELECT value FROM json_each($2)) ' +
        'UNION SELECT peer FROM sync_peer_vector), ' +
        'covered AS (SELECT o.origin AS origin, MIN(COALESCE(pv.seq, 0)) AS seq ' +
        'FROM (SELECT DISTINCT origin FROM sync_versions) AS o CROSS JOIN peers AS p ' +
        'LEFT JOIN sync_peer_vector AS pv ON pv.peer = p.peer AND pv.origin = o.origin GROUP BY o.origin), ' +
        'held AS (SELECT v.kind AS kind, v.record_id AS record_id FROM sync_versions AS v ' +
        'LEFT JOIN covered AS c ON c.origin = v.origin GROUP BY v.kind, v.record_id ' +
        'HAVING SUM(CASE WHEN c.seq IS NOT NULL AND v.seq <= c.seq THEN 0 ELSE 1 END) = 0) ' +
        "SELECT h.kind, h.record_id FROM held AS h WHERE h.kind = 'purge' " +
        "OR (h.kind = 'clip' AND NOT EXISTS (SELECT 1 FROM clips WHERE clips.id = h.record_id AND clips.deleted_at IS NULL)) " +
        "OR (h.kind = 'collection' AND NOT EXISTS (SELECT 1 FROM collections WHERE collections.id = h.record_id AND collections.deleted_at IS NULL)))",
      params: [jsonList(distinct(knownPeers)), removed],
    },
  ];
}

// ---------------------------------------------------------------------------------------------
// Versions

/** Versions of `origin` with after < seq ≤ through, by seq, at most `limit`. */
export function syncVersionsRangeSelect(origin: string, after: number, through: number, limit: number): SqlStatement {
  checkSeq(after, 'range start');
  checkSeq(through, 'range end');
  checkSeq(limit, 'limit');
  return statement`SELECT kind, record_id, origin, seq FROM sync_versions WHERE origin = ${origin} AND seq > ${after} AND seq <= ${through} ORDER BY seq LIMIT ${limit}`;
}

/** Selects of every version of the given records, over chunks of 400 distinct ids. */
export function syncVersionsOfRecordsSelects(records: readonly SyncRecordRef[]): SqlStatement[] {
  const ids = distinct(records.map((record) => record.id));
  return chunked(ids, ID_CHUNK).map((chunk) => ({
    sql:
      "SELECT kind, record_id, origin, seq FROM sync_versions WHERE kind IN ('clip', 'collection', 'purge') " +
      `AND record_id IN (${placeholderList(chunk.length)})`,
    params: chunk,
  }));
}

function isSyncKind(value: unknown): value is SyncKind {
  return value === 'clip' || value === 'collection' || value === 'purge';
}

/** Rows of `sync_versions` as versions, keeping only the records asked for and well-formed rows. */
export function syncVersionRows(
  rows: readonly Readonly<Record<string, unknown>>[],
  records: readonly SyncRecordRef[],
): SyncVersion[] {
  const asked = new Set(records.map((record) => `${record.kind}:${record.id}`));
  const versions: SyncVersion[] = [];
  for (const row of rows) {
    const { kind, record_id: id, origin, seq } = row;
    if (!isSyncKind(kind) || typeof id !== 'string' || typeof origin !== 'string') continue;
    const number = Number(seq);
    if (!Number.isSafeInteger(number)) continue;
    if (!asked.has(`${kind}:${id}`)) continue;
    versions.push({ kind, id, origin, seq: number });
  }
  return versions;
}

/** (`origin`, `seq`) rows as a vector; malformed rows are left out. */
export function syncVectorOf(rows: readonly Readonly<Record<string, unknown>>[]): Record<string, number> {
  const vector: Record<string, number> = {};
  for (const row of rows) {
    const seq = Number(row.seq);
    if (typeof row.origin === 'string' && Number.isSafeInteger(seq)) vector[row.origin] = seq;
  }
  return vector;
}

// ---------------------------------------------------------------------------------------------
// Received batches

/**
 * The sync statements of a received batch, in order: purged clips deleted with their revisions and
 * recorded in `clip_purge` (at `nowMs` in whole seconds × 1000, existing rows kept); versions
 * upserted keeping the larger seq; vector entries upserted keeping the larger seq; the counter's seq
 * raised to the highest number seen for its own origin.
 */
export function syncBatchStatements(batch: SyncBatchBookkeeping, nowMs: number): SqlStatement[] {
  const statements: SqlStatement[] = [];
  const purges = distinct(batch.purges);
  if (purges.length > 0) {
    const ids = jsonList(purges);
    const at = Math.floor(nowMs / 1000) * 1000;
    statements.push(
      statement`DELETE FROM clips WHERE id IN (SELECT value FROM json_each(${ids}))`,
      statement`DELETE FROM clip_revisions WHERE clip_id IN (SELECT value FROM json_each(${ids}))`,
      statement`INSERT OR IGNORE INTO clip_purge (id, purged_at) SELECT value, ${at} FROM json_each(${ids})`,
    );
  }
  const highest = new Map<string, number>();
  const raise = (origin: string, seq: number): void => {
    checkSeq(seq, 'version seq');
    highest.set(origin, Math.max(highest.get(origin) ?? 0, seq));
  };
  for (const version of batch.versions) {
    if (!isSyncKind(version.kind)) throw new RangeError(`invalid sync kind ${String(version.kind)}`);
    raise(version.origin, version.seq);
  }
  statements.push(
    ...multiRowInsert(
      'INSERT INTO sync_versions (kind, record_id, origin, seq) VALUES',
      batch.versions.map((version) => [version.kind, version.id, version.origin, version.seq]),
      'ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = MAX(sync_versions.seq, excluded.seq)',
    ),
  );
  const vectorRows: SqlValue[][] = [];
  for (const [origin, seq] of Object.entries(batch.vector)) {
    raise(origin, seq);
    vectorRows.push([origin, seq]);
  }
  statements.push(
    ...multiRowInsert(
      'INSERT INTO sync_vector (origin, seq) VALUES',
      vectorRows,
      'ON CONFLICT(origin) DO UPDATE SET seq = MAX(sync_vector.seq, excluded.seq)',
    ),
  );
  for (const [origin, seq] of highest) {
    statements.push({
      sql: 'UPDATE sync_counter SET seq = MAX(seq, $1) WHERE id = 1 AND origin = $2',
      params: [seq, origin],
    });
  }
  return statements;
}

// ---------------------------------------------------------------------------------------------
// Holes

/** Inserts the distinct seqs of an origin as holes created at `createdAt`, keeping existing holes. */
export function addHolesStatements(
  origin: string,
  seqs: readonly number[],
  createdAt: number,
  triedBy?: string,
): SqlStatement[] {
  const unique = distinct(seqs);
  if (unique.length === 0) return [];
  for (const seq of unique) checkSeq(seq, 'hole seq');
  checkSeq(createdAt, 'hole time');
  const tried = triedBy ?? '';
  return [
    statement`INSERT OR IGNORE INTO sync_holes (origin, seq, tried, created_at) SELECT ${origin}, value, ${tried}, ${createdAt} FROM json_each(${jsonList(unique)})`,
  ];
}

/** Deletes holes created before `before` (milliseconds). */
export function expireHolesStatement(before: number): SqlStatement {
  return statement`DELETE FROM sync_holes WHERE created_at < ${before}`;
}

// Whether the space-separated `tried` list names a peer as a whole word.
const TRIED_BY = (param: string): string => `instr(' ' || tried || ' ', ' ' || ${param} || ' ') > 0`;

/** Holes not yet tried by `peer`, by origin then seq, at most `limit`. */
export function openHolesSelect(peer: string, limit: number): SqlStatement {
  checkSeq(limit, 'limit');
  return {
    sql: `SELECT origin, seq FROM sync_holes WHERE NOT ${TRIED_BY('$1')} ORDER BY origin, seq LIMIT $2`,
    params: [peer, limit],
  };
}

/**
 * After `peer` answered a range of `origin`: its holes in (after, through] that are still missing
 * get the peer added to `tried` (once); the others are deleted.
 */
export function answerHolesStatements(
  origin: string,
  after: number,
  through: number,
  stillMissing: readonly number[],
  peer: string,
): SqlStatement[] {
  checkSeq(after, 'range start');
  checkSeq(through, 'range end');
  const missing = jsonList(distinct(stillMissing));
  return [
    {
      sql:
        "UPDATE sync_holes SET tried = CASE WHEN tried = '' THEN $1 ELSE tried || ' ' || $1 END " +
        'WHERE origin = $2 AND seq > $3 AND seq <= $4 AND seq IN (SELECT value FROM json_each($5)) ' +
        `AND NOT ${TRIED_BY('$1')}`,
      params: [peer, origin, after, through, missing],
    },
    {
      sql:
        'DELETE FROM sync_holes WHERE origin = $1 AND seq > $2 AND seq <= $3 ' +
        'AND seq NOT IN (SELECT value FROM json_each($4))',
      params: [origin, after, through, missing],
    },
  ];
}

/** (`origin`, `seq`) rows as holes; malformed rows are left out. */
export function holeRows(rows: readonly Readonly<Record<string, unknown>>[]): SyncHole[] {
  const holes: SyncHole[] = [];
  for (const row of rows) {
    const seq = Number(row.seq);
    if (typeof row.origin === 'string' && Number.isSafeInteger(seq)) holes.push({ origin: row.origin, seq });
  }
  return holes;
}

// ---------------------------------------------------------------------------------------------
// Purges

/**
 * As `purgeStatements` for every trashed clip at once, the ids read by the statements themselves: they
 * run before the clips are deleted, in the same batch.
 */
export function trashPurgeStatements(at: number): SqlStatement[] {
  checkSeq(at, 'purge time');
  const trashed = 'SELECT id FROM clips WHERE deleted_at IS NOT NULL';
  return [
    statement`INSERT OR IGNORE INTO clip_purge (id, purged_at) SELECT id, ${at} FROM clips WHERE deleted_at IS NOT NULL`,
    fixed(
      "INSERT INTO sync_versions (kind, record_id, origin, seq) SELECT 'purge', t.id, c.origin, c.seq + t.n " +
        `FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY id) AS n FROM (${trashed})) AS t JOIN sync_counter AS c ON c.id = 1 ` +
        'WHERE true ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = excluded.seq',
    ),
    fixed(`UPDATE sync_counter SET seq = seq + (SELECT COUNT(*) FROM (${trashed})) WHERE id = 1`),
    fixed(
      'INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 ' +
        'ON CONFLICT(origin) DO UPDATE SET seq = MAX(sync_vector.seq, excluded.seq)',
    ),
  ];
}

/**
 * Records clips deleted for good at `at` (milliseconds): the distinct ids go into `clip_purge`
 * (existing rows kept) and, unless `local`, the i-th id gets the purge version counter seq + i
 * (replacing an older one), the counter advances by the number of ids and the vector follows it.
 * Without a counter row only the `clip_purge` rows are written.
 */
export function purgeStatements(ids: readonly string[], at: number, local: boolean): SqlStatement[] {
  const unique = distinct(ids);
  if (unique.length === 0) return [];
  checkSeq(at, 'purge time');
  const list = jsonList(unique);
  const statements: SqlStatement[] = [
    statement`INSERT OR IGNORE INTO clip_purge (id, purged_at) SELECT value, ${at} FROM json_each(${list})`,
  ];
  if (local) return statements;
  statements.push(
    statement`INSERT INTO sync_versions (kind, record_id, origin, seq) SELECT 'purge', j.value, c.origin, c.seq + j.key + 1 FROM json_each(${list}) AS j JOIN sync_counter AS c ON c.id = 1 WHERE true ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = excluded.seq`,
    statement`UPDATE sync_counter SET seq = seq + ${unique.length} WHERE id = 1`,
    fixed(
      'INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 ' +
        'ON CONFLICT(origin) DO UPDATE SET seq = MAX(sync_vector.seq, excluded.seq)',
    ),
  );
  return statements;
}
