// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { useMinuteTick } from '../../src/cards/services.ts';
import { followPresence, setPresented } from '../shell/presence-shell.ts';

followPresence('strip');
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

const seen: number[] = [];
function Card() {
  seen.push(useMinuteTick());
  return null;
}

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
