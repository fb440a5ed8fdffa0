// A desktop shell for tests of what follows the window's presence: it answers `window_presented` with
// false and hands the test the `vondo://presented` event to play.
import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeAll, expect, vi } from 'vitest';
import { startPresenceTracking } from '../../src/shell/presence.ts';

let presentedHandler: ((message: { payload: unknown }) => void) | undefined;

/** Installs the shell for a window of `label`. */
export function installPresenceShell(label: string): void {
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
    label,
    invoke: (command: string) => Promise.resolve(command === 'window_presented' ? false : null),
    listen: (event: string, handler: (message: { payload: unknown }) => void) => {
      if (event === 'vondo://presented') presentedHandler = handler;
      return Promise.resolve(() => undefined);
    },
    emit: () => Promise.resolve(),
    emitTo: () => Promise.resolve(),
  };
}

/** Whether the page listens for the presence event yet. */
export const presenceFollowed = (): boolean => presentedHandler !== undefined;

/** The shell says the window is (or is no longer) on screen. */
export const setPresented = (value: boolean) => act(() => presentedHandler?.({ payload: value }));

/**
 * The setup of a suite whose components follow the presence of a window of `label`: the shell, the
 * tracking started once before the cases, and after each case its render and fake timers undone.
 */
export function followPresence(label: string): void {
  installPresenceShell(label);
  beforeAll(async () => {
    startPresenceTracking();
    await vi.waitFor(() => expect(presenceFollowed()).toBe(true));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}
