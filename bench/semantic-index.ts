// The meaning index in a real window: the backfill of 10,000 clips through the installed embedder
// (clips per second, and the median and p99 time per clip), a meaning search at 100,000 vectors of 384
// numbers with its query embedding (median and p99 per query), and 1,000 queued AI jobs, counting how
// often they read the power state (at most once per 15 s).
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests semantic-index`) on a
// library that may be emptied. It uses the embedding model of the home, else the project's fixture
// embedder (8 numbers a vector, far cheaper than the real model): the first line says which. For the
// cost of a real model, put one of its shape in the session's home and keep that home:
//   scripts/desktop-session sh -c 'm=$XDG_DATA_HOME/com.vondo.desktop/models/embeddings/all-MiniLM-L6-v2 &&
//     /usr/bin/python3 bench/minilm_shape_model.py "$m" &&
//     VONDO_BENCH_KEEP_HOME=1 build/bench/vondo_bench_in_shell build/page-tests semantic-index'

import { AiRunGate } from '../packages/core/src/enrichment/run-gate.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { ClipAiJobs } from '../packages/core/src/library/ai-jobs.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import { unitVector } from '../packages/core/src/storage/search-rules.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { shellEmbedder } from '../packages/core/src/storage/sql-search-index.ts';
import { SqlStorage } from '../packages/core/src/storage/sql-storage.ts';
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import { empty, fillClips, fillVectors, median } from './search-index.ts';
import { generator, vocabulary } from './words.ts';

export interface SemanticIndexBenchOptions {
  readonly backfillClips?: number;
  readonly vectors?: number;
  readonly queries?: number;
  readonly jobs?: number;
  readonly print?: (line: string) => void;
}

function p99(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.99) - 1)] ?? 0;
}

const DIMENSIONS = 384;

export async function runSemanticIndexBench(invoke: InvokeCommand, options: SemanticIndexBenchOptions = {}): Promise<void> {
  const print = options.print ?? ((line: string) => console.log(line));
  const backfillClips = options.backfillClips ?? 10_000;
  const vectorCount = options.vectors ?? 100_000;
  const queries = options.queries ?? 50;
  const jobCount = options.jobs ?? 1_000;
  const db = makeDatabaseBridge(invoke);
  const model = await invoke('page_bench_install_models', {});
  print(`semantic-index: embedding model: ${String(model)}`);
  const embed = shellEmbedder(invoke);

  try {
    // Backfill: the storage's own pass over clips without a vector, in its batches and pauses.
    await empty(db);
    await fillClips(db, backfillClips, vocabulary());
    const storage = new SqlStorage({ invoke, groupKey: () => null, maintenance: false, log: silentLogger, embed, modelVersion: () => 'bench' });
    await storage.init();
    const perClip: number[] = [];
    let last = performance.now();
    let lastDone = 0;
    const started = last;
    const status = await storage.backfillEmbeddings?.({
      onProgress: (done) => {
        const now = performance.now();
        const step = done - lastDone;
        for (let i = 0; i < step; i += 1) perClip.push((now - last) / step);
        last = now;
        lastDone = done;
      },
    });
    const seconds = (performance.now() - started) / 1000;
    print(
      `semantic-index: backfill of ${backfillClips} clips: ${status?.indexed ?? 0} indexed in ${seconds.toFixed(1)} s, ` +
        `${((status?.indexed ?? 0) / seconds).toFixed(0)} clips/s; per clip median ${median(perClip).toFixed(2)} ms, p99 ${p99(perClip).toFixed(2)} ms ` +
        '(including the storage\u2019s pauses between batches)',
    );

    // Meaning search: the query's embedding, then the nearest neighbours among 384-number vectors.
    await empty(db);
    await fillVectors(db, vectorCount);
    const random = generator(17);
    const words = vocabulary();
    const times: number[] = [];
    const embedTimes: number[] = [];
    for (let i = 0; i < queries; i += 1) {
      const text = `${words[Math.floor(random() * words.length)]} ${words[Math.floor(random() * words.length)]}`;
      const begun = performance.now();
      const queryVector = (await embed(text, 'query')) ?? null;
      embedTimes.push(performance.now() - begun);
      // The fixture embedder's vectors are shorter than the table's: its answer is stretched to the
      // table's size, so the neighbour query does the work a real query would.
      const vector =
        queryVector !== null && queryVector.length === DIMENSIONS
          ? queryVector
          : unitVector(Array.from({ length: DIMENSIONS }, (_, k) => (queryVector === null ? random() * 2 - 1 : (queryVector[k % queryVector.length] ?? 0))));
      await db.select('SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ORDER BY distance', [
        JSON.stringify(vector),
        150,
      ]);
      times.push(performance.now() - begun);
    }
    print(
      `semantic-index: meaning search at ${vectorCount} vectors with the query embedding: median ${median(times).toFixed(1)} ms, p99 ${p99(times).toFixed(1)} ms ` +
        `(embedding alone median ${median(embedTimes).toFixed(1)} ms; ${queries} queries)`,
    );

    // Queued jobs: each asks the run gate; the power reading is shared for 15 s.
    let powerReads = 0;
    const counting: InvokeCommand = (command, args, invokeOptions) => {
      if (command === 'ai_power_state') powerReads += 1;
      return invoke(command, args, invokeOptions);
    };
    const gate = new AiRunGate({ invoke: counting });
    const clip = { id: 'job', sensitive: false } as ClipRecord;
    let finished = 0;
    const jobs = new ClipAiJobs({
      settings: () => ({ ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true }),
      storage: async () => storage,
      cachedClip: () => clip,
      enrich: async () => undefined,
      clipEnriched: async () => {
        finished += 1;
      },
      publishClipChanges: async () => undefined,
      refreshSemanticIndex: async () => undefined,
      nowIso: () => new Date().toISOString(),
      runAllowed: (settings, idle) => gate.allowed(settings, idle),
      requestIdle: undefined,
    });
    const queued = performance.now();
    for (let i = 0; i < jobCount; i += 1) jobs.queue(`job-${i}`);
    while (finished < jobCount) await new Promise((resolve) => setTimeout(resolve, 5));
    const took = (performance.now() - queued) / 1000;
    print(`semantic-index: ${jobCount} queued jobs ran in ${took.toFixed(2)} s and read the power state ${powerReads} time(s) (one reading per 15 s allows ${Math.floor(took / 15) + 1})`);
  } finally {
    await empty(db);
  }
}
