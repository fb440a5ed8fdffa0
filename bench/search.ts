// `clipRepo.search.query` latency: one-word, three-word and dated queries over 10,000 and 100,000 clips.
// Prints the median and p99 in milliseconds per query kind.
//
// Two routes:
// - keyword route (this file, plain Node): the memory library a plain browser uses, where the keyword
//   scorer reads every clip. Run from the repository root:
//     npx vite-node bench/search.ts [clip counts, e.g. 10000,100000]
// - full-text route: the real back end (SQLCipher with FTS5), where the scorer reads only the bm25
//   candidates. It runs from a page in a real window; build and run it with
//     npx vite-node bench/search-shell.ts [clip counts]
import { clipRecord } from './search-records.ts';
import { clipSearchKeywords } from '../packages/core/src/search/keywords.ts';
import { libraryKeywordScorer } from '../packages/core/src/search/scorer.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import { BENCH_KEY, BENCH_NOW, benchClip, benchQueries, benchRepository, figureLine, plainCodec, QUERY_KINDS, timeSearches, vocabulary } from './search-library.ts';

const QUERIES = 40;

async function main(): Promise<void> {
  const counts = (process.argv[2] ?? '10000,100000').split(',').map(Number);
  const words = vocabulary();
  for (const count of counts) {
    const storage = new MemoryStorage({ codec: plainCodec, searchWords: clipSearchKeywords, scorer: libraryKeywordScorer, now: () => BENCH_NOW });
    storage.setActiveGroupKey(BENCH_KEY);
    const started = performance.now();
    const records = Array.from({ length: count }, (_, i) => clipRecord(benchClip(words, i + 1, count), BENCH_KEY));
    await storage.upsertClips(records);
    console.log(`search: ${count.toLocaleString('en')} clips written in ${((performance.now() - started) / 1000).toFixed(1)} s`);
    const repo = benchRepository(storage);
    const queries = benchQueries(words, count, QUERIES);
    for (const kind of QUERY_KINDS) console.log(figureLine('keyword', count, kind, await timeSearches(repo, queries[kind])));
  }
}

await main();
