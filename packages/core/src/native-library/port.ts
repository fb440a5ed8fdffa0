// What the native library needs of the window: the back end's commands, the change event, the
// surface switches, a log, timers and a clock. `shellPort` is the real one; tests pass a fake.

import { logEvent } from '../log/log.ts';
import type { LogLevel } from '../log/log.ts';
import type { LogFields } from '../log/redact.ts';
import { invoke, isDesktopShell, listen } from '../transport/shell.ts';

export const LIBRARY_CHANGE_EVENT = 'vondo://library-change';

/** The local storage key of a surface's switch; the value "0" turns its native list off. */
export const NATIVE_SWITCH_PREFIX = 'vondo.nativeLibraryV2.';

export interface NativeLibraryPort {
  /** Calls a back-end command; a failure rejects with the back end's error text. */
  call<T>(command: string, args?: Readonly<Record<string, unknown>>): Promise<T>;
  /** Subscribes to `vondo://library-change`; answers the function that stops listening. */
  listenChanges(handler: (payload: unknown) => void): Promise<() => void>;
  inShell(): boolean;
  /** The stored switch of a surface, or null. */
  switchValue(surface: string): string | null;
  log(level: LogLevel, event: string, fields?: LogFields, error?: unknown): void;
  sleep(ms: number): Promise<void>;
  now(): number;
}

function storedSwitch(surface: string): string | null {
  try {
    return globalThis.localStorage?.getItem(NATIVE_SWITCH_PREFIX + surface) ?? null;
  } catch {
    return null;
  }
}

export const shellPort: NativeLibraryPort = {
  call: (command, args = {}) => invoke(command, args),
  listenChanges: (handler) => listen(LIBRARY_CHANGE_EVENT, (message) => handler(message.payload)),
  inShell: isDesktopShell,
  switchValue: storedSwitch,
  log: logEvent,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};
