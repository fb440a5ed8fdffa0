// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { IDLE_CAPTURE_STATE } from '@vondo/core/platform/bridge';
import type { CaptureState } from '@vondo/core/platform/bridge';
import { CaptureStatusCard } from '../../src/settings/CaptureStatusCard.tsx';
import { DuplicateCopiesSetting } from '../../src/settings/DuplicateCopiesSetting.tsx';
import { captureStatusView, timeAgo } from '../../src/settings/capture-status.ts';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const state = (changes: Partial<CaptureState>): CaptureState => ({ ...IDLE_CAPTURE_STATE, ...changes });

describe('capture status', () => {
  it.each([
    [
      'paused with access revoked',
      state({ paused: true, clipboardAccess: 'revoked' }),
      ['Capture paused', 'Paused until you resume. No new clips are saved.', 'danger', 'restart'],
    ],
    [
      'paused with the monitor stalled',
      state({ paused: true, pausedForMinutes: 3, monitorStalled: true }),
      ['Capture paused', 'Resuming in 3m. No new clips are saved until then.', 'danger', 'restart'],
    ],
    ['paused for 3 minutes', state({ paused: true, pausedForMinutes: 3 }), ['Capture paused', 'Resuming in 3m. No new clips are saved until then.', 'warning', 'resume']],
    [
      'access revoked',
      state({ clipboardAccess: 'revoked' }),
      ['Capture needs attention', 'Clipboard permission is unavailable. Re-grant it in system settings, then restart the monitor.', 'danger', 'restart'],
    ],
    ['monitor stalled', state({ monitorStalled: true }), ['Capture needs attention', 'Clipboard monitor heartbeat stopped. Restart it to resume capture.', 'danger', 'restart']],
    [
      'a recent capture from an app, then an ignored one',
      state({ lastCaptureAt: NOW - 5 * 60_000, currentSourceApp: 'org.gnome.TextEditor', ignoredReason: 'rule' }),
      ['Capture ready', expect.stringMatching(/^Last saved 5 min ago from .+\. Last ignored: rule\.$/), 'success', 'pause'],
    ],
    ['nothing yet', state({}), ['Capture ready', 'Nothing copied since Vondo started.', 'success', 'pause']],
    ['no state known yet', null, ['Capture ready', 'Nothing copied since Vondo started.', 'success', 'pause']],
  ])('%s', (_name, given, [title, detail, tone, action]) => {
    expect(captureStatusView(given, NOW)).toEqual({ title, detail, tone, action });
  });

  it.each([
    [NOW - 30_000, 'just now'],
    [NOW + 60_000, 'just now'],
    [NOW - 59 * 60_000, '59 min ago'],
    [NOW - 60 * 60_000, '1 hr ago'],
    [NOW - 25 * 3_600_000, '1 day ago'],
    [NOW - 49 * 3_600_000, '2 days ago'],
    [new Date(NOW - 2 * 60_000).toISOString(), '2 min ago'],
    ['not a date', 'recently'],
    [null, 'recently'],
  ])('timeAgo(%s) is %s', (time, text) => {
    expect(timeAgo(time, NOW)).toBe(text);
  });
});

describe('the card', () => {
  const invoke = vi.fn(async (command: string, args?: unknown): Promise<unknown> => {
    if (command === 'set_capture_paused') {
      const { paused, minutes } = args as { paused: boolean; minutes: number | null };
      return state({ paused, pausedForMinutes: minutes });
    }
    return state({});
  });
  const handlers = new Map<string, (message: { payload: unknown }) => void>();
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
    label: 'main',
    invoke: (command: string, args?: unknown) => invoke(command, args),
    listen: (event: string, handler: (message: { payload: unknown }) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    emit: () => Promise.resolve(),
    emitTo: () => Promise.resolve(),
  };

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    invoke.mockClear();
  });

  const reads = () => invoke.mock.calls.filter(([command]) => command === 'get_capture_state').length;

  it('reads the state on show, every second, on capture://changed, and stops when it goes away', async () => {
    vi.useFakeTimers();
    const view = render(<CaptureStatusCard />);
    await act(async () => undefined);
    expect(reads()).toBe(1);
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(reads()).toBe(3);
    await act(async () => handlers.get('capture://changed')?.({ payload: true }));
    expect(reads()).toBe(4);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(reads()).toBe(4);
    expect(handlers.has('capture://changed')).toBe(false);
  });

  it('pauses until resumed with minutes null, shows the answer, and resumes', async () => {
    render(<CaptureStatusCard />);
    fireEvent.click(await screen.findByRole('button', { name: 'Until I resume' }));
    await screen.findByText('Paused until you resume. No new clips are saved.');
    fireEvent.click(screen.getByRole('button', { name: 'Resume now' }));
    await screen.findByRole('button', { name: '15 min' });
    expect(invoke.mock.calls.filter(([command]) => command === 'set_capture_paused').map(([, args]) => args)).toEqual([
      { paused: true, minutes: null },
      { paused: false, minutes: null },
    ]);
  });
});

describe('duplicate copies', () => {
  it('offers the three behaviours and writes the chosen one', () => {
    const update = vi.fn();
    render(<DuplicateCopiesSetting settings={{ duplicateBehavior: 'bump', duplicateWindowSeconds: 30 }} update={update} />);
    const select = screen.getByRole('combobox', { name: 'Duplicate copies behavior' });
    expect([...(select as HTMLSelectElement).options].map((option) => [option.value, option.text])).toEqual([
      ['bump', 'Move existing to top'],
      ['preserve', 'Preserve both'],
      ['ignore-window', 'Ignore for 30 seconds'],
    ]);
    fireEvent.change(select, { target: { value: 'ignore-window' } });
    expect(update).toHaveBeenCalledWith('duplicateBehavior', 'ignore-window');
  });
});
