// The view hook over a surface's native list: starts the list (or sets its query) inside the desktop
// shell, again whenever the surface or the query changes, and re-renders on every change of the list.
import { useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { queryKeyOf } from '@vondo/core/native-library/library-list';
import type { LibraryCounts, LibraryQuery, LibrarySurface } from '@vondo/core/native-library/types';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { isDesktopShell } from '@vondo/core/transport/shell';

export interface NativeLibraryListView {
  readonly clips: readonly ClipItem[];
  readonly failed: boolean;
  /** Loaded, and for the query asked for. */
  readonly loaded: boolean;
  readonly hasMore: boolean;
  readonly loadingMore: boolean;
  /** More clips exist than the surface holds: the list stopped at its cap. */
  readonly capped: boolean;
  readonly counts: LibraryCounts | undefined;
  readonly totalCount: number | undefined;
  readonly collectionCounts: Readonly<Record<string, number>>;
  /** Appends the next page; its failure reaches the caller. */
  readonly loadMore: () => Promise<void>;
}

export function useNativeLibraryList(surface: LibrarySurface, query?: LibraryQuery): NativeLibraryListView {
  const list = nativeLibrary().list(surface);
  const key = query === undefined ? undefined : queryKeyOf(query);
  // The query is read through its key, so a new object with the same fields does not start again.
  const asked = useMemo(() => query, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!isDesktopShell()) return;
    // A failed start shows as the list's failed flag; the window then reads the repository's list.
    (asked === undefined ? list.start() : list.setQuery(asked)).catch(() => undefined);
  }, [list, asked]);

  const subscribe = useCallback((listener: () => void) => list.subscribe(listener), [list]);
  useSyncExternalStore(subscribe, () => list.version);
  const loadMore = useCallback(() => list.loadMore(), [list]);
  return {
    clips: list.snapshot,
    failed: list.failed,
    loaded: list.loaded && (key === undefined || list.queryKey === key),
    hasMore: list.hasMore,
    loadingMore: list.loadingMore,
    capped: list.capped,
    counts: list.counts,
    totalCount: list.totalCount,
    collectionCounts: list.collectionCounts,
    loadMore,
  };
}
