// The one wrapper through which windows' features call the back end. A failure becomes an error
// that names the command and keeps the back end's own text as its cause, and the window hears of it
// through the DOM event `vondo:native-error`. Outside the desktop shell each call answers the
// caller's preview value, so every window also runs in a plain browser.
import { logDebug } from '../log/log.ts';
import { NATIVE_ERROR_EVENT } from './events.ts';
import { hasShellBridge, isDesktopShell, shellBridge } from '../transport/shell.ts';
import type { CommandArgs, ShellEvent, ShellInterface } from '../transport/shell.ts';

type CommandFunction = ShellInterface['invoke'];
type ListenFunction = ShellInterface['listen'];

/** A rejected native command: `cause` holds what the back end rejected the call with. */
export class NativeCommandError extends Error {
  override readonly name = 'NativeCommandError';
  constructor(
    readonly command: string,
    cause: unknown,
  ) {
    super(`Native command "${command}" failed. No changes were reported as successful.`, { cause });
  }
}

const BRIDGE_INIT_FAILED = 'Vondo could not initialize its native bridge. Restart the app and try again.';

// Shared by every call of the window, so concurrent first calls load the interface once; cleared when
// loading fails so that the next call tries again.
let commandFunction: Promise<CommandFunction | null> | null = null;
let listenFunction: Promise<ListenFunction | null> | null = null;
// Once the page has been seen inside the shell it stays there, even if the bridge goes missing.
let seenInsideShell = false;

function insideShell(): boolean {
  if (isDesktopShell()) seenInsideShell = true;
  return seenInsideShell || hasShellBridge();
}

function loadMember<K extends 'invoke' | 'listen'>(member: K): Promise<ShellInterface[K] | null> {
  return Promise.resolve().then(() => {
    const bridge = shellBridge();
    const fn = bridge?.[member];
    return typeof fn === 'function' ? (fn.bind(bridge) as ShellInterface[K]) : null;
  });
}

function loadCommandFunction(): Promise<CommandFunction | null> {
  commandFunction ??= loadMember('invoke').catch((cause: unknown) => {
    commandFunction = null;
    throw new Error(BRIDGE_INIT_FAILED, { cause });
  });
  return commandFunction;
}

function loadListenFunction(): Promise<ListenFunction | null> {
  listenFunction ??= loadMember('listen').catch((cause: unknown) => {
    listenFunction = null;
    throw new Error(BRIDGE_INIT_FAILED, { cause });
  });
  return listenFunction;
}

function announce(error: Error): Error {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new CustomEvent(NATIVE_ERROR_EVENT, { detail: error.message }));
  }
  return error;
}

/**
 * Calls a native command with named arguments. Inside the shell: its reply, or a rejection with a
 * `NativeCommandError` (announced with `vondo:native-error`). Outside: `preview`, logged as
 * `native.preview`.
 */
export async function callNative<T>(command: string, args: CommandArgs, preview: T): Promise<T> {
  const call = insideShell() ? await loadCommandFunction() : null;
  if (call === null) {
    if (insideShell()) {
      throw announce(
        new Error(`Native bridge unavailable while running "${command}". Restart Vondo and try again.`),
      );
    }
    logDebug('native.preview', { command, argKeys: argKeysOf(args) });
    return preview;
  }
  try {
    return (await call(command, args)) as T;
  } catch (rejection) {
    throw announce(new NativeCommandError(command, rejection));
  }
}

function argKeysOf(args: CommandArgs): string[] {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return [];
  return Object.keys(args);
}

/**
 * The text to show for a failure: the back end's own sentence when the error carries one as its
 * cause, else the error's message; a text is its own message; anything else gives "".
 */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (!(error instanceof Error)) return '';
  const cause: unknown = error.cause;
  if (typeof cause === 'string' && cause !== '') return cause;
  if (cause instanceof Error && cause.message !== '') return cause.message;
  return error.message;
}

/** The text of a failure; the name the library layers use for `errorMessage`. */
export const errorText = errorMessage;

/**
 * Hands each payload of a back-end event to `handler` while subscribed. Answers at once a function
 * that unsubscribes, also before the subscription is in place; outside the shell nothing happens.
 */
export function listenNative<T = unknown>(eventName: string, handler: (payload: T) => void): () => void {
  if (!insideShell()) return () => undefined;
  let stopped = false;
  let unlisten: (() => void) | null = null;
  loadListenFunction()
    .then((listenTo) => {
      if (listenTo === null || stopped) return;
      unlisten = listenTo(eventName, (message: ShellEvent) => handler(message.payload as T));
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
