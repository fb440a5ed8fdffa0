// The keystroke benchmark's page, inside a real window against the real back end (SQLCipher with
// FTS5): the library pane in a 1280 × 800 frame over a library of pronounceable words, searched
// through the window's repository as the main window searches it (the pane's 80 ms pause, then
// `clipRepo.search`). Words of clips are typed into a search field, one key at a time, each key
// waiting until its results are on screen; and whole words typed quickly, timed from the last key.
// Built and started by bench/grid-search.ts; each printed line goes to the native host with
// `page_bench_print`, and `page_bench_done` ends the run.
import { createElement, useCallback, useMemo, useState } from 'react';
import type { ChangeEvent, ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import type { ClipItem } from '../packages/core/src/clips/clip-item.ts';
import type { ClipRepository } from '../packages/core/src/library/repository.ts';
import { literalSearchPlan } from '../packages/core/src/search/plan.ts';
import { makeDatabaseBridge } from '../packages/core/src/database/bridge.ts';
import type { InvokeCommand } from '../packages/core/src/storage/seams.ts';
import type { GridSearch } from '../apps/desktop/src/grid/search-pages.ts';
import { SEARCH_DEBOUNCE_MS } from '../apps/desktop/src/grid/useGridSearch.ts';
import '../apps/desktop/src/shell/styles/index.css';
import { benchGridPane } from './grid-pane.ts';
import { benchSqlStorage, emptyBenchLibrary, fillBenchLibrary } from './search-fill.ts';
import { BENCH_NOW, benchRepository, generator, vocabulary, wordOf } from './search-library.ts';

const WIDTH = 1280;
const HEIGHT = 800;
/** Clips whose three words are typed key by key. */
const TYPED_CLIPS = 6;
/** Words typed quickly (a key every 30 ms, inside the pane's pause), timed from their last key. */
const QUICK_WORDS = 30;
const QUICK_KEY_MS = 30;
/** Longest wait for one key's results. */
const LIMIT_MS = 10_000;

/** The next animation frame's time; fails when none comes (a hidden window draws no frames). */
const frame = () =>
  new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no animation frame within 5 s')), 5000);
    requestAnimationFrame((at) => {
      clearTimeout(timer);
      resolve(at);
    });
  });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The answers the pane's search gave, by text: what each key waits to see drawn. */
const answers = new Map<string, readonly ClipItem[]>();
/** How long each of the pane's searches took in the repository, for the share of the search in a key's time. */
const searchTimes: number[] = [];

function Harness({ repo, clips }: { readonly repo: ClipRepository; readonly clips: readonly ClipItem[] }): ReactElement {
  const [query, setQuery] = useState('');
  const plan = useMemo(() => literalSearchPlan(query.trim(), { now: BENCH_NOW }), [query]);
  const search = useCallback<GridSearch>(async (text, options) => {
    const started = performance.now();
    const found = await repo.search.query(text, options);
    searchTimes.push(performance.now() - started);
    answers.set(text, found);
    return found;
  }, [repo]);
  const onChange = useCallback((event: ChangeEvent<HTMLInputElement>) => setQuery(event.target.value), []);
  return createElement(
    'div',
    { style: { width: `${WIDTH}px`, height: `${HEIGHT}px`, display: 'flex', flexDirection: 'column', overflow: 'hidden' } },
    createElement('input', { className: 'bench-search', value: query, onChange, 'aria-label': 'Search' }),
    benchGridPane({ clips, search, query, onQueryChange: setQuery, plan }),
  );
}

