// The storage contract against `SqlStorage` over the real database commands. It runs only where
// the desktop shell's command function exists (a page inside the shell, on a library that may be
// emptied); elsewhere it is skipped.

import { describe, expect, it } from 'vitest';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import type { SqlValue } from '../../src/database/sql.ts';
import { listClipsQuery } from '../../src/storage/list-query.ts';
import { SUMMARY_COLUMNS } from '../../src/storage/rows.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { duplicateHashesSql, SNIPPET_MARKED_SQL } from '../../src/storage/sql/clips.ts';
import { INLINE_PICTURES_SQL } from '../../src/storage/sql/derived.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { KEPT_INDEXED_SQL } from '../../src/storage/sql-vector-index.ts';
import { describeStorageContract } from './contract.ts';
import { fakeCodec, KEY } from './fixtures.ts';
import { emptyLibrary } from './empty-library.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('storage contract: SqlStorage on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describeStorageContract('SqlStorage on the back end', async () => {
    await emptyLibrary(invoke);
    return { storage: new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => KEY }) };
  });

  describe('SqlStorage on the back end: what each start reads', () => {
    // Each runs at every start of the capture owner; read through a list index (or the id index), each
    // read every clip of a large library (seconds at a million) while the windows' reads waited.
    const now = '2026-01-01T00:00:00.000Z';
    const blobWalk = { includeDeleted: true, includeExpired: true, blobsOnly: true, afterId: '', limit: 200 } as const;
    const pictureWalk = listClipsQuery(SUMMARY_COLUMNS.join(', '), { types: ['image'], afterId: '', limit: 500 }, now);
    const cases: readonly (readonly [string, string, readonly SqlValue[], string])[] = [
      ['the snippet clean-up', SNIPPET_MARKED_SQL, [], 'idx_clips_snippet'],
      ['the duplicate pass', duplicateHashesSql(true), [now], 'idx_clips_live_hash'],
      // (through either expiry index: the planner takes the one with deleted_at once it has statistics)
      ['the semantic index status', KEPT_INDEXED_SQL, [now], 'expires_at<?)'],
      ['the migration of inline link pictures', INLINE_PICTURES_SQL, [], 'idx_enrichment_inline_pictures'],
      ['the duplicate pass over pictures', pictureWalk.sql, pictureWalk.params, 'idx_clips_type_id (type=? AND id>?)'],
      ...[SUMMARY_COLUMNS.join(', '), '*'].map((columns) => {
        const walk = listClipsQuery(columns, blobWalk, now);
        return [`the blob walk over ${columns === '*' ? 'records' : 'summaries'}`, walk.sql, walk.params, 'idx_clips_blob_rows (id>?)'] as const;
      }),
    ];
    for (const [name, sql, params, index] of cases) {
      it(`${name} reads its clips through their index`, async () => {
        const db = makeDatabaseBridge(invoke);
        const plan = (await db.select(`EXPLAIN QUERY PLAN ${sql}`, params)).map((row) => String(row.detail)).join('\n');
        expect(plan, plan).toContain(index);
        expect(plan).not.toMatch(/TEMP B-TREE/);
      });
    }
  });
}
