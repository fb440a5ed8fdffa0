// Whether the window is wide enough for the search field in the title bar (more than 760 px).
import { useSyncExternalStore } from 'react';

export const WIDE_WINDOW_MIN = 761;
const QUERY = `(min-width: ${WIDE_WINDOW_MIN}px)`;
const hasMedia = () => typeof window.matchMedia === 'function';

function subscribe(listener: () => void): () => void {
  if (!hasMedia()) {
    window.addEventListener('resize', listener);
    return () => window.removeEventListener('resize', listener);
  }
  const query = window.matchMedia(QUERY);
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

const read = () => (hasMedia() ? window.matchMedia(QUERY).matches : window.innerWidth >= WIDE_WINDOW_MIN);

export function useWideWindow(): boolean {
  return useSyncExternalStore(subscribe, read);
}
