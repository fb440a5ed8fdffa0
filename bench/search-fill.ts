// The search benchmarks' library written inside the database by one statement (the clips `benchClip`
// describes, with their full-text rows and plaintext content), and its removal.
import type { DatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { librarySemanticBlender } from '../packages/core/src/search/blend.ts';
import { clipSearchKeywords } from '../packages/core/src/search/keywords.ts';
import { libraryKeywordScorer } from '../packages/core/src/search/scorer.ts';
import { silentLogger } from '../packages/core/src/storage/seams.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import { SqlStorage } from '../packages/core/src/storage/sql-storage.ts';
import { APPS, BENCH_KEY, BENCH_NOW, DAY_MS, plainCodec, SPAN_DAYS } from './search-library.ts';

export async function emptyBenchLibrary(db: DatabaseBridge): Promise<void> {
  await db.executeBatch(
    ['clips', 'clips_fts_rows', 'clips_fts', 'clip_ai_enrichment', 'outbox'].map((table) => ({ sql: `DELETE FROM ${table}`, params: [] })),
  );
}

/** Writes the benchmark library inside the database: the clips `benchClip` describes, with their full-text rows. */
export async function fillBenchLibrary(db: DatabaseBridge, count: number, words: readonly string[]): Promise<void> {
  const word = (k: number): string => `json_extract($2, '$[' || ((n * ${7919 + k * 104729} + ${k * 31337}) % ${words.length}) || ']')`;
  const title = [0, 1, 2].map(word).join(" || ' ' || ");
  const text = [3, 4, 5, 6, 7, 8, 9, 10].map(word).join(" || ' ' || ");
  const createdAt = "strftime('%Y-%m-%dT%H:%M:%fZ', ($4 - (n * $5 / $1)) / 1000.0, 'unixepoch')";
  await db.execute(
    'WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $1) ' +
      'INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, collection_ids, created_at, updated_at, hash, fields_clock, members) ' +
      `SELECT printf('clip-%08d', n), 'text', ${text}, ${text}, ${title}, json_object('sourceApp', json_extract($3, '$[' || (n % ${APPS.length}) || ']')), ` +
      `0, 0, 0, '[]', ${createdAt}, ${createdAt}, 'sha256:' || n, '{"counter":1,"deviceId":"bench"}', '{}' FROM seq`,
    [count, JSON.stringify(words), JSON.stringify(APPS), BENCH_NOW.getTime(), SPAN_DAYS * DAY_MS],
  );
  await db.execute('INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, content FROM clips');
  await db.execute('INSERT INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts');
}

/** The storage over the bench library as the windows search it: plain bodies, the library's scorer and blend. */
export function benchSqlStorage(invoke: InvokeCommand): SqlStorage {
  return new SqlStorage({
    invoke,
    codec: plainCodec,
    groupKey: () => BENCH_KEY,
    fullTextBodies: () => true,
    maintenance: false,
    log: silentLogger,
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    blend: librarySemanticBlender,
    now: () => BENCH_NOW,
  });
}
