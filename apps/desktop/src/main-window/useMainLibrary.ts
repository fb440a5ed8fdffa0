// Where the main window's clips come from: the back end's native list of the "main" surface (its first
// page of 100, more pages as the user scrolls) while it is on and has not failed, else the library
// repository's list. A query searches instead: through `mainSearchRoute` over the native list, through
// the repository otherwise, 80 ms after typing stops, a newer search dropping an older one's answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { nativeLibrary, nativeLibraryEnabled } from '@vondo/core/native-library/window';
import { mainSearchRoute } from '@vondo/core/search/main-route';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { useLibraryClips, useLibraryLoaded } from '../library/useLibrary.ts';
import { useNativeLibraryList } from '../library/useNativeLibraryList.ts';

export const MAIN_SEARCH_DEBOUNCE_MS = 80;
/** Clips a search shows; one more is asked to tell whether more matched. */
export const MAIN_SEARCH_ROWS = 180;

export type MainSearchSettings = Pick<SettingsDocument, 'aiEnrichmentEnabled' | 'aiEmbeddingsEnabled' | 'keywordOnlySearch'>;

/** The repository's search, handed in so that only a running search reaches the repository. */
export type RepositorySearch = (query: string, options: { readonly limit: number }) => Promise<readonly ClipItem[]>;

export interface MainLibrary {
  readonly clips: readonly ClipItem[];
  readonly loaded: boolean;
  /** The native list shows the library (its start has not failed). */
  readonly native: boolean;
  /** Clips in the whole library, when known. */
  readonly total: number | undefined;
  readonly hasMore: boolean;
  /** The list stopped at the most clips it holds (`SURFACE_CAPS`): older ones are searched for. */
  readonly capped: boolean;
  readonly loadMore: () => void;
  /** The query is not empty and its answer has not come yet. */
  readonly searching: boolean;
  /** The clips shown are a search's answer. */
  readonly searched: boolean;
  readonly searchFailed: boolean;
}

interface Answer {
  readonly text: string;
  readonly items: readonly ClipItem[];
  readonly failed: boolean;
}

/** Runs the query by the route of the window's list; an empty answer where the kinds asked exclude each other. */
export function runMainSearch(text: string, native: boolean, settings: MainSearchSettings, repoSearch: RepositorySearch): Promise<readonly ClipItem[]> {
  const limit = MAIN_SEARCH_ROWS + 1;
  if (!native) return repoSearch(text, { limit });
  const route = mainSearchRoute(text, { settings, now: new Date(), limit });
  if (route.route === 'empty') return Promise.resolve([]);
  if (route.route === 'repo') return repoSearch(text, { limit });
  return nativeLibrary().search(route.text, { ...route.query });
}

export function useMainLibrary(query: string, settings: MainSearchSettings, repoSearch: RepositorySearch): MainLibrary {
  const list = useNativeLibraryList('main');
  const repositoryClips = useLibraryClips();
  const repositoryLoaded = useLibraryLoaded();
  const native = nativeLibraryEnabled('main') && !list.failed;
  const trimmed = query.trim();
  const [answer, setAnswer] = useState<Answer | null>(null);
  const generation = useRef(0);
  const { aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch } = settings;

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    // An emptied query shows the list; an answer kept from before is never shown for another text.
    if (trimmed === '') return undefined;
    const timer = setTimeout(() => {
      runMainSearch(trimmed, native, { aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch }, repoSearch).then(
        (items) => {
          if (generation.current === mine) setAnswer({ text: trimmed, items, failed: false });
        },
        () => {
          if (generation.current === mine) setAnswer({ text: trimmed, items: [], failed: true });
        },
      );
    }, MAIN_SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [trimmed, native, aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch, repoSearch]);

  const { loadMore: loadNext } = list;
  const loadMore = useCallback(() => {
    if (native) loadNext().catch(() => undefined);
  }, [native, loadNext]);

  const current = answer !== null && answer.text === trimmed ? answer : null;
  if (trimmed !== '') {
    return {
      clips: current === null ? [] : current.items.slice(0, MAIN_SEARCH_ROWS),
      loaded: native ? list.loaded : repositoryLoaded,
      native,
      total: native ? list.totalCount : repositoryLoaded ? repositoryClips.length : undefined,
      hasMore: false,
      capped: false,
      loadMore,
      searching: current === null,
      searched: true,
      searchFailed: current?.failed === true,
    };
  }
  return {
    clips: native ? list.clips : repositoryClips,
    loaded: native ? list.loaded : repositoryLoaded,
    native,
    total: native ? list.totalCount : repositoryLoaded ? repositoryClips.length : undefined,
    hasMore: native && list.hasMore,
    capped: native && list.capped,
    loadMore,
    searching: false,
    searched: false,
    searchFailed: false,
  };
}
