// The scale benchmark's page, run in a real window against the real back end by the in-shell host
// (bench/in_shell.cpp, with the home of the library kept):
//   ?bench=scale-build&clips=N   writes the benchmark library (bench/scale-library.ts) with this
//                                home's keys, as the program's first start made them
//   ?bench=scale-settle          stores what the capture-time enrichment leaves for each link clip
//                                (the builder writes straight through the storage batch, without it);
//                                with &clips=count, only counts the link clips without it
//   ?bench=scale-measure         times the commands a window sends against the library
//   ?bench=scale-fills           waits until the back end has done the fills and index builds that an
//                                open of a library from an earlier layout found due, then sweeps the
//                                derived tables whole once, as the program's first start then does
// Each figure is printed as `scale-figure {"name", "unit", "samples", ...}`; bench/scale.py takes the
// median and p99.
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { KeyStore } from '../packages/core/src/keys/key-store.ts';
import { clipSearchKeywords } from '../packages/core/src/search/keywords.ts';
import { libraryKeywordScorer } from '../packages/core/src/search/scorer.ts';
import { librarySemanticBlender } from '../packages/core/src/search/blend.ts';
import { makeEngineProvider } from '../packages/core/src/storage/engine.ts';
import type { StorageEngine } from '../packages/core/src/storage/engine.ts';
import { enrichmentParams } from '../packages/core/src/storage/rows.ts';
import { unitVector } from '../packages/core/src/storage/search-rules.ts';
import { ENRICHMENT_UPSERT_SQL } from '../packages/core/src/storage/sql/derived.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { LINK_NONE_MODEL } from '../packages/core/src/enrichment/library-enrichment.ts';
import { buildLibrary, COMMON_WORDS, LIBRARY_VERSION, VECTOR_DIMENSIONS } from './scale-library.ts';
import { generator, vocabulary } from './words.ts';

type Print = (line: string) => void;

async function openEngine(invoke: InvokeCommand): Promise<StorageEngine> {
  const keys = new KeyStore({ insideShell: true, loadInvoke: () => invoke, localStorage: window.localStorage });
  await keys.hydrateKeys();
  const provider = makeEngineProvider({
    keys,
    desktop: true,
    invoke,
    windowLabel: 'bench',
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    blend: librarySemanticBlender,
    log: silentLogger,
  });
  return provider.getEngine();
}

/**
 * The command function the builder's storage writes through: the storage batch's deletes of each clip
 * id's full-text row and vector go, since every clip the builder writes is new and they find nothing.
 * Each scans its whole table (neither id column is indexed), which would make writing a million clips
 * take hours; the rows written are the same either way.
 */
function withoutNewClipDeletes(invoke: InvokeCommand): InvokeCommand {
  return (command, args, options) => {
    if (command === 'database_execute_batch' && args !== undefined) {
      const statements = (args as { statements: readonly { sql: string }[] }).statements;
      args = { ...args, statements: statements.filter((statement) => !NEW_CLIP_DELETES.includes(statement.sql)) };
    }
    return invoke(command, args, options);
  };
}
const NEW_CLIP_DELETES = ['DELETE FROM clips_fts WHERE id = $1', 'DELETE FROM clip_search_vectors WHERE clip_id = $1'];

async function build(invoke: InvokeCommand, count: number, print: Print): Promise<void> {
  const engine = await openEngine(withoutNewClipDeletes(invoke));
  const started = performance.now();
  const built = await buildLibrary(engine, makeDatabaseBridge(invoke), count, print);
  // The derived tables' one whole sweep, which the program's first start would do (derived-sweep.ts).
  await engine.storage.garbageCollectDerived();
  print(`scale-built ${JSON.stringify({ ...built, version: LIBRARY_VERSION, seconds: (performance.now() - started) / 1000 })}`);
}

/** Link clips read per page while settling; the page's markers are stored in one batch. */
const SETTLE_PAGE = 1000;

/**
 * What the program's capture leaves for every link it captured: the AI job queue enriches the clip
 * and, on a machine without network (this one), stores the "link:none" marker, which the pending pass
 * at start reads as "tried, nothing found" for 7 days. Each link clip without a record gets that
 * marker, stamped now, by the statement the storage's save runs (the save reads the record before and
 * indexes nothing for a marker: one batch per page writes the same rows).
 */
