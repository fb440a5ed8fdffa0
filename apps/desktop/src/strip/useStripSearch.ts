// The strip's search: the trimmed query debounced by 80 ms, the kind filter's record types and a limit
// of 81 (80 shown, the 81st only says that more matched). With an empty query under "All" no search
// runs and the clip source shows instead.
import { useEffect, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { ALL_FILTER, filterAccepts } from './kind-filters.ts';
import type { KindFilter } from './kind-filters.ts';

export const SEARCH_DEBOUNCE_MS = 80;
export const SEARCH_LIMIT = 81;
export const SHOWN_LIMIT = 80;

export type SearchFunction = (
  query: string,
  options: { readonly types?: readonly string[]; readonly limit: number },
) => Promise<readonly ClipItem[]>;

interface Completed {
  readonly query: string;
  readonly filter: string;
  readonly items: readonly ClipItem[];
}

export interface StripSearch {
  readonly items: readonly ClipItem[];
  /** 81 came back: more matched than are shown. */
  readonly more: boolean;
  readonly pending: boolean;
  readonly failed: boolean;
}

export function useStripSearch(
  source: readonly ClipItem[],
  query: string,
  filter: KindFilter,
  search: SearchFunction,
): StripSearch {
  const trimmed = query.trim();
  const key = `${filter.key}\u0000${trimmed}`;
  const idle = trimmed === '' && filter.key === ALL_FILTER.key;
  const [kept, setKept] = useState<Completed | null>(null);
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    if (idle) return undefined;
    const timer = setTimeout(() => {
      search(trimmed, { ...(filter.types.length > 0 ? { types: filter.types } : {}), limit: SEARCH_LIMIT })
        .then((items) => {
          if (generation.current === mine) setKept({ query: trimmed, filter: filter.key, items });
        })
        .catch(() => {
          if (generation.current === mine) setFailedFor(key);
        });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // A new `source` is a change of the library: the shown search runs again, so that its results
    // follow edits and pins as the list does.
  }, [idle, key, trimmed, filter, search, source]);

  const current = kept !== null && kept.query === trimmed && kept.filter === filter.key;
  const failed = failedFor === key;
  // The last result stays shown while the next search runs; it is dropped when the query is emptied
  // under "All", and when a search with an empty query starts under another filter.
  const shown = idle || (trimmed === '' && !current) ? null : kept;
  const pending = trimmed !== '' && !current && !failed;
  const base = shown ? shown.items : source;
  const items = base.filter((item) => filterAccepts(filter, item.kind)).slice(0, SHOWN_LIMIT);
  return { items, more: shown !== null && shown.items.length >= SEARCH_LIMIT, pending, failed };
}
