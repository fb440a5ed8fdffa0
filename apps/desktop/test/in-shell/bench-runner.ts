// Runs the benchmarks that need the real back end from a page inside the shell; each printed line goes
// to the native host with `page_bench_print`, and `page_bench_done` ends the run.
import { runBackupArchiveBench } from '../../../../bench/backup-archive.ts';
import { runBackupBench } from '../../../../bench/backup.ts';
import { runCapabilitiesBench } from '../../../../bench/capabilities-page.ts';
import { runLanChannelBench } from '../../../../bench/lan-channel.ts';
import { runSearchIndexBench } from '../../../../bench/search-index.ts';
import { runSemanticIndexBench } from '../../../../bench/semantic-index.ts';
import { runSupportLogBench } from '../../../../bench/support-log.ts';
import { runVectorRowsBench } from '../../../../bench/vector-rows.ts';

type Invoke = (command: string, args: unknown) => Promise<unknown>;

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: Invoke } }).__VONDO_SHELL__;
  const print = (line: string) => void invoke('page_bench_print', { line });
  const which = new URLSearchParams(location.search).get('bench') ?? 'search-index';
  try {
    if (which === 'search-index') {
      const counts = (new URLSearchParams(location.search).get('clips') ?? '100000').split(',').map(Number);
      await runSearchIndexBench(invoke, { clipCounts: counts, print });
    } else if (which === 'semantic-index') {
      await runSemanticIndexBench(invoke, { print });
    } else if (which === 'capabilities') {
      await runCapabilitiesBench(invoke, { print });
    } else if (which === 'vector-rows') {
      const vectors = Number(new URLSearchParams(location.search).get('clips') ?? '100000');
      await runVectorRowsBench(invoke, { vectors, print });
    } else if (which === 'backup-archive') {
      const counts = (new URLSearchParams(location.search).get('clips') ?? '10000,100000').split(',').map(Number);
      await runBackupArchiveBench(invoke, { counts, print });
    } else if (which === 'backup') {
      const counts = (new URLSearchParams(location.search).get('clips') ?? '10000,100000').split(',').map(Number);
      await runBackupBench(invoke, { counts, print });
    } else if (which === 'lan-channel') {
      await runLanChannelBench(invoke, { print });
    } else if (which === 'support-log') {
      await runSupportLogBench(invoke, { print });
    } else {
      print(`unknown benchmark ${which}`);
    }
  } catch (error) {
    print(`benchmark failed: ${String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
