// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useMinuteTick } from '../../src/cards/services.ts';
import { startPresenceTracking } from '../../src/shell/presence.ts';

// The shell tells the page whether its window is on screen; the test plays that part.
let presentedHandler: ((message: { payload: unknown }) => void) | undefined;
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'strip',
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

const seen: number[] = [];
function Card() {
  seen.push(useMinuteTick());
  return null;
}

beforeAll(async () => {
  startPresenceTracking();
  await vi.waitFor(() => expect(presentedHandler).toBeDefined());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the minute ticker', () => {
  it('wakes the cards at each full minute while the window is on screen, never while it is hidden, and at once when shown', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:30.000Z'));
    render(<Card />);
    const times = () => [...new Set(seen)].map((ms) => new Date(ms).toISOString().slice(11, 19));
    expect(times().at(-1)).toBe('00:00:30');
    seen.length = 0;

    await advance(5 * 60_000); // created hidden
    expect(times()).toEqual([]);
    await setPresented(true);
    await advance(30_000);
    await advance(60_000);
    expect(times()).toEqual(['00:05:30', '00:06:00', '00:07:00']);

    await setPresented(false);
    await advance(10.5 * 60_000);
    expect(times()).toEqual(['00:05:30', '00:06:00', '00:07:00']);
    await setPresented(true);
    expect(times().at(-1)).toBe('00:17:30');
  });
});
