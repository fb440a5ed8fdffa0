// Loads every `*.shell.test.ts` suite and runs it inside this window of the real shell, then hands the
// results to the test host with `page_test_report`.
import { runAll, type CaseResult } from './vitest-shim.ts';

const FIRST_READ_LIMIT_MS = 10_000;

const suites = import.meta.glob(['../../../../packages/core/test/**/*.shell.test.ts', '../**/*.shell.test.ts']);

async function main(): Promise<void> {
  const shell = (window as unknown as { __VONDO_SHELL__: { invoke: (c: string, a: unknown) => Promise<unknown> } })
    .__VONDO_SHELL__;
  const results: CaseResult[] = [];
  // The library's read thread waits until the writer has opened the database: the host opens it as the
  // application's start does, so a read as the page's first database call is answered.
  const firstRead = await Promise.race([
    shell.invoke('database_select', { sql: 'SELECT 1 AS one', params: [] }).then(
      () => 'answered',
      (error: unknown) => `refused: ${String(error)}`,
    ),
    new Promise((resolve) => setTimeout(() => resolve(`unanswered after ${FIRST_READ_LIMIT_MS} ms`), FIRST_READ_LIMIT_MS)),
  ]);
  const probe = 'the host > answers a read made before any write';
  results.push(firstRead === 'answered' ? { name: probe, status: 'passed', ms: 0 } : { name: probe, status: 'failed', error: String(firstRead), ms: 0 });
  try {
    for (const load of Object.values(suites)) await load();
    // The host hears each case as it starts, so that a case that never ends can be named.
    await runAll(
      (result) => results.push(result),
      (name) => shell.invoke('page_test_started', { name }).catch(() => undefined),
    );
  } catch (error) {
    results.push({ name: 'loading the suites', status: 'failed', error: String(error), ms: 0 });
  }
  await shell.invoke('page_test_report', { results });
}

void main();
