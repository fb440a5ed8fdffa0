// The pane's search: the trimmed query 80 ms after typing stops, run in pages for the current view; a
// run overtaken by a newer one is dropped, and the page count returns to 1 with a new text or view.
// A change of the library runs the shown search again, so that its results follow edits and pins as
// the grid's list does; the results stay on screen until the new answer comes.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { SearchPlan } from '@vondo/core/search/plan';
import { filtersSearchResults, inView, viewKey, viewSearchOptions } from './library-view.ts';
import type { LibraryView } from './library-view.ts';
import { searchPages } from './search-pages.ts';
import type { GridSearch } from './search-pages.ts';

export const SEARCH_DEBOUNCE_MS = 80;
/** Library changes that come together run the search again once. */
export const CHANGE_RERUN_MS = 60;

/** Calls the listener on every change of the library; answers a function that stops listening. */
export type LibraryChanges = (listener: () => void) => () => void;

export interface GridSearchState {
  /** The debounced text the results belong to. */
  readonly text: string;
  /** Null while the debounced text is empty: the view shows its own clips. */
  readonly results: readonly ClipItem[] | null;
  readonly more: boolean;
  readonly failed: boolean;
  /** The query is not empty and its first page has not come, or the debounced text lags behind. */
  readonly searching: boolean;
  readonly loadingMore: boolean;
  readonly loadNextPage: () => void;
}

interface Answer {
  readonly run: string;
  readonly pages: number;
  readonly items: readonly ClipItem[];
  readonly more: boolean;
  readonly failed: boolean;
}

export function useGridSearch(query: string, view: LibraryView, search: GridSearch, plan: SearchPlan | undefined, changes?: LibraryChanges): GridSearchState {
  const trimmed = query.trim();
  const [revision, setRevision] = useState(0);
  useEffect(() => {
    if (changes === undefined) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = changes(() => {
      timer ??= setTimeout(() => {
        timer = undefined;
        setRevision((seen) => seen + 1);
      }, CHANGE_RERUN_MS);
    });
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      stop();
    };
  }, [changes]);
  const [debounced, setDebounced] = useState(trimmed);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(trimmed), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [trimmed]);

  const run = `${viewKey(view)}\n${debounced}`;
  const [asked, setAsked] = useState({ run, pages: 1 });
  const pages = asked.run === run ? asked.pages : 1;
  const [answer, setAnswer] = useState<Answer | null>(null);
  const latest = useRef<Answer | null>(null);
  const keep = useCallback((next: Answer) => {
    latest.current = next;
    setAnswer(next);
  }, []);
  const generation = useRef(0);
  const current = useRef({ view, plan, trimmed });
  useEffect(() => {
    current.current = { view, plan, trimmed };
  }, [view, plan, trimmed]);
  // A plan from the language model for the text that runs asks again with it.
  const modelPlan = plan !== undefined && plan.source === 'local-model' && trimmed === debounced ? plan : null;

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    if (debounced === '') return;
    const { view: shown, plan: given, trimmed: typed } = current.current;
    const now = Date.now();
    const test = filtersSearchResults(shown) ? (clip: ClipItem) => inView(shown, clip, now) : undefined;
    const options = { ...viewSearchOptions(shown), ...(given !== undefined && typed === debounced ? { plan: given } : {}) };
    searchPages(search, { text: debounced, pages, options, ...(test === undefined ? {} : { test }) }).then(
      (page) => {
        if (generation.current === mine) keep({ run, pages, items: page.items, more: page.more, failed: false });
      },
      () => {
        if (generation.current !== mine) return;
        // A further page that fails leaves the list as it was; scrolling asks again.
        const before = latest.current;
        if (before !== null && before.run === run && !before.failed && pages > 1) setAsked({ run, pages: before.pages });
        else keep({ run, pages, items: [], more: false, failed: true });
      },
    );
    // `revision` runs the search again after a library change.
  }, [debounced, run, pages, search, modelPlan, keep, revision]);

  const mine = answer !== null && answer.run === run ? answer : null;
  const loadingFirst = debounced !== '' && mine === null;
  const loadingMore = mine !== null && mine.pages < pages;
  const loadNextPage = useCallback(() => {
    if (mine === null || !mine.more || mine.pages < pages) return;
    setAsked({ run, pages: pages + 1 });
  }, [mine, pages, run]);

  return {
    text: debounced,
    results: debounced === '' ? null : (mine?.items ?? []),
    more: mine?.more === true,
    failed: mine?.failed === true,
    searching: trimmed !== '' && (trimmed !== debounced || loadingFirst),
    loadingMore,
    loadNextPage,
  };
}
