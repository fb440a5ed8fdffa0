// Where the strip's clips come from: the back end's native list for the `strip` surface (its page, its
// search, detail, prefetch and load-more) while it is on and has not failed, otherwise the library
// repository's list and search.
import { useCallback, useMemo } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { nativeLibrary, nativeLibraryEnabled } from '@vondo/core/native-library/window';
import { useLibraryClips, useLibraryLoaded } from '../library/useLibrary.ts';
import { useNativeLibraryList } from '../library/useNativeLibraryList.ts';
import type { SearchFunction } from './useStripSearch.ts';

export interface StripSource {
  readonly clips: readonly ClipItem[];
  readonly loaded: boolean;
  readonly native: boolean;
  readonly hasMore: boolean;
  readonly loadingMore: boolean;
  readonly loadMore: () => void;
  readonly search: SearchFunction;
  /** The clip with its full text, where the source lists clips without it. */
  readonly hydrate: ((clip: ClipItem) => Promise<ClipItem>) | undefined;
  /** Loads a card's text ahead of need (hover). */
  readonly prefetch: ((clip: ClipItem) => void) | undefined;
}

export function useStripSource(repositorySearch: SearchFunction): StripSource {
  const list = useNativeLibraryList('strip');
  const repositoryClips = useLibraryClips();
  const repositoryLoaded = useLibraryLoaded();
  const native = nativeLibraryEnabled('strip') && !list.failed;
  const { loadMore: loadNext } = list;

  const nativeSearch = useCallback<SearchFunction>((text, options) => nativeLibrary().search(text, options), []);
  const loadMore = useCallback(() => {
    loadNext().catch(() => undefined);
  }, [loadNext]);
  const hydrate = useCallback(async (clip: ClipItem) => (await nativeLibrary().detail(clip.id)) ?? clip, []);
  const prefetch = useCallback((clip: ClipItem) => {
    if (clip.body === undefined && clip.concealed !== true) void nativeLibrary().prefetch(clip.id);
  }, []);

  return useMemo(
    () =>
      native
        ? { clips: list.clips, loaded: list.loaded, native, hasMore: list.hasMore, loadingMore: list.loadingMore, loadMore, search: nativeSearch, hydrate, prefetch }
        : {
            clips: repositoryClips,
            loaded: repositoryLoaded,
            native,
            hasMore: false,
            loadingMore: false,
            loadMore,
            search: repositorySearch,
            hydrate: undefined,
            prefetch: undefined,
          },
    [native, list.clips, list.loaded, list.hasMore, list.loadingMore, loadMore, nativeSearch, hydrate, prefetch, repositoryClips, repositoryLoaded, repositorySearch],
  );
}
