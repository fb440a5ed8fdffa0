// A clip's embedding deleted and replaced at 100,000 vectors of 384 numbers: by the clip id column
// (a metadata column the vector table can only scan) and through the mapping of clip ids to rowids
// (packages/core/src/storage/vector-rows.ts), each the median and p99 per clip; and adopting the
// embeddings of a table written before the mapping existed (the first start of such a library): the
// whole time and the longest batch, which is how long the writer is held at once.
//
// Run from a page inside the shell on a library that may be emptied:
//   scripts/desktop-session build/bench/vondo_bench_in_shell build/page-tests vector-rows [vectors]

import type { DatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import type { SqlStatement } from '../packages/core/src/database/sql.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import {
  adoptVectorRows,
  VECTOR_DROP_STATEMENTS,
  VECTOR_INSERT_SQL,
  vectorDelete,
  vectorInsert,
} from '../packages/core/src/storage/vector-rows.ts';
import { empty, fillClips, fillVectors, median } from './search-index.ts';
import { generator, vocabulary } from './words.ts';

export interface VectorRowsBenchOptions {
  readonly vectors?: number;
  /** Clips timed per case. */
  readonly samples?: number;
  readonly print?: (line: string) => void;
}

function p99(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.99) - 1)] ?? 0;
}

const figure = (name: string, times: readonly number[]): string =>
  `${name}: median ${median(times).toFixed(2)} ms, p99 ${p99(times).toFixed(2)} ms`;

/** The bridge, with the time of each batch it sends kept. */
function timedBatches(db: DatabaseBridge, times: number[]): DatabaseBridge {
  return {
    ...db,
    async executeBatch(statements: readonly SqlStatement[]) {
      const begun = performance.now();
      const changed = await db.executeBatch(statements);
      times.push(performance.now() - begun);
      return changed;
    },
  };
}

export async function runVectorRowsBench(invoke: InvokeCommand, options: VectorRowsBenchOptions = {}): Promise<void> {
  const print = options.print ?? ((line: string) => console.log(line));
  const count = options.vectors ?? 100_000;
  const samples = options.samples ?? 40;
  const db = makeDatabaseBridge(invoke);
  const clearing: SqlStatement[] = [...VECTOR_DROP_STATEMENTS, { sql: "DELETE FROM kv WHERE key = 'searchVectorIndex'", params: [] }];
  try {
    await db.executeBatch(clearing);
    await empty(db);
    await fillClips(db, count, vocabulary());
    // The table as the storage makes it; its embeddings written without mappings, as before they existed.
    await db.execute(
      'CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[384], clip_id TEXT, clip_type TEXT, pinned INTEGER, chunk_size=8)',
    );
    await fillVectors(db, count);

    const batches: number[] = [];
    const adoptBegun = performance.now();
    await adoptVectorRows(timedBatches(db, batches), { pause: async () => undefined, now: () => new Date().toISOString(), log: silentLogger });
    print(
      `vector-rows: adopting ${count} embeddings: ${((performance.now() - adoptBegun) / 1000).toFixed(2)} s in ${batches.length} batches, ` +
        `${figure('per batch', batches)}, longest ${Math.max(...batches).toFixed(1)} ms`,
    );

    const random = generator(5);
    const ids = Array.from({ length: samples }, () => `clip-${String(1 + Math.floor(random() * count)).padStart(8, '0')}`);
    const now = new Date().toISOString();
    const vectorOf = async (id: string): Promise<string> =>
      String((await db.select('SELECT vec_to_json(embedding) AS v FROM clip_search_vectors WHERE rowid = (SELECT vector_rowid FROM clip_vector_rows WHERE clip_id = $1)', [id]))[0]?.v);
    const timed = async (action: () => Promise<unknown>): Promise<number> => {
      const begun = performance.now();
      await action();
      return performance.now() - begun;
    };
    const byId = { remove: [] as number[], replace: [] as number[] };
    const byRowid = { remove: [] as number[], replace: [] as number[] };
    for (const id of ids) {
      const params = [await vectorOf(id), id, 'text', 0, now];
      // By the clip id column, as every write did: the statement scans the table.
      byId.remove.push(await timed(() => db.execute('DELETE FROM clip_search_vectors WHERE clip_id = $1', [id])));
      await db.executeBatch(vectorInsert(params));
      byId.replace.push(
        await timed(async () => {
          await db.execute('DELETE FROM clip_search_vectors WHERE clip_id = $1', [id]);
          await db.executeBatch([{ sql: VECTOR_INSERT_SQL, params }, ...vectorInsert(params).slice(-1)]);
        }),
      );
      // Through the mapping: one row looked up by rowid.
      byRowid.remove.push(await timed(() => db.executeBatch(vectorDelete(id))));
      await db.executeBatch(vectorInsert(params));
      byRowid.replace.push(await timed(() => db.executeBatch(vectorInsert(params))));
    }
    print(`vector-rows: ${count} vectors, ${samples} clips; ${figure('delete by clip id', byId.remove)}; ${figure('delete by rowid', byRowid.remove)}`);
    print(`vector-rows: ${figure('replace by clip id', byId.replace)}; ${figure('replace by rowid', byRowid.replace)}`);
  } finally {
    await db.executeBatch(clearing).catch(() => undefined);
    await empty(db).catch(() => undefined);
  }
}
