// What the transform model's front end needs of its window: the shell's direct command call and event
// subscription (failures are handled here, so no `vondo:native-error` is raised), the page's local
// storage and window events, the platform, and fresh request ids. Tests hand in their own.

import { invoke, isDesktopShell, listen } from '../transport/shell.ts';
import type { InvokeCommand, ListenEvent } from '../transport/shell.ts';

export interface TransformShell {
  /** Whether the shell's command function is present; asked at every call. */
  inShell(): boolean;
  readonly invoke: InvokeCommand;
  readonly listen: ListenEvent;
  /** The page's local storage, or null where there is none. */
  readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  /** Dispatches a DOM event on the window. */
  dispatch(event: string, detail: unknown): void;
  /** Whether the page presents itself as macOS. */
  isMacos(): boolean;
  /** A fresh request id (a random UUID). */
  newId(): string;
}

function pageStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The `platform` URL parameter when present, else a user agent that mentions "mac"; false without a window. */
function pageIsMacos(): boolean {
  if (typeof window === 'undefined') return false;
  const param = new URLSearchParams(window.location.search).get('platform');
  if (param !== null) return param === 'macos';
  return typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes('mac');
}

/** The window's own shell. */
export function windowTransformShell(): TransformShell {
  return {
    inShell: isDesktopShell,
    invoke: (command, args, options) => invoke(command, args, options),
    listen: (event, handler) => listen(event, handler),
    storage: pageStorage(),
    dispatch: (event, detail) => {
      if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(event, { detail }));
    },
    isMacos: pageIsMacos,
    newId: () => crypto.randomUUID(),
  };
}

/** A rejection as an error: the back end rejects with its text, other callers with errors. */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' ? reason : String(reason));
}
