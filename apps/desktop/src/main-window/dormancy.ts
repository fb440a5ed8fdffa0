// Memory release while the main window is hidden: the window turns dormant when it is not on screen at
// start, or 30 s after it stops being on screen, and wakes at once when shown. A second after turning
// dormant the page drops its picture caches and asks the web process to give memory back.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { logCapture, logWarn } from '@vondo/core/log/log';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { clipRepo } from '../library/clip-repo.ts';
import { isPresented, onPresenceChange } from '../shell/presence.ts';

export const DORMANT_AFTER_MS = 30_000;
export const RELEASE_AFTER_MS = 1_000;

/** Drops the library's decoded pictures and, in the desktop shell, the web process's caches. */
export async function releaseWebviewMemory(): Promise<void> {
  clipRepo().pictures.releaseImageCaches();
  if (!isDesktopShell()) return;
  try {
    await invoke('purge_webview_memory');
  } catch (error) {
    logWarn('main.purge.failed', {}, error); // the memory stays in use; nothing else depends on it
  }
}

/** Whether the window is dormant now; `release` runs a second into each dormant spell. */
export function useHiddenDormancy(release: () => Promise<void> | void = releaseWebviewMemory): boolean {
  const presented = useSyncExternalStore(onPresenceChange, isPresented);
  // Set while hidden at start or hidden for 30 s; any showing clears it.
  const [asleep, setAsleep] = useState(() => !isPresented());
  if (presented && asleep) setAsleep(false);

  useEffect(() => {
    if (presented) return undefined;
    const timer = setTimeout(() => setAsleep(true), DORMANT_AFTER_MS);
    return () => clearTimeout(timer);
  }, [presented]);

  const dormant = asleep && !presented;
  useEffect(() => {
    logCapture(dormant ? 'main.dormancy.start' : 'main.dormancy.end');
    if (!dormant) return undefined;
    const timer = setTimeout(() => {
      void Promise.resolve()
        .then(release)
        .catch(() => undefined);
    }, RELEASE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [dormant, release]);

  return dormant;
}
