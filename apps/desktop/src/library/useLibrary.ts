// The view hooks over the library repository: each subscribes a view to one of the repository's
// snapshots and re-renders it when that snapshot is replaced.
import { useEffect, useRef, useSyncExternalStore } from 'react';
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
  return useSyncExternalStore(repo.subscribe, repo.getSnapshot);
}

export function useLibraryLoaded() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeLoaded, repo.getLoaded);
}

/** The sync status. */
export function useLibraryStatus() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeStatus, repo.getStatus);
}

/** Devices of the older pairing kind, which cannot sync with this version. */
export function useLegacyDevices() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeLegacyDevices, repo.getLegacyDevices);
}

/** The semantic index status; the first mount asks for a fresh one. */
export function useSemanticIndex() {
  const repo = useClipRepo();
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    repo.refreshSemanticIndex().catch(() => undefined);
  }, [repo]);
  return useSyncExternalStore(repo.subscribeSemanticIndex, repo.getSemanticIndex);
}

export function useAiJobs() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeAiJobs, repo.getAiJobs);
}

export function useDevices() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeDevices, repo.getDevices);
}

export function useCollections() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeCollections, repo.getCollections);
}

/** The paste stack's items. */
export function useStackClips() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeStack, repo.getStackSnapshot);
}

/** The paste stack's clip ids. */
export function useStackIds() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeStack, repo.getStackIdsSnapshot);
}

export function useTrash() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeTrash, repo.getTrashSnapshot);
}

export function useSettings() {
  const repo = useClipRepo();
  return useSyncExternalStore(repo.subscribeSettings, repo.getSettingsSnapshot);
}
