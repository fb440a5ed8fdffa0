// Loads every `*.shell.test.ts` suite and runs it inside this window of the real shell, then hands the
// results to the test host with `page_test_report`.
import { runAll, type CaseResult } from './vitest-shim.ts';

const suites = import.meta.glob(['../../../../packages/core/test/**/*.shell.test.ts', '../**/*.shell.test.ts']);

async function main(): Promise<void> {
  const shell = (window as unknown as { __VONDO_SHELL__: { invoke: (c: string, a: unknown) => Promise<unknown> } })
    .__VONDO_SHELL__;
  const results: CaseResult[] = [];
  try {
    for (const load of Object.values(suites)) await load();
    await runAll(
      (result) => results.push(result),
      // The host names the case that is running, so a run that stops can say where.
      (name) => void shell.invoke('page_test_progress', { name }),
    );
  } catch (error) {
    results.push({ name: 'loading the suites', status: 'failed', error: String(error), ms: 0 });
  }
  await shell.invoke('page_test_report', { results });
}

void main();
