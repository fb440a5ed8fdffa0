// Search-index latency: full-text search over 100,000 and 1,000,000 clips (the storage's whole keyword
// path: FTS5 query, rows, search documents, scoring) and a nearest-neighbour query over 100,000
// vectors of 384 numbers (the statement the semantic search sends). Prints the median latency per
// query of each.
//
// It needs the real back end (SQLCipher with FTS5 and sqlite-vec) behind the database commands, so it
// is a function of the shell's command function: run it from a page inside the shell, on a library
// that may be emptied (it deletes every clip, full-text row and vector first, and again at the end).

import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import type { DatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { unitVector } from '../packages/core/src/storage/search-rules.ts';
import { SqlStorage } from '../packages/core/src/storage/sql-storage.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import { generator, vocabulary } from './words.ts';

export interface SearchIndexBenchOptions {
  readonly clipCounts?: readonly number[];
  readonly vectorCount?: number;
  /** Queries timed per case. */
  readonly queries?: number;
  readonly print?: (line: string) => void;
}

export interface SearchIndexFigures {
  /** Clip count to median milliseconds per full-text search. */
  readonly fullText: Readonly<Record<number, number>>;
  readonly nearestNeighbour: { readonly vectors: number; readonly medianMs: number };
}

const DIMENSIONS = 384;

export function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

export async function empty(db: DatabaseBridge): Promise<void> {
  await db.executeBatch([
    { sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] },
    { sql: 'DELETE FROM clips', params: [] },
    { sql: 'DELETE FROM clips_fts', params: [] },
    { sql: 'DELETE FROM clip_ai_enrichment', params: [] },
  ]);
}

/**
 * Writes `count` clips and their full-text rows inside the database (a recursive select makes the
 * rows, so a million clips cost no million round trips). Word i of clip n is picked by a hash of both.
 */
export async function fillClips(db: DatabaseBridge, count: number, words: readonly string[]): Promise<void> {
  const word = (k: number): string => `json_extract($2, '$[' || ((n * ${7919 + k * 104729} + ${k * 31337}) % ${words.length}) || ']')`;
  const title = [0, 1, 2].map(word).join(" || ' ' || ");
  const preview = [3, 4, 5, 6, 7, 8, 9, 10].map(word).join(" || ' ' || ");
  await db.execute(
    'WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $1) ' +
      'INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, collection_ids, created_at, updated_at, hash, fields_clock, members) ' +
      `SELECT printf('clip-%08d', n), 'text', ${preview}, ${preview}, ${title}, '{}', n % 50 = 0, 0, 0, '[]', ` +
      "strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + n, 'unixepoch'), strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + n, 'unixepoch'), " +
      "'sha256:' || n, '{\"counter\":1,\"deviceId\":\"bench\"}', '{}' FROM seq",
    [count, JSON.stringify(words)],
  );
  await db.execute("INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, '' FROM clips");
}

export async function fillVectors(db: DatabaseBridge, count: number): Promise<void> {
  await db.execute(
    `CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[${DIMENSIONS}], clip_id TEXT, clip_type TEXT, pinned INTEGER)`,
  );
  const random = generator(11);
  const perStatement = 200;
  for (let first = 0; first < count; first += perStatement) {
    const rows = Math.min(perStatement, count - first);
    const groups: string[] = [];
    const params: (string | number)[] = [];
    for (let i = 0; i < rows; i += 1) {
      const vector = unitVector(Array.from({ length: DIMENSIONS }, () => random() * 2 - 1));
      params.push(JSON.stringify(vector.map((value) => Math.fround(value))), `clip-${String(first + i + 1).padStart(8, '0')}`, 'text', 0);
      const base = i * 4;
      groups.push(`($${base + 1}, $${base + 2}, $${base + 3}, $${base + 4})`);
    }
    await db.execute(`INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ${groups.join(', ')}`, params);
  }
}

export async function runSearchIndexBench(invoke: InvokeCommand, options: SearchIndexBenchOptions = {}): Promise<SearchIndexFigures> {
  const print = options.print ?? ((line: string) => console.log(line));
  const queries = options.queries ?? 50;
  const clipCounts = options.clipCounts ?? [100_000, 1_000_000];
  const vectorCount = options.vectorCount ?? 100_000;
  const db = makeDatabaseBridge(invoke);
  const words = vocabulary();
  const random = generator(3);
  const pick = (): string => words[Math.floor(random() * words.length)]!;
  const texts = Array.from({ length: queries }, (_, i) => {
    switch (i % 4) {
      case 0:
        return pick();
      case 1:
        return `${pick()} ${pick()}`;
      case 2:
        return pick().slice(0, 3);
      default:
        return `${pick()} & ${pick().slice(0, 4)}`;
    }
  });

  const fullText: Record<number, number> = {};
  try {
    for (const count of clipCounts) {
      await empty(db);
      const filled = performance.now();
      await fillClips(db, count, words);
      print(`search-index: ${count} clips written in ${((performance.now() - filled) / 1000).toFixed(1)} s`);
      const storage = new SqlStorage({ invoke, groupKey: () => null, maintenance: false, log: silentLogger });
      await storage.searchFts('warm up');
      const times: number[] = [];
      let hits = 0;
      for (const text of texts) {
        const started = performance.now();
        hits += (await storage.searchFts(text)).length;
        times.push(performance.now() - started);
      }
      fullText[count] = median(times);
      print(`search-index: full-text search over ${count} clips: median ${fullText[count]!.toFixed(2)} ms per query (${queries} queries, ${(hits / queries).toFixed(1)} results each)`);
    }

    await empty(db);
    const filled = performance.now();
    await fillVectors(db, vectorCount);
    print(`search-index: ${vectorCount} vectors written in ${((performance.now() - filled) / 1000).toFixed(1)} s`);
    const times: number[] = [];
    for (let i = 0; i < queries; i += 1) {
      const vector = unitVector(Array.from({ length: DIMENSIONS }, () => random() * 2 - 1));
      const started = performance.now();
      await db.select(
        'SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ORDER BY distance',
        [JSON.stringify(vector), 150],
      );
      times.push(performance.now() - started);
    }
    const nearestNeighbour = { vectors: vectorCount, medianMs: median(times) };
    print(`search-index: nearest neighbours (k = 150) among ${vectorCount} vectors of ${DIMENSIONS}: median ${nearestNeighbour.medianMs.toFixed(2)} ms per query (${queries} queries)`);
    return { fullText, nearestNeighbour };
  } finally {
    await empty(db);
  }
}
