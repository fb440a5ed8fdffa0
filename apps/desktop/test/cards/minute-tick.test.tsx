// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useMinuteTick } from '../../src/cards/services.ts';
import { startPresenceTracking } from '../../src/shell/presence.ts';
import { installPresenceShell, presenceFollowed, setPresented } from '../shell/presence-shell.ts';

installPresenceShell('strip');
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

const seen: number[] = [];
function Card() {
  seen.push(useMinuteTick());
  return null;
}

beforeAll(async () => {
  startPresenceTracking();
  await vi.waitFor(() => expect(presenceFollowed()).toBe(true));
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
