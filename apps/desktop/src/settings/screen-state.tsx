// State that lives as long as the settings screen rather than one page: an operation started on one
// tab keeps running while another tab is shown, and its result is there when the user comes back.
// Writes that arrive after the screen has closed are dropped.
import { createContext, useCallback, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';

class ScreenState {
  readonly #values = new Map<string, unknown>();
  readonly #listeners = new Set<() => void>();
  #open = true;

  has(key: string): boolean {
    return this.#values.has(key);
  }

  get(key: string): unknown {
    return this.#values.get(key);
  }

  set(key: string, value: unknown): void {
    if (!this.#open || Object.is(this.#values.get(key), value)) return;
    this.#values.set(key, value);
    for (const listener of [...this.#listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  close(): void {
    this.#open = false;
    this.#listeners.clear();
  }
}

const ScreenStateContext = createContext<ScreenState | null>(null);

/** Holds the screen's state for everything drawn inside it; made anew each time the screen opens. */
export function SettingsScreenState({ children }: { children?: ReactNode }) {
  const [state] = useState(() => new ScreenState());
  useEffect(() => () => state.close(), [state]);
  return <ScreenStateContext.Provider value={state}>{children}</ScreenStateContext.Provider>;
}

/**
 * Like `useState`, but kept by the settings screen under `key`, so it survives a change of tab. The
 * setter may be called after the page has gone (an operation finishing meanwhile).
 */
export function useScreenState<T>(key: string, initial: T): [T, (next: T | ((previous: T) => T)) => void] {
  const state = useContext(ScreenStateContext);
  if (state === null) throw new Error('useScreenState must be used within SettingsScreenState');
  const read = useCallback(() => (state.has(key) ? (state.get(key) as T) : initial), [state, key, initial]);
  const value = useSyncExternalStore(state.subscribe, read);
  const set = useCallback(
    (next: T | ((previous: T) => T)) => {
      const previous = state.has(key) ? (state.get(key) as T) : initial;
      state.set(key, typeof next === 'function' ? (next as (previous: T) => T)(previous) : next);
    },
    [state, key, initial],
  );
  return [value, set];
}
