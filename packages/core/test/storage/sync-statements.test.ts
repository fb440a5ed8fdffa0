import { describe, expect, it } from 'vitest';
import { multiRowInsert } from '../../src/database/sql.ts';
import {
  addHolesStatements,
  answerHolesStatements,
  compactVersionsStatements,
  markDeliveredStatements,
  openHolesSelect,
  peerVectorStatements,
  purgeStatements,
  seedSyncOriginStatements,
  switchSyncOriginStatement,
  syncBatchStatements,
  syncStatement,
  syncVectorOf,
  syncVersionRows,
  syncVersionsOfRecordsSelects,
  syncVersionsRangeSelect,
} from '../../src/storage/sync-statements.ts';
import type { SyncVersion } from '../../src/storage/sync-statements.ts';
import { checkStatement } from './fake-database.ts';

const rowsOf = (sql: string): number => (sql.match(/\(\$/g) ?? []).length;

describe('sync statements', () => {
  it('splits 1,000 versions into inserts of 249 rows, each under the parameter limit', () => {
    const versions: SyncVersion[] = Array.from({ length: 1000 }, (_, i) => ({
      kind: 'clip',
      id: `r${i}`,
      origin: 'P',
      seq: i + 1,
    }));
    const inserts = syncBatchStatements({ purges: [], versions, vector: {} }, 0).filter((s) =>
      s.sql.startsWith('INSERT INTO sync_versions'),
    );
    expect(inserts.map((s) => rowsOf(s.sql))).toEqual([249, 249, 249, 249, 4]);
    expect(inserts.map((s) => s.params.length)).toEqual([996, 996, 996, 996, 16]);
    expect(inserts[4]!.params.slice(0, 4)).toEqual(['clip', 'r996', 'P', 997]);
    expect(inserts[0]!.sql).toMatch(/ON CONFLICT\(kind, record_id, origin\) DO UPDATE SET seq = MAX\(sync_versions.seq, excluded.seq\)$/);
  });

  it('puts at least one row in a statement however wide, and never more than fit', () => {
    expect(multiRowInsert('INSERT INTO t VALUES', [Array(1200).fill(0)]).length).toBe(1);
    expect(peerVectorStatements('p', Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`o${i}`, i])))
      .slice(2)
      .map((s) => rowsOf(s.sql))).toEqual([333, 67]);
  });

  it('numbers the values of a template with the placeholder function given', () => {
    expect(syncStatement(['SELECT ', ' + ', ''], [1, 'x'], (n) => `?${n}`)).toEqual({ sql: 'SELECT ?1 + ?2', params: [1, 'x'] });
  });

  it('writes the purge bookkeeping of a received batch, then raises the counter to the highest number per origin', () => {
    const statements = syncBatchStatements(
      {
        purges: ['x', 'y', 'x'],
        versions: [
          { kind: 'purge', id: 'x', origin: 'P', seq: 4 },
          { kind: 'clip', id: 'a', origin: 'P', seq: 9 },
        ],
        vector: { P: 7, Q: 2 },
      },
      1_700_000_000_999,
    );
    expect(statements.slice(0, 3).map((s) => s.params)).toEqual([['["x","y"]'], ['["x","y"]'], [1_700_000_000_000, '["x","y"]']]);
    expect(statements.filter((s) => s.sql.startsWith('UPDATE sync_counter')).map((s) => s.params)).toEqual([
      [9, 'P'],
      [2, 'Q'],
    ]);
    expect(syncBatchStatements({ purges: [], versions: [], vector: {} }, 0)).toEqual([]);
  });

  it('records purges with versions unless local, once per id', () => {
    expect(purgeStatements([], 1, false)).toEqual([]);
    const local = purgeStatements(['a'], 5, true);
    expect(local.map((s) => s.sql.split(' (')[0])).toEqual(['INSERT OR IGNORE INTO clip_purge']);
    const synced = purgeStatements(['a', 'b', 'a'], 5, false);
    expect(synced.length).toBe(4);
    expect(synced[0]!.params).toEqual([5, '["a","b"]']);
    expect(synced[2]!.params).toEqual([2]);
  });

  it('keeps only well-formed version rows of the records asked for', () => {
    const rows = [
      { kind: 'clip', record_id: 'a', origin: 'P', seq: 3 },
      { kind: 'collection', record_id: 'a', origin: 'P', seq: 4 },
      { kind: 'clip', record_id: 'b', origin: 'P', seq: 5 },
      { kind: 'other', record_id: 'a', origin: 'P', seq: 6 },
      { kind: 'clip', record_id: 'a', origin: null, seq: 7 },
    ];
    expect(syncVersionRows(rows, [{ kind: 'clip', id: 'a' }])).toEqual([{ kind: 'clip', id: 'a', origin: 'P', seq: 3 }]);
    expect(syncVectorOf([{ origin: 'P', seq: 3 }, { origin: 5, seq: 1 }, { origin: 'Q', seq: 'x' }])).toEqual({ P: 3 });
  });

  it('asks for versions of records in chunks of 400 distinct ids', () => {
    const records = Array.from({ length: 900 }, (_, i) => ({ kind: 'clip' as const, id: `r${i % 450}` }));
    expect(syncVersionsOfRecordsSelects(records).map((s) => s.params.length)).toEqual([400, 50]);
  });

  it('refuses sequence numbers that are not whole and non-negative', () => {
    expect(() => addHolesStatements('P', [1, -2], 0)).toThrow(RangeError);
    expect(() => syncVersionsRangeSelect('P', 0, 1.5, 10)).toThrow(RangeError);
    expect(() => markDeliveredStatements('P', Number.NaN, 'p')).toThrow(RangeError);
    expect(addHolesStatements('P', [], 0)).toEqual([]);
  });

  it('first uses every parameter in ascending order, as the database binds them', () => {
    const all = [
      ...seedSyncOriginStatements('O'),
      switchSyncOriginStatement('O'),
      ...markDeliveredStatements('O', 3, 'peer'),
      ...peerVectorStatements('peer', { A: 1, B: 2 }),
      ...compactVersionsStatements(['a'], ['b']),
      syncVersionsRangeSelect('O', 1, 5, 10),
      ...syncBatchStatements({ purges: ['x'], versions: [{ kind: 'clip', id: 'a', origin: 'O', seq: 1 }], vector: { O: 1 } }, 0),
      ...addHolesStatements('O', [1, 2], 0, 'peer'),
      openHolesSelect('peer', 5),
      ...answerHolesStatements('O', 0, 5, [2], 'peer'),
      ...purgeStatements(['a'], 0, false),
    ];
    for (const statement of all) expect(() => checkStatement(statement)).not.toThrow();
  });
});
