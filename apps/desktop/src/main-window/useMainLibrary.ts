// Where the main window's clips come from: the back end's native list of the "main" surface (its first
// page of 100, more pages as the user scrolls, narrowed to the view's kinds, pins or collection) while
// it is on and has not failed, else the library repository's list. A query is searched by the library
// pane through `runMainSearch`: `mainSearchRoute` over the native list, the repository otherwise.
import { useCallback } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { LibraryQuery } from '@vondo/core/native-library/types';
import { nativeLibrary, nativeLibraryEnabled } from '@vondo/core/native-library/window';
import { mainSearchRoute } from '@vondo/core/search/main-route';
import type { SearchPlan } from '@vondo/core/search/plan';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { useLibraryClips, useLibraryLoaded } from '../library/useLibrary.ts';
import { useNativeLibraryList } from '../library/useNativeLibraryList.ts';

export type MainSearchSettings = Pick<SettingsDocument, 'aiEnrichmentEnabled' | 'aiEmbeddingsEnabled' | 'keywordOnlySearch'>;

export interface MainSearchOptions {
  readonly limit: number;
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly plan?: SearchPlan;
}

/** The repository's search, handed in so that only a running search reaches the repository. */
export type RepositorySearch = (query: string, options: MainSearchOptions) => Promise<readonly ClipItem[]>;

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
  readonly loadingMore: boolean;
  readonly loadMore: () => void;
}

/** Runs the query by the route of the window's list; an empty answer where the kinds asked exclude each other. */
export function runMainSearch(text: string, options: MainSearchOptions, native: boolean, settings: MainSearchSettings, repoSearch: RepositorySearch): Promise<readonly ClipItem[]> {
  if (!native) return repoSearch(text, options);
  const route = mainSearchRoute(text, { ...options, settings, now: new Date() });
  if (route.route === 'empty') return Promise.resolve([]);
  if (route.route === 'repo') return repoSearch(text, options);
  return nativeLibrary().search(route.text, { ...route.query });
}

export function useMainLibrary(listQuery?: LibraryQuery): MainLibrary {
  const list = useNativeLibraryList('main', listQuery);
  const repositoryClips = useLibraryClips();
  const repositoryLoaded = useLibraryLoaded();
  const native = nativeLibraryEnabled('main') && !list.failed;
  const { loadMore: loadNext } = list;
  // A failed page leaves the list as it was; scrolling asks again.
  const loadMore = useCallback(() => {
    if (native) loadNext().catch(() => undefined);
  }, [native, loadNext]);
  return {
    clips: native ? list.clips : repositoryClips,
    loaded: native ? list.loaded : repositoryLoaded,
    native,
    total: native ? list.totalCount : repositoryLoaded ? repositoryClips.length : undefined,
    hasMore: native && list.hasMore,
    capped: native && list.capped,
    loadingMore: native && list.loadingMore,
    loadMore,
  };
}