async function settle(invoke: InvokeCommand, print: Print, countOnly: boolean): Promise<void> {
  const { storage } = await openEngine(invoke);
  const db = makeDatabaseBridge(invoke);
  const started = performance.now();
  const updatedAt = new Date().toISOString();
  let afterId = '';
  let links = 0;
  let waiting = 0;
  for (;;) {
    const page = await storage.listClipSummaries({ types: ['link'], afterId, limit: SETTLE_PAGE });
    if (page.length === 0) break;
    afterId = page[page.length - 1]!.id;
    links += page.length;
    const have = new Set((await storage.getClipAiEnrichments!(page.map((clip) => clip.id))).map((record) => record.clipId));
    const missing = page.filter((clip) => !clip.sensitive && !have.has(clip.id));
    if (missing.length > 0 && !countOnly) {
      await db.executeBatch(
        missing.map((clip) => ({ sql: ENRICHMENT_UPSERT_SQL, params: enrichmentParams({ clipId: clip.id, model: LINK_NONE_MODEL, updatedAt }) })),
      );
    }
    waiting += missing.length;
    if (page.length < SETTLE_PAGE) break;
  }
  const seconds = (performance.now() - started) / 1000;
  print(`scale-settled ${JSON.stringify({ links, missing: waiting, stored: countOnly ? 0 : waiting, seconds })}`);
}

/**
 * `times` timed runs of `run` after `warm` untimed ones: the samples in milliseconds. With `each`, a
 * sample is the mean of that many runs one after another (the page's clock counts whole milliseconds).
 */
async function timed(times: number, run: (i: number) => Promise<unknown>, warm = 2, each = 1): Promise<number[]> {
  for (let i = 0; i < warm; i += 1) await run(i);
  const samples: number[] = [];
  for (let i = 0; i < times; i += 1) {
    const started = performance.now();
    for (let k = 0; k < each; k += 1) await run(i);
    samples.push((performance.now() - started) / each);
  }
  return samples;
}

interface Page {
  readonly items: readonly unknown[];
  readonly nextCursor: unknown;
  readonly hasMore: boolean;
}

