// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { DORMANT_AFTER_MS, RELEASE_AFTER_MS, useHiddenDormancy } from '../../src/main-window/dormancy.ts';
import { followPresence, setPresented } from '../shell/presence-shell.ts';

followPresence('main');
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function Library({ onMount }: { onMount: () => void }) {
  useEffect(onMount, [onMount]);
  return <p>library</p>;
}

function Window({ release, onMount }: { release: () => void; onMount: () => void }) {
  const dormant = useHiddenDormancy(release);
  return dormant ? null : <Library onMount={onMount} />;
}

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
