// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { DORMANT_AFTER_MS, RELEASE_AFTER_MS, useHiddenDormancy } from '../../src/main-window/dormancy.ts';
import { startPresenceTracking } from '../../src/shell/presence.ts';

// The shell tells the page whether its window is on screen; the test plays that part.
let presentedHandler: ((message: { payload: unknown }) => void) | undefined;
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'main',
  invoke: (command: string) => Promise.resolve(command === 'window_presented' ? false : null),
  listen: (event: string, handler: (message: { payload: unknown }) => void) => {
    if (event === 'vondo://presented') presentedHandler = handler;
    return Promise.resolve(() => undefined);
  },
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
};

const setPresented = (value: boolean) => act(() => presentedHandler?.({ payload: value }));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function Library({ onMount }: { onMount: () => void }) {
  useEffect(onMount, [onMount]);
  return <p>library</p>;
}

function Window({ release, onMount }: { release: () => void; onMount: () => void }) {
  const dormant = useHiddenDormancy(release);
  return dormant ? null : <Library onMount={onMount} />;
}

beforeAll(async () => {
  startPresenceTracking();
  await vi.waitFor(() => expect(presentedHandler).toBeDefined());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('hidden dormancy', () => {
  it('keeps a window created hidden from drawing the library and releases memory a second after start', async () => {
    vi.useFakeTimers();
    const release = vi.fn();
    const onMount = vi.fn();
    render(<Window release={release} onMount={onMount} />);
    expect(screen.queryByText('library')).toBeNull();
    await advance(RELEASE_AFTER_MS - 1);
    expect(release).not.toHaveBeenCalled();
    await advance(1);
    expect(release).toHaveBeenCalledTimes(1);
    await setPresented(true);
    expect(screen.getByText('library')).toBeTruthy();
  });

  it('keeps the library through a short hide and drops it after 30 s hidden, drawing it again when shown', async () => {
    vi.useFakeTimers();
    await setPresented(true);
    const release = vi.fn();
    const onMount = vi.fn();
    render(<Window release={release} onMount={onMount} />);
    expect(onMount).toHaveBeenCalledTimes(1);

    await setPresented(false);
    await advance(DORMANT_AFTER_MS - 1_000);
    await setPresented(true);
    await advance(DORMANT_AFTER_MS);
    expect(onMount).toHaveBeenCalledTimes(1);
    expect(release).not.toHaveBeenCalled();

    await setPresented(false);
    await advance(DORMANT_AFTER_MS);
    expect(screen.queryByText('library')).toBeNull();
    await advance(RELEASE_AFTER_MS);
    expect(release).toHaveBeenCalledTimes(1);
    await setPresented(true);
    expect(screen.getByText('library')).toBeTruthy();
    expect(onMount).toHaveBeenCalledTimes(2);
  });

  it('stops a pending release when the window is shown within the second', async () => {
    vi.useFakeTimers();
    await setPresented(true);
    const release = vi.fn();
    render(<Window release={release} onMount={() => undefined} />);
    await setPresented(false);
    await advance(DORMANT_AFTER_MS + RELEASE_AFTER_MS / 2);
    await setPresented(true);
    await advance(RELEASE_AFTER_MS);
    expect(release).not.toHaveBeenCalled();
  });
});
