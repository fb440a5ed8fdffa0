// The transport to the back end: the desktop shell's script interface, as the shell injects it into
// every page before the page's own scripts run, the plain calls over it, and the shapes of the command
// and event functions the rest of the front end is handed. Everything that reaches the back end sits
// above this module: `platform/native.ts` (typed calls that announce failures), `database/bridge.ts`
// (the database commands), the key and blob stores, the log. Nothing here announces failures or logs.

/**
 * One event as the shell delivers it to a listener. `sender` is the label of the window that emitted
 * it, as the shell knows it from the window the call came from (never from the page); null when the
 * back end sent it. Pages cannot emit the back end's events: the shell refuses them.
 */
export interface ShellEvent<T = unknown> {
  readonly event: string;
  readonly payload: T;
  readonly sender: string | null;
}

export interface InvokeOptions {
  /** Request headers that travel with a binary body (`vondo-blob-id`, `vondo-archive`, ...). */
  readonly headers?: Readonly<Record<string, string>>;
}

/** A command body: named arguments as one JSON object, or raw bytes. */
export type CommandArgs = Readonly<Record<string, unknown>> | ArrayBuffer | ArrayBufferView;

/**
 * The shell's command function as modules are handed it (the shell's own `invoke`, or a test's
 * stand-in): named arguments as one JSON object, or raw bytes with request headers. Resolves with the
 * reply (JSON, or an ArrayBuffer for a binary reply); rejects with the back end's error text (a string).
 */
export type InvokeCommand = (command: string, args?: CommandArgs, options?: InvokeOptions) => Promise<unknown>;

/** Sends an event to every window. */
export type EmitEvent = (event: string, payload: unknown) => Promise<unknown> | void;

/** Subscribes to an event; answers the function that stops listening (or a promise of it). */
export type ListenEvent = (
  event: string,
  handler: (message: { readonly event?: string; readonly payload: unknown }) => void,
) => Promise<() => void> | (() => void);

/**
 * `window.__VONDO_SHELL__`. `invoke` resolves with the JSON reply (or an ArrayBuffer for a raw reply)
 * and rejects with the back end's error text as a plain string; `listen` answers a function that
 * removes the handler; `emit` reaches every window, `emitTo` the window with that label.
 */
export interface ShellInterface {
  readonly label: string;
  invoke(command: string, args?: CommandArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (message: ShellEvent) => void): () => void;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  channel(handler: (bytes: ArrayBuffer) => void): ShellChannel;
}

/**
 * A byte channel the page hands to a command as a named argument; the back end then sends messages
 * down it, each delivered to the handler as one ArrayBuffer. `close` stops delivery.
 */
export interface ShellChannel {
  readonly id: number;
  close(): void;
}

declare global {
  interface Window {
    readonly __VONDO_SHELL__?: Partial<ShellInterface>;
  }
}

const OUTSIDE_SHELL = "Vondo's desktop shell is not available in this window.";

/** The injected object, whole or not; undefined in a plain browser and under node. */
export function shellBridge(): Partial<ShellInterface> | undefined {
  const bridge = (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
  return typeof bridge === 'object' && bridge !== null ? (bridge as Partial<ShellInterface>) : undefined;
}

/** Whether the shell's bridge object exists, even without a usable command function. */
export function hasShellBridge(): boolean {
  return shellBridge() !== undefined;
}

/** Whether the page runs inside the desktop shell: the shell's command function is available. */
export function isDesktopShell(): boolean {
  try {
    return typeof shellBridge()?.invoke === 'function';
  } catch {
    return false;
  }
}

/** The window label the shell gave this page, or undefined outside the shell. */
export function shellLabel(): string | undefined {
  const label = shellBridge()?.label;
  return typeof label === 'string' ? label : undefined;
}

/**
 * Calls a command by its snake_case name. Resolves with its reply; rejects with the back end's error
 * text. Outside the shell it rejects with an error, so callers test `isDesktopShell` first.
 */
export function invoke<T = unknown>(command: string, args: CommandArgs = {}, options?: InvokeOptions): Promise<T> {
  const bridge = shellBridge();
  if (typeof bridge?.invoke !== 'function') return Promise.reject(new Error(OUTSIDE_SHELL));
  return bridge.invoke(command, args, options) as Promise<T>;
}

/**
 * Subscribes to a back-end or window event. Answers the function that stops listening; fails outside
 * the shell, where no events exist.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (message: ShellEvent<T>) => void,
): Promise<() => void> {
  const bridge = shellBridge();
  if (typeof bridge?.listen !== 'function') throw new Error(OUTSIDE_SHELL);
  return bridge.listen(event, handler as (message: ShellEvent) => void);
}

/**
 * Sends an event to every window, this one included. Outside the shell nothing is sent. Rejects with
 * the shell's error text when this window may not emit the event (the back end's events, or a name its
 * permissions do not list).
 */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = shellBridge();
  if (typeof bridge?.emit === 'function') await bridge.emit(event, payload ?? null);
}

/** Sends an event to the window with that label only. Outside the shell nothing is sent. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const bridge = shellBridge();
  if (typeof bridge?.emitTo === 'function') await bridge.emitTo(label, event, payload ?? null);
}

/**
 * Opens a byte channel for a command's messages. Fails outside the shell, so callers test
 * `isDesktopShell` first.
 */
export function channel(handler: (bytes: ArrayBuffer) => void): ShellChannel {
  const bridge = shellBridge();
  if (typeof bridge?.channel !== 'function') throw new Error(OUTSIDE_SHELL);
  return bridge.channel(handler);
}