/** A key as typing makes it: the field's value set through the element's own setter, then an input event. */
function press(field: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

/** Whether the grid shows the answer to the text: its first clip first, or no card for no answer. */
function drawn(text: string): boolean {
  const answer = answers.get(text);
  if (answer === undefined) return false;
  const first = document.querySelector('.clip-card[data-clip-index="0"]');
  if (answer.length === 0) return first === null;
  // A text card shows its preview; other kinds their title.
  const shown = first?.textContent ?? '';
  const { title, preview } = answer[0]!;
  return first !== null && (shown.includes(title) || (preview !== '' && shown.includes(preview.slice(0, 24))));
}

/** Milliseconds from a key to the first frame that shows the results of the field's new text. */
async function keyToResults(field: HTMLInputElement, value: string): Promise<number> {
  const text = value.trim();
  answers.delete(text);
  const started = performance.now();
  press(field, value);
  for (;;) {
    const at = await frame();
    if (drawn(text)) return at - started;
    if (at - started > LIMIT_MS) {
      const card = document.querySelector('.clip-card[data-clip-index="0"]')?.textContent ?? 'no card';
      throw new Error(`no results for "${text}" after ${LIMIT_MS} ms (${card} / ${JSON.stringify(answers.get(text)?.[0] ?? null).slice(0, 300)})`);
    }
  }
}

async function clear(field: HTMLInputElement): Promise<void> {
  flushSync(() => press(field, ''));
  await sleep(200);
}

const percentile = (values: readonly number[], share: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(values.length * share) - 1)]!;
const figures = (values: readonly number[]) =>
  `median ${percentile(values, 0.5).toFixed(1)} ms, p95 ${percentile(values, 0.95).toFixed(1)} ms over ${values.length} keys`;

async function runBench(invoke: InvokeCommand, counts: readonly number[], print: (line: string) => void): Promise<void> {
  const db = makeDatabaseBridge(invoke);
  const words = vocabulary();
  const host = document.createElement('div');
  document.body.style.margin = '0';
  document.body.append(host);
  const root = createRoot(host);
  try {
    for (const count of counts) {
      await emptyBenchLibrary(db);
      await fillBenchLibrary(db, count, words);
      const storage = benchSqlStorage(invoke);
      const repo = benchRepository(storage);
      // The pane's list before any search: the newest clips, as the window lists them.
      const listed = await repo.search.query('', { limit: 180 });
      root.render(createElement(Harness, { repo, clips: listed }));
      const field = await (async () => {
        for (let wait = 0; wait < 600; wait += 1) {
          const found = document.querySelector<HTMLInputElement>('.bench-search');
          if (found !== null && document.querySelector('.clip-card') !== null) return found;
          await frame();
        }
        throw new Error('the pane did not draw');
      })();
      const random = generator(11);
      const clipNumber = () => 1 + Math.floor(random() * count);
      // Unmeasured: the first searches read the index into the page cache.
      for (const word of [wordOf(words, clipNumber(), 0), wordOf(words, clipNumber(), 4)]) await keyToResults(field, word);
      await clear(field);

      searchTimes.length = 0;
      const keys: number[] = [];
      for (let typed = 0; typed < TYPED_CLIPS; typed += 1) {
        const n = clipNumber();
        const phrase = [wordOf(words, n, 0), wordOf(words, n, 4), wordOf(words, n, 8)].join(' ');
        for (let end = 1; end <= phrase.length; end += 1) {
          // A space adds no word: the text searched stays the same, and nothing new is drawn.
          if (phrase[end - 1] === ' ') continue;
          keys.push(await keyToResults(field, phrase.slice(0, end)));
        }
        await clear(field);
      }
      print(`grid keystroke: ${count.toLocaleString('en')} clips, each key until its results are drawn: ${figures(keys)}`);
      print(`grid keystroke: ${count.toLocaleString('en')} clips, of which the repository's search: ${figures(searchTimes).replace('keys', 'searches')}; the pane waits ${SEARCH_DEBOUNCE_MS} ms first`);

      const quick: number[] = [];
      for (let typed = 0; typed < QUICK_WORDS; typed += 1) {
        const word = wordOf(words, clipNumber(), typed % 11);
        for (let end = 1; end < word.length; end += 1) {
          press(field, word.slice(0, end));
          await sleep(QUICK_KEY_MS);
        }
        quick.push(await keyToResults(field, word));
        await clear(field);
      }
      print(`grid keystroke: ${count.toLocaleString('en')} clips, a word typed quickly, last key until drawn: ${figures(quick)}`);
      root.render(createElement('div'));
    }
  } finally {
    root.unmount();
    await emptyBenchLibrary(db);
  }
}

async function main(): Promise<void> {
  const { invoke } = (window as unknown as { __VONDO_SHELL__: { invoke: InvokeCommand } }).__VONDO_SHELL__;
  const print = (line: string) => void invoke('page_bench_print', { line });
  const counts = (new URLSearchParams(location.search).get('clips') ?? '10000,100000').split(',').map(Number);
  try {
    await runBench(invoke, counts, print);
  } catch (error) {
    print(`grid keystroke failed: ${error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)}`);
  }
  await invoke('page_bench_done', {});
}

void main();
