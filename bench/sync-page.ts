// The page that measures sync on the real back end inside a real window: an empty `SqlStorage`
// replica (SQLCipher) converging with a memory one of N clips, and a full `SqlStorage` one serving an
// empty memory replica. Built and started by bench/sync-shell.ts; each printed line goes to the native
// host with `page_bench_print`, and `page_bench_done` ends the run.
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import { SqlStorage } from '../packages/core/src/storage/sql-storage.ts';
import { emptyingStatements } from '../packages/core/test/storage/empty-library.ts';
import { converge, devA, devB, fillLibrary, group } from './sync-converge.ts';

async function runBench(invoke: InvokeCommand, counts: readonly number[], print: (line: string) => void): Promise<void> {
  const db = makeDatabaseBridge(invoke);
  const empty = () => db.executeBatch(emptyingStatements());
  const sql = () => new SqlStorage({ invoke, groupKey: () => group, maintenance: false, log: silentLogger });
  try {
    for (const count of counts) {
      const clips = count.toLocaleString('en');
      await empty();
      const memory = new MemoryStorage();
      await fillLibrary(memory, devA, count);
      const receiver = sql();
      await fillLibrary(receiver, devB, 0);
      const into = await converge(memory, receiver);
      const stored = (await db.select('SELECT count(*) AS n FROM clips', []))[0]?.n;
      print(
        `sync: ${clips} clips from memory into SqlStorage: ${into.seconds.toFixed(2)} s, ${Math.round(count / into.seconds).toLocaleString('en')} records/s` +
          ` (target >= 500)${into.equal && stored === count ? '' : ` — NOT CONVERGED (${String(stored)} rows)`}`,
      );
      await empty();
      const server = sql();
      await fillLibrary(server, devA, count);
      const reader = new MemoryStorage();
      await fillLibrary(reader, devB, 0);
      const out = await converge(server, reader);
      print(
        `sync: ${clips} clips from SqlStorage into memory: ${out.seconds.toFixed(2)} s, ${Math.round(count / out.seconds).toLocaleString('en')} records/s` +
          ` (target >= 500)${out.equal ? '' : ' — VECTORS DIFFER'}`,
      );
    }
  } finally {
    await empty();
  }
}

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: InvokeCommand } }).__VONDO_SHELL__;
  const print = (line: string) => void invoke('page_bench_print', { line });
  const params = new URLSearchParams(location.search);
  try {
    await runBench(invoke, (params.get('clips') ?? '10000').split(',').map(Number), print);
  } catch (error) {
    print(`sync failed: ${error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
