// A window's shell for the transform model's front end: commands answered by a table of handlers and
// recorded, events delivered to whoever listens, a local storage of its own.
import type { TransformShell } from '../../src/ai/shell-access.ts';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell extends TransformShell {
  /** Every command called, in order, with its arguments. */
  readonly calls: { command: string; args: Record<string, unknown> }[];
  readonly stored: Map<string, string>;
  readonly dispatched: { event: string; detail: unknown }[];
  /** Sends an event to every listener of its name. */
  send(event: string, payload: unknown): void;
  listeners(event: string): number;
  count(command: string): number;
}

/** `handlers` answer commands (a throw or a rejected promise rejects); an unknown command answers null. */
export function fakeShell(handlers: Record<string, Handler> = {}, options: { inShell?: boolean; macos?: boolean } = {}): FakeShell {
  const calls: FakeShell['calls'] = [];
  const stored = new Map<string, string>();
  const dispatched: FakeShell['dispatched'] = [];
  const subscribers = new Map<string, Set<(message: { payload: unknown }) => void>>();
  let next = 0;
  return {
    calls,
    stored,
    dispatched,
    inShell: () => options.inShell ?? true,
    invoke: async (command, args) => {
      const named = (args ?? {}) as Record<string, unknown>;
      calls.push({ command, args: named });
      const handler = handlers[command];
      return handler === undefined ? null : handler(named);
    },
    listen: async (event, handler) => {
      const set = subscribers.get(event) ?? new Set();
      subscribers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    dispatch: (event, detail) => void dispatched.push({ event, detail }),
    isMacos: () => options.macos ?? false,
    newId: () => `request-${++next}`,
    send: (event, payload) => {
      for (const handler of [...(subscribers.get(event) ?? [])]) handler({ payload });
    },
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    count: (command) => calls.filter((call) => call.command === command).length,
  };
}
