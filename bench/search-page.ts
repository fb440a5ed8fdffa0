// The page that runs the search benchmark's full-text route, or the in-shell search suite, inside a
// real window against the real back end (SQLCipher with FTS5). Built and started by
// bench/search-shell.ts; each printed line goes to the native host with `page_bench_print`, and
// `page_bench_done` ends the run.
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { benchSqlStorage, emptyBenchLibrary, fillBenchLibrary } from './search-fill.ts';
import { benchQueries, benchRepository, figureLine, QUERY_KINDS, timeSearches, vocabulary } from './search-library.ts';

const QUERIES = 40;

async function runBench(invoke: InvokeCommand, counts: readonly number[], print: (line: string) => void): Promise<void> {
  const db = makeDatabaseBridge(invoke);
  const words = vocabulary();
  try {
    for (const count of counts) {
      await emptyBenchLibrary(db);
      const started = performance.now();
      await fillBenchLibrary(db, count, words);
      print(`search: ${count.toLocaleString('en')} clips written in ${((performance.now() - started) / 1000).toFixed(1)} s`);
      const storage = benchSqlStorage(invoke);
      const repo = benchRepository(storage);
      const queries = benchQueries(words, count, QUERIES);
      for (const kind of QUERY_KINDS) print(figureLine('full-text', count, kind, await timeSearches(repo, queries[kind])));
    }
  } finally {
    await emptyBenchLibrary(db);
  }
}

async function runSuite(print: (line: string) => void): Promise<void> {
  const { runAll } = await import('../apps/desktop/test/in-shell/vitest-shim.ts');
  await import('../packages/core/test/search/search.shell.test.ts');
  let failed = 0;
  await runAll((result) => {
    if (result.status === 'failed') failed += 1;
    print(`${result.status}: ${result.name} (${result.ms.toFixed(0)} ms)${result.error ? `\n${result.error}` : ''}`);
  });
  print(failed === 0 ? 'search suite: all passed' : `search suite: ${failed} failed`);
}

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: InvokeCommand } }).__VONDO_SHELL__;
  const print = (line: string) => void invoke('page_bench_print', { line });
  const params = new URLSearchParams(location.search);
  try {
    if (params.get('bench') === 'search-suite') {
      await runSuite(print);
    } else {
      const counts = (params.get('clips') ?? '10000,100000').split(',').map(Number);
      await runBench(invoke, counts, print);
    }
  } catch (error) {
    print(`search failed: ${error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
