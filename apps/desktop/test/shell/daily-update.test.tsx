// @vitest-environment jsdom
// The daily update check that the shell context starts: only in the main window, 5 s after its shell
// starts, at most once in 24 hours across windows, and a failed check leaves no stamp.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DAILY_UPDATE_CHECK_DELAY_MS, ThemeProvider } from '../../src/shell/ShellContext';
import { LAST_CHECK_KEY as UPDATE_STAMP_KEY } from '../../src/shell/desktop-update';

const HOUR = 60 * 60 * 1000;
const NOW = Date.UTC(2026, 11, 17, 12);

const invoke = vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => null);
const checks = () => invoke.mock.calls.filter(([command]) => command === 'plugin:updater|check').length;

async function start(page: string, stamp: number | null) {
  window.history.replaceState(null, '', page);
  if (stamp === null) window.localStorage.removeItem(UPDATE_STAMP_KEY);
  else window.localStorage.setItem(UPDATE_STAMP_KEY, String(stamp));
  const view = render(<ThemeProvider />);
  await act(async () => vi.advanceTimersByTimeAsync(DAILY_UPDATE_CHECK_DELAY_MS));
  return view;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  invoke.mockClear();
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = { label: 'main', invoke, listen: () => () => undefined };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
});

describe('daily update check', () => {
  it.each<[string, number | null, number]>([
    ['/strip.html', null, 0],
    ['/toast.html', null, 0],
    ['/main.html?window=strip', NOW - 48 * HOUR, 0],
    ['/main.html', null, 1],
    ['/main.html', NOW - 23 * HOUR, 0],
    ['/main.html', NOW - 25 * HOUR, 1],
  ])('%s with the stamp %s checks %i time(s)', async (page, stamp, expected) => {
    await start(page, stamp);
    expect(checks()).toBe(expected);
    // A surface that does not check leaves the stamp as it was.
    expect(window.localStorage.getItem(UPDATE_STAMP_KEY)).toBe(expected === 0 ? (stamp === null ? null : String(stamp)) : String(NOW + DAILY_UPDATE_CHECK_DELAY_MS));
  });

  it('does not check when the window goes before the delay, and a failed check takes its stamp back', async () => {
    window.history.replaceState(null, '', '/main.html');
    window.localStorage.removeItem(UPDATE_STAMP_KEY);
    render(<ThemeProvider />);
    cleanup();
    await act(async () => vi.advanceTimersByTimeAsync(DAILY_UPDATE_CHECK_DELAY_MS));
    expect(checks()).toBe(0);

    invoke.mockImplementation(async (command: string) => {
      if (command === 'plugin:updater|check') throw new Error('the update service did not answer');
      return null;
    });
    await start('/main.html', null);
    expect(checks()).toBe(1);
    expect(window.localStorage.getItem(UPDATE_STAMP_KEY)).toBeNull();
  });
});
