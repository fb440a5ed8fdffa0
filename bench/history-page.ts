// The page that measures the History & storage figures inside a real window against the real back end
// (SQLCipher): the storage text by kind and the count of clips a shorter retention would delete, over
// libraries of the given sizes; or runs the page's in-shell retention test by itself ("suite"). Built and started by bench/history-shell.ts; each printed line goes to
// the native host with `page_bench_print`, and `page_bench_done` ends the run.
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import type { DatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import { SqlStorage } from '../packages/core/src/storage/sql-storage.ts';
import { storageText } from '../apps/desktop/src/settings/history/history-text.ts';
import { BENCH_KEY, BENCH_NOW, DAY_MS, plainCodec } from './search-library.ts';

const ROUNDS = 15;
const KINDS = ['text', 'link', 'code', 'image', 'email', 'color', 'file', 'phone'];

async function empty(db: DatabaseBridge): Promise<void> {
  await db.executeBatch(['clips', 'clips_fts_rows', 'clips_fts', 'outbox'].map((table) => ({ sql: `DELETE FROM ${table}`, params: [] })));
}

/**
 * Clips of eight kinds spread over the last 365 days; one in fifty pinned, one in a hundred trashed,
 * pictures with a blob reference of 200 KB, the others with a body of about 60 characters.
 */
async function fill(db: DatabaseBridge, count: number): Promise<void> {
  const createdAt = "strftime('%Y-%m-%dT%H:%M:%fZ', ($2 - (n * $3 / $1)) / 1000.0, 'unixepoch')";
  const kind = `json_extract($4, '$[' || (n % ${KINDS.length}) || ']')`;
  await db.execute(
    'WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $1) ' +
      'INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, blob) ' +
      `SELECT printf('clip-%08d', n), ${kind}, printf('benchmark clip number %08d with a body of some sixty chars', n), 'clip', 'clip', '{}', ` +
      `n % 50 = 0, 0, 0, '[]', ${createdAt}, ${createdAt}, CASE WHEN n % 100 = 7 THEN ${createdAt} END, 'sha256:' || n, '{"counter":1,"deviceId":"bench"}', '{}', ` +
      `CASE WHEN ${kind} = 'image' THEN json_object('id', printf('%064d', n), 'keyId', 'bench-key', 'iv', 'AAAA', 'bytes', 204800, 'mime', 'image/png') END FROM seq`,
    [count, BENCH_NOW.getTime(), 365 * DAY_MS, JSON.stringify(KINDS)],
  );
}

async function timed<T>(run: () => Promise<T>): Promise<{ median: number; last: T }> {
  const times: number[] = [];
  let last!: T;
  for (let round = 0; round < ROUNDS; round += 1) {
    const started = performance.now();
    last = await run();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)]!, last };
}

async function runBench(invoke: InvokeCommand, counts: readonly number[], print: (line: string) => void): Promise<void> {
  const db = makeDatabaseBridge(invoke);
  try {
    for (const count of counts) {
      await empty(db);
      await fill(db, count);
      const storage = new SqlStorage({ invoke, codec: plainCodec, groupKey: () => BENCH_KEY, maintenance: false, log: silentLogger, now: () => BENCH_NOW });
      const clips = count.toLocaleString('en');
      const text = await timed(async () => storageText(await storage.storageUsage()));
      print(`history: ${clips} clips, storage text by kind: median ${text.median.toFixed(1)} ms (target 500 ms): "${text.last}"`);
      const retention = await timed(() => storage.countOutsideRetention(30 * DAY_MS, BENCH_NOW.toISOString()));
      print(`history: ${clips} clips, retention count for 30 days: median ${retention.median.toFixed(1)} ms (target 300 ms): ${retention.last} clips`);
    }
  } finally {
    await empty(db);
  }
}

async function runSuite(print: (line: string) => void): Promise<void> {
  const { runAll } = await import('../apps/desktop/test/in-shell/vitest-shim.ts');
  await import('../apps/desktop/test/settings/retention.shell.test.ts');
  let failed = 0;
  await runAll((result) => {
    if (result.status === 'failed') failed += 1;
    print(`${result.status}: ${result.name} (${result.ms.toFixed(0)} ms)${result.error ? `\n${result.error}` : ''}`);
  });
  print(failed === 0 ? 'history suite: all passed' : `history suite: ${failed} failed`);
}

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: InvokeCommand } }).__VONDO_SHELL__;
  const print = (line: string) => void invoke('page_bench_print', { line });
  const params = new URLSearchParams(location.search);
  try {
    if (params.get('bench') === 'history-suite') await runSuite(print);
    else await runBench(invoke, (params.get('clips') ?? '100000').split(',').map(Number), print);
  } catch (error) {
    print(`history failed: ${error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
