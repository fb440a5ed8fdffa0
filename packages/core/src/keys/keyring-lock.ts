// Waiting out a locked system keyring. The back end never asks for the keyring's password: while the
// keyring is locked it refuses every secret-store command with the text "keyring locked", and once it
// is unlocked again it opens the library database and announces `keyring://unlocked`. A window's start
// waits here for its keys instead of failing, so that capture is claimed (and the copies the back end
// held meanwhile become clips) as soon as the user unlocks the keyring.

import { BACK_END_EVENTS } from '../platform/events.ts';
import type { ListenEvent } from '../transport/shell.ts';

/** The back end's refusal of a secret-store command while the keyring is locked. */
export const KEYRING_LOCKED = 'keyring locked';

/** Whether the error, or an error it was caused by, is the back end's refusal of a locked keyring. */
export function isKeyringLocked(error: unknown): boolean {
  for (let cause = error, depth = 0; cause !== undefined && cause !== null && depth < 8; depth += 1) {
    if (cause === KEYRING_LOCKED) return true;
    if (!(cause instanceof Error)) return false;
    if (cause.message === KEYRING_LOCKED) return true;
    cause = cause.cause;
  }
  return false;
}

export interface KeyringWaitOptions {
  /** Loads the keys; rejects with the refusal while the keyring is locked. */
  readonly load: () => Promise<void>;
  /** The shell's events; without them only the timer wakes the wait. */
  readonly listen?: ListenEvent;
  /** Content-free steps: "keyring.locked" when the wait begins, "keyring.unlocked" when it ends. */
  readonly log: (event: string, fields?: Readonly<Record<string, unknown>>) => void;
  /** Milliseconds before the first try again when no announcement came; doubles up to `longestDelayMs`. */
  readonly firstDelayMs?: number;
  readonly longestDelayMs?: number;
}

const FIRST_DELAY_MS = 1000;
const LONGEST_DELAY_MS = 30_000;

/**
 * Loads the keys, waiting while the keyring is locked: logs "keyring.locked" once, then tries again
 * when the back end announces the unlock, or after a delay that backs off (the announcement may be
 * missed). Any other failure rejects at once. Logs "keyring.unlocked" when the keys load after a wait.
 */
export async function loadKeysWhenUnlocked(options: KeyringWaitOptions): Promise<void> {
  const { load, listen, log } = options;
  const longest = options.longestDelayMs ?? LONGEST_DELAY_MS;
  let delay = options.firstDelayMs ?? FIRST_DELAY_MS;
  let stopListening: (() => void) | undefined;
  let announced = false;
  let wake: (() => void) | undefined;
  let waited = false;
  let tries = 0;
  try {
    for (;;) {
      announced = false;
      tries += 1;
      try {
        await load();
        break;
      } catch (error) {
        if (!isKeyringLocked(error)) throw error;
      }
      if (!waited) {
        waited = true;
        log('keyring.locked', {});
        if (listen !== undefined) {
          try {
            stopListening = await listen(BACK_END_EVENTS.keyringUnlocked, () => {
              announced = true;
              wake?.();
            });
          } catch {
            // Without the announcement the timer still tries again.
          }
          // An unlock before the listener was in place is found by trying at once.
          continue;
        }
      }
      if (!announced) {
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, delay);
          wake = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        wake = undefined;
      }
      delay = Math.min(delay * 2, longest);
    }
  } finally {
    stopListening?.();
  }
  if (waited) log('keyring.unlocked', { tries });
}
