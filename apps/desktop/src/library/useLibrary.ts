// The view hooks over the library repository: each subscribes a view to one of the snapshots of the
// repository's services and members, and re-renders it when that snapshot is replaced. The services'
// subscribe and read functions are bound; the members' are called on their member.
import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';
import { errorCategory, errorCategoryText } from '@vondo/core/log/categories';
import { logEvent } from '@vondo/core/log/log';
import { NATIVE_ERROR_EVENT } from '@vondo/core/platform/events';
import { useClipRepo } from './LibraryContext.tsx';

/** The list items; the first mount of each view starts the library. */
export function useLibraryClips() {
  const repo = useClipRepo();
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    repo.start().catch((error: unknown) => {
      logEvent('error', 'library.open.failed', {}, error);
      window.dispatchEvent(new CustomEvent(NATIVE_ERROR_EVENT, { detail: errorCategoryText(errorCategory(error)) }));
    });
  }, [repo]);
  return useSyncExternalStore(repo.lists.subscribe, repo.lists.getSnapshot);
}

export function useLibraryLoaded() {
  const { lists } = useClipRepo();
  return useSyncExternalStore(lists.subscribeLoaded, lists.getLoaded);
}

/** The sync status. */
export function useLibraryStatus() {
  const { sync } = useClipRepo();
  const subscribe = useCallback((listener: () => void) => sync.subscribeStatus(listener), [sync]);
  const read = useCallback(() => sync.getStatus(), [sync]);
  return useSyncExternalStore(subscribe, read);
}

/** Devices of the older pairing kind, which cannot sync with this version. */
export function useLegacyDevices() {
  const { sync } = useClipRepo();
  const subscribe = useCallback((listener: () => void) => sync.subscribeLegacyDevices(listener), [sync]);
  const read = useCallback(() => sync.getLegacyDevices(), [sync]);
  return useSyncExternalStore(subscribe, read);
}

/** The meaning index's state; a fresh status is asked for once, the first time `ask` is true. */
export function useSemanticIndex(ask = true) {
  const { semanticIndex } = useClipRepo();
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current || !ask) return;
    asked.current = true;
    semanticIndex.refresh().catch(() => undefined);
  }, [semanticIndex, ask]);
  const subscribe = useCallback((listener: () => void) => semanticIndex.subscribe(listener), [semanticIndex]);
  const read = useCallback(() => semanticIndex.getSnapshot(), [semanticIndex]);
  return useSyncExternalStore(subscribe, read);
}

export function useAiJobs() {
  const { aiJobs } = useClipRepo();
  const subscribe = useCallback((listener: () => void) => aiJobs.subscribe(listener), [aiJobs]);
  const read = useCallback(() => aiJobs.getSnapshot(), [aiJobs]);
  return useSyncExternalStore(subscribe, read);
}

export function useDevices() {
  const { devices } = useClipRepo();
  return useSyncExternalStore(devices.snapshot.subscribe, devices.snapshot.get);
}

export function useCollections() {
  const { lists } = useClipRepo();
  return useSyncExternalStore(lists.subscribeCollections, lists.getCollections);
}

/** The paste stack's items. */
export function useStackClips() {
  const { stack } = useClipRepo();
  return useSyncExternalStore(stack.subscribe, stack.getSnapshot);
}

/** The paste stack's clip ids. */
export function useStackIds() {
  const { stack } = useClipRepo();
  return useSyncExternalStore(stack.subscribe, stack.getIdsSnapshot);
}

export function useTrash() {
  const { lists } = useClipRepo();
  return useSyncExternalStore(lists.subscribeTrash, lists.getTrashSnapshot);
}

/** Whether older trashed clips remain to be read, and whether they are being read. */
export function useTrashPaging() {
  const { lists } = useClipRepo();
  return useSyncExternalStore(lists.subscribeTrashPaging, lists.getTrashPaging);
}

export function useSettings() {
  const { settings } = useClipRepo();
  return useSyncExternalStore(settings.subscribe, settings.snapshot);
}

/** Whether the window has read the stored settings yet (before then `useSettings` answers the defaults). */
export function useSettingsLoaded() {
  const { settings } = useClipRepo();
  return useSyncExternalStore(settings.subscribe, settings.loaded);
}
