// Whether this window is really on screen. A window exists before it is shown, so a page starts
// unpresented; the back end tells it with `vondo://presented` when that changes, and the page asks
// `window_presented` when it suspects it has been shown. While unpresented, the stylesheet cuts
// transitions so that a window shown for the first time is already settled.
import { logWarn } from '@vondo/core/log/log';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { invoke, isDesktopShell, listen } from '@vondo/core/transport/shell';

let presented = true;
let started = false;
let eventsSeen = 0;
let queryInFlight = false;
const listeners = new Set<(presented: boolean) => void>();

export function isPresented(): boolean {
  return presented;
}

/** Calls `listener` with each new value of the flag; answers the function that unsubscribes. */
export function onPresenceChange(listener: (presented: boolean) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function setPresented(value: boolean): void {
  if (value === presented) return;
  presented = value;
  document.documentElement.dataset.presented = String(value);
  for (const listener of Array.from(listeners)) listener(value);
}

async function query(): Promise<void> {
  if (presented || queryInFlight) return;
  queryInFlight = true;
  const seenBefore = eventsSeen;
  try {
    const answer = await invoke<boolean>('window_presented');
    // An event that arrived meanwhile is newer than this answer.
    if (answer === true && eventsSeen === seenBefore) setPresented(true);
  } catch {
    // The next focus, pointer or key event asks again.
  } finally {
    queryInFlight = false;
  }
}

const askAgain = () => void query();

/** Starts tracking once per page, inside the desktop shell only. */
export function startPresenceTracking(): void {
  if (started || !isDesktopShell()) return;
  started = true;
  setPresented(false);
  listen<unknown>(BACK_END_EVENTS.presented, ({ payload }) => {
    eventsSeen += 1;
    setPresented(payload === true);
  }).then(askAgain, (error: unknown) => {
    logWarn('presence.listen.failed', {}, error);
    setPresented(true);
  });
  askAgain();
  const passiveCapture = { capture: true, passive: true } as const;
  for (const type of ['focus', 'pointermove', 'pointerdown', 'keydown']) {
    window.addEventListener(type, askAgain, passiveCapture);
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') askAgain();
  });
}
