// A stand-in for the desktop shell's script interface, as the shell injects it: commands answered by a
// table the test fills (an unknown command answers null), every call recorded in order, and events
// delivered to the page's listeners. Installed once per test file, before the pages are imported; the
// table and the record are reset for each test.
import { vi } from 'vitest';

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  readonly calls: { command: string; args: Record<string, unknown> }[];
  /** Sets how a command answers: a value, or a function of the arguments (a throw rejects). */
  answer(command: string, answer: Answer | unknown): void;
  /** The commands called so far, in order. */
  commands(): string[];
  /** Delivers an event from the back end. */
  emit(event: string, payload?: unknown): void;
  /** The sender of a page channel handed to a command as an argument: each value goes as JSON bytes. */
  channel(argument: unknown): (value: unknown) => void;
  reset(): void;
}

export function installFakeShell(): FakeShell {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const answers = new Map<string, Answer>();
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown; sender: null }) => void>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const answer = answers.get(command);
    return answer === undefined ? null : answer(args);
  });
  const listen = (event: string, handler: (message: { event: string; payload: unknown; sender: null }) => void) => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  };
  const channels = new Map<string, (bytes: ArrayBuffer) => void>();
  let nextChannel = 1;
  const channel = (handler: (bytes: ArrayBuffer) => void) => {
    const id = `__CHANNEL__:${nextChannel++}`;
    channels.set(id, handler);
    return { id, toJSON: () => id, close: () => channels.delete(id) };
  };
  (globalThis as Record<string, unknown>).__VONDO_SHELL__ = { label: 'main', invoke, listen, channel, emit: async () => undefined, emitTo: async () => undefined };
  return {
    calls,
    answer(command, answer) {
      answers.set(command, typeof answer === 'function' ? (answer as Answer) : () => answer);
    },
    commands: () => calls.map((call) => call.command),
    emit(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload, sender: null });
    },
    channel(argument) {
      const handler = channels.get(String(JSON.parse(JSON.stringify(argument))));
      return (value) => handler?.(new TextEncoder().encode(JSON.stringify(value)).buffer as ArrayBuffer);
    },
    reset() {
      calls.length = 0;
      answers.clear();
    },
  };
}

/** A capability row as the back end reports it. */
export const capability = (status: 'available' | 'degraded' | 'unavailable', backend = 'probe', tested = true, detail = '') => ({
  available: status !== 'unavailable',
  status,
  tested,
  backend,
  detail,
});

/** A capability report: an X11 session with every row available, changed by `rows`. */
export function capabilityReport(sessionType: string, rows: Record<string, unknown> = {}, desktop: string | null = 'GNOME') {
  const keys = ['globalHotkey', 'activeAppDetection', 'clipboardMonitoring', 'syntheticPaste', 'portals', 'portalFileChooser', 'portalBackground', 'portalNotifications', 'portalGlobalShortcuts', 'cliFallback', 'tray'];
  return {
    platform: 'linux',
    sessionType,
    desktop,
    tier: sessionType,
    ...Object.fromEntries(keys.map((key) => [key, capability('available')])),
    guidance: [],
    ...rows,
  };
}
