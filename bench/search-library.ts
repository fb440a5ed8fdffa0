// What the search benchmarks share: a deterministic library of pronounceable words, the queries
// (one word, three words of one clip, one word with a time phrase), a window's repository over a
// given storage, and the timing of `clipRepo.search.query`.

import { MemoryBlobStore } from '../packages/core/src/blobs/store.ts';
import { KeyStore } from '../packages/core/src/keys/key-store.ts';
import { ClipRepository } from '../packages/core/src/library/repository.ts';
import type { LocalArea } from '../packages/core/src/library/repository.ts';
import { LamportClock } from '../packages/core/src/records/clock.ts';
import type { Envelope } from '../packages/core/src/records/types.ts';
import type { StorageEngine } from '../packages/core/src/storage/engine.ts';
import type { EnvelopeCodec, GroupKey } from '../packages/core/src/storage/seams.ts';
import type { Storage } from '../packages/core/src/storage/types.ts';
import { generator, vocabulary } from './words.ts';

export { generator, vocabulary };

export const DAY_MS = 86_400_000;
/** Clips are spread over this many days before `BENCH_NOW`. */
export const SPAN_DAYS = 200;
export const BENCH_NOW = new Date('2026-06-15T12:00:00.000Z');
export const APPS = ['Slack', 'Firefox', 'Terminal', 'Code', 'Mail', 'Notes', 'Files', 'Chat'];

/** Word k of clip n (the same formula the SQL fill uses). */
export const wordOf = (words: readonly string[], n: number, k: number): string => words[(n * (7919 + k * 104729) + k * 31337) % words.length]!;

export interface BenchClip {
  readonly id: string;
  readonly title: string;
  readonly text: string;
  readonly app: string;
  readonly createdAt: string;
}

/** Clip n (1-based) of a library of `count`: a three-word title, an eight-word text, newest first by n. */
export function benchClip(words: readonly string[], n: number, count: number): BenchClip {
  const title = [0, 1, 2].map((k) => wordOf(words, n, k)).join(' ');
  const text = [3, 4, 5, 6, 7, 8, 9, 10].map((k) => wordOf(words, n, k)).join(' ');
  const createdAt = new Date(BENCH_NOW.getTime() - Math.floor((n * SPAN_DAYS * DAY_MS) / count)).toISOString();
  return { id: `clip-${String(n).padStart(8, '0')}`, title, text, app: APPS[n % APPS.length]!, createdAt };
}

export type QueryKind = 'one word' | 'three words' | 'dated';
export const QUERY_KINDS: readonly QueryKind[] = ['one word', 'three words', 'dated'];

/** `perKind` queries of each kind; three-word queries take their words from one clip so they find it. */
export function benchQueries(words: readonly string[], count: number, perKind: number): Record<QueryKind, string[]> {
  const random = generator(3);
  const pick = () => words[Math.floor(random() * words.length)]!;
  const clipNumber = () => 1 + Math.floor(random() * count);
  return {
    'one word': Array.from({ length: perKind }, pick),
    'three words': Array.from({ length: perKind }, () => {
      const n = clipNumber();
      return [wordOf(words, n, 0), wordOf(words, n, 4), wordOf(words, n, 8)].join(' ');
    }),
    dated: Array.from({ length: perKind }, (_, i) => `${pick()} ${i % 2 === 0 ? 'last 30 days' : 'yesterday'}`),
  };
}

/** Text "sealed" as itself: the benchmark measures search, not the cipher. */
export const plainCodec: EnvelopeCodec = {
  sealText: (key: GroupKey, text: string): Envelope => ({ iv: 'AAAAAAAAAAAAAAAA', ciphertext: text, keyId: key.id }),
  openText: (_key: GroupKey, envelope: Envelope): string => envelope.ciphertext,
};

/** 32 bytes, as a real group key, so that blobs can be sealed under it too. */
export const BENCH_KEY: GroupKey = { id: 'bench-key', key: 'YmVuY2gta2V5LWJlbmNoLWtleS1iZW5jaC1rZXkhISE=' };

class MapArea implements LocalArea {
  readonly #items = new Map<string, string>();
  getItem = (key: string): string | null => this.#items.get(key) ?? null;
  setItem = (key: string, value: string): void => void this.#items.set(key, value);
  removeItem = (key: string): void => void this.#items.delete(key);
  clear = (): void => this.#items.clear();
}

/**
 * A window's repository over the storage, not started: nothing is loaded, so every hit is read from
 * the storage and built into an item, as in a window whose list holds other clips.
 */
export function benchRepository(storage: Storage): ClipRepository {
  const localStorage = new MapArea();
  const keys = new KeyStore({ insideShell: false, localStorage });
  const engine: StorageEngine = {
    storage,
    blobStore: new MemoryBlobStore(),
    group: BENCH_KEY,
    groups: [BENCH_KEY],
    clock: new LamportClock('bench-device'),
    platform: 'linux',
  };
  storage.setActiveGroupKey(BENCH_KEY);
  return new ClipRepository({
    label: 'main',
    desktop: false,
    keys,
    engine: { getEngine: async () => engine, setFullTextBodies: () => undefined },
    localStorage,
    codec: plainCodec,
    now: () => BENCH_NOW.getTime(),
    log: () => undefined,
  });
}

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)]!;
}

export interface SearchFigures {
  readonly medianMs: number;
  readonly p99Ms: number;
  readonly meanHits: number;
}

/** Times `repo.search` over the queries (after two unmeasured ones): median and p99 in milliseconds. */
export async function timeSearches(repo: ClipRepository, queries: readonly string[]): Promise<SearchFigures> {
  for (const query of queries.slice(0, 2)) await repo.search.query(query);
  const times: number[] = [];
  let hits = 0;
  for (const query of queries) {
    const started = performance.now();
    hits += (await repo.search.query(query)).length;
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { medianMs: percentile(times, 0.5), p99Ms: percentile(times, 0.99), meanHits: hits / queries.length };
}

export function figureLine(route: string, count: number, kind: QueryKind, figures: SearchFigures): string {
  return (
    `search: ${route} route, ${count.toLocaleString('en')} clips, ${kind}: median ${figures.medianMs.toFixed(1)} ms, ` +
    `p99 ${figures.p99Ms.toFixed(1)} ms (${figures.meanHits.toFixed(0)} results on average)`
  );
}
