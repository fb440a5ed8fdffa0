// One search run of the library pane: 180 clips per page and one more to tell whether more matched.
// Views that test the results themselves ask with a growing limit until enough pass.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { SearchPlan } from '@vondo/core/search/plan';

export const SEARCH_PAGE_ROWS = 180;

export interface GridSearchOptions {
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly limit: number;
  readonly plan?: SearchPlan;
}

export type GridSearch = (text: string, options: GridSearchOptions) => Promise<readonly ClipItem[]>;

export interface SearchPage {
  readonly items: readonly ClipItem[];
  readonly more: boolean;
}

export interface SearchRun {
  readonly text: string;
  readonly pages: number;
  readonly options: Omit<GridSearchOptions, 'limit'>;
  /** The view's own test, for views whose results must pass it. */
  readonly test?: (clip: ClipItem) => boolean;
}

/**
 * Runs a search for `pages` pages. With a test: ask, keep those that pass, and stop when enough
 * passed, fewer came back than asked, or the answer did not grow; else ask again with twice the limit.
 */
export async function searchPages(search: GridSearch, run: SearchRun): Promise<SearchPage> {
  const shown = SEARCH_PAGE_ROWS * run.pages;
  const want = shown + 1;
  const { test } = run;
  if (test === undefined) {
    const items = await search(run.text, { ...run.options, limit: want });
    return { items: items.slice(0, shown), more: items.length > shown };
  }
  let limit = want;
  let previous = -1;
  for (;;) {
    const items = await search(run.text, { ...run.options, limit });
    const passed = items.filter(test);
    if (passed.length >= want || items.length < limit || items.length <= previous) return { items: passed.slice(0, shown), more: passed.length > shown };
    previous = items.length;
    limit *= 2;
  }
}