async function measure(invoke: InvokeCommand, runs: number, print: Print): Promise<void> {
  const figure = (name: string, samples: readonly number[], extra: Record<string, unknown> = {}) =>
    print(`scale-figure ${JSON.stringify({ name, unit: 'ms', samples, ...extra })}`);
  const note = (name: string, text: string) => print(`scale-figure ${JSON.stringify({ name, note: text })}`);

  const db = makeDatabaseBridge(invoke);
  const count = async (sql: string) => Number((await db.select(sql).catch(() => [{ n: 0 }]))[0]?.n ?? 0);
  const live = await count('SELECT count(*) AS n FROM clips WHERE deleted_at IS NULL');
  const fullText = await count('SELECT count(*) AS n FROM clips_fts');
  const vectorCount = await count('SELECT count(*) AS n FROM clip_search_vectors');
  note(
    'library',
    `${(await count('SELECT count(*) AS n FROM clips')).toLocaleString('en')} clips, ${live.toLocaleString('en')} live, ` +
      `${fullText.toLocaleString('en')} full-text rows, ${vectorCount.toLocaleString('en')} vectors, ` +
      `${(await count('SELECT count(*) AS n FROM clip_collections')).toLocaleString('en')} collection memberships`,
  );

  figure('round trip (mean of 50)', await timed(runs, () => invoke('accessibility_status', {}), 20, 50));
  figure('app_bootstrap("main")', await timed(runs, () => invoke('app_bootstrap', { surface: 'main' })));

  const pageOf = (cursor: unknown) => invoke('library_page', { query: { limit: 50, ...(cursor == null ? {} : { cursor }) } }) as Promise<Page>;
  figure('library_page first', await timed(runs, () => pageOf(null)));
  let cursor: unknown = null;
  let reached = 1;
  for (; reached < 500; reached += 1) {
    const page = await pageOf(cursor);
    if (!page.hasMore || page.items.length === 0) break;
    cursor = page.nextCursor;
  }
  if (reached === 500) figure('library_page 500th', await timed(runs, () => pageOf(cursor)));
  else note('library_page 500th', `the library has ${reached} pages`);

  const words = vocabulary();
  const random = generator(5);
  const pick = () => words[Math.floor(random() * words.length)]!;
  const common = (i: number) => COMMON_WORDS[i % COMMON_WORDS.length]!;
  const queries = {
    'one common word': Array.from({ length: runs + 2 }, (_, i) => common(i)),
    'three words': Array.from({ length: runs + 2 }, (_, i) => `${common(i)} ${common(i + 2)} ${i % 2 === 0 ? common(i + 3) : pick()}`),
  };
  let request = 0;
  for (const [kind, texts] of Object.entries(queries)) {
    const found: number[] = [];
    const flags = new Set<string>();
    const samples = await timed(runs, async (i) => {
      request += 1;
      const page = (await invoke('library_search', {
        query: { requestId: `scale-${request}`, text: texts[i]!, limit: 50, offset: 0, cursor: null },
      })) as Page & Record<string, unknown>;
      found.push(page.items.length);
      for (const key of Object.keys(page)) if (!['items', 'nextCursor', 'hasMore'].includes(key)) flags.add(`${key}=${JSON.stringify(page[key])}`);
    });
    figure(`library_search ${kind}, first page`, samples, { items: found.slice(-runs), replyFields: [...flags] });
  }

  const engine = await openEngine(invoke);
  const fts = engine.storage.searchFts;
  if (fts !== undefined) {
    const hits: number[] = [];
    const samples = await timed(runs, async (i) => {
      hits.push((await fts.call(engine.storage, queries['one common word'][i]!, { limit: 50 })).length);
    });
    figure('full-text route (storage.searchFts), one common word', samples, { items: hits.slice(-runs) });
  }

  if (vectorCount > 0) {
    // The storage layer's route: the back end's codes where it answers, the table's own scan otherwise.
    const query = (): number[] => unitVector(Array.from({ length: VECTOR_DIMENSIONS }, () => random() * 2 - 1));
    const scan = (vector: number[]) =>
      db.select('SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ORDER BY distance', [
        JSON.stringify(vector),
        150,
      ]);
    const nearest = db.nearestVectors?.bind(db);
    let route = 'the table scan';
    if (nearest !== undefined && (await nearest(query(), 150).then(() => true, () => false))) route = 'database_nearest_vectors';
    const samples = await timed(runs, () => (route === 'database_nearest_vectors' ? nearest!(query(), 150) : scan(query())));
    figure(`nearest neighbours k = 150, ${vectorCount.toLocaleString('en')} vectors`, samples, { route });
  } else {
    note('nearest neighbours k = 150', 'no vectors in this library');
  }
}

/**
 * Waits, a second at a time, until no fill is due. The database thread runs them between its requests
 * once it has opened the library, which its first write does (reads go to the reading thread).
 */
async function awaitFills(invoke: InvokeCommand, print: Print): Promise<void> {
  const db = makeDatabaseBridge(invoke);
  await db.execute("DELETE FROM library_fills WHERE name = ''");
  const began = performance.now();
  let left = Number.NaN;
  for (;;) {
    left = Number((await db.select('SELECT count(*) AS n FROM library_fills'))[0]?.n ?? 0);
    if (left === 0 || performance.now() - began > 3_600_000) break;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  // And the one whole sweep of the derived tables that the program's first start after an update does
  // (derived-sweep.ts), so that no measured start does it.
  const swept = left === 0 ? await (await openEngine(invoke)).storage.garbageCollectDerived() : null;
  print(`scale-filled ${JSON.stringify({ left, swept, seconds: (performance.now() - began) / 1000 })}`);
}

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: InvokeCommand } }).__VONDO_SHELL__;
  const print: Print = (line) => void invoke('page_bench_print', { line });
  const params = new URLSearchParams(location.search);
  try {
    if (params.get('bench') === 'scale-build') await build(invoke, Number(params.get('clips') ?? '10000'), print);
    else if (params.get('bench') === 'scale-settle') await settle(invoke, print, params.get('clips') === 'count');
    else if (params.get('bench') === 'scale-fills') await awaitFills(invoke, print);
    else await measure(invoke, Number(params.get('clips') ?? '30'), print);
  } catch (error) {
    print(`scale failed: ${error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
