// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { HudAlert } from '@vondo/core/platform/hud';
import { HudView } from '../../src/shell-pages/HudView.tsx';

// The native wrapper keeps the first bridge it sees for the page's life, so one bridge object serves
// every test and each test swaps what it does.
const handlers = new Map<string, (message: { payload: unknown }) => void>();
let answerPending: (message: HudAlert | null) => void = () => undefined;
const invoke = vi.fn();
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'toast',
  invoke: (command: string, args?: unknown) => invoke(command, args) as Promise<unknown>,
  listen: (event: string, handler: (message: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  },
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
};

afterEach(cleanup);

/** A shell whose events the test sends and whose `hud_pending` answers when the test says so. */
function fakeShell() {
  handlers.clear();
  invoke.mockReset();
  invoke.mockImplementation((command: string) => {
    if (command === 'hud_pending') return new Promise((resolve) => (answerPending = resolve));
    return Promise.resolve(null);
  });
  const send = async (event: string, payload: unknown) => {
    await vi.waitFor(() => expect(handlers.has(event)).toBe(true));
    await act(async () => {
      handlers.get(event)?.({ payload });
    });
  };
  const pending = async (message: HudAlert | null) => {
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('hud_pending', {}));
    await act(async () => {
      answerPending(message);
      await Promise.resolve();
    });
  };
  return { invoke, send, pending };
}

const saved = (seq: number, title: string, clip?: HudAlert['clip']): HudAlert => ({
  kind: 'saved',
  title,
  seq,
  ...(clip ? { clip } : {}),
});

describe('HUD page', () => {
  it('shows only the alert with the higher seq, whichever source answers first', async () => {
    for (const order of ['event first', 'pending first'] as const) {
      const shell = fakeShell();
      render(<HudView />);
      const older = saved(1, 'Older');
      const newer = saved(2, 'Newer');
      if (order === 'event first') {
        await shell.send('vondo://hud', newer);
        await shell.pending(older);
      } else {
        await shell.pending(newer);
        await shell.send('vondo://hud', older);
      }
      expect(screen.getByRole('status').textContent, order).toContain('Newer');
      expect(screen.queryByText('Older'), order).toBeNull();
      cleanup();
    }
  });

  it('offers Pin, Open in Vondo, Delete and Dismiss for a saved clip, and only Dismiss while saving', async () => {
    const shell = fakeShell();
    render(<HudView />);
    await shell.send('vondo://hud', saved(3, 'Clip saved', { id: 'c1', title: '', preview: 'hello world', kind: 'text' }));
    const buttons = () => screen.getAllByRole('button').map((button) => button.textContent);
    expect(buttons()).toEqual(['Pin', 'Open in Vondo', 'Delete', 'Dismiss']);
    // With a clip, the clip's text leads (its preview when the title is empty) and the alert's title follows.
    expect(screen.getByRole('status').textContent).toContain('hello world');

    fireEvent.pointerDown(screen.getByText('Pin'));
    await vi.waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('hud_action', { action: 'pin', clipId: 'c1' }));

    await shell.send('vondo://hud', { kind: 'saving', title: 'Saving clip…', timeoutMs: 0, seq: 4 });
    expect(buttons()).toEqual(['Dismiss']);
    // A saved alert without a clip id has only Dismiss too.
    await shell.send('vondo://hud', saved(5, 'Clip saved', { title: 'x' }));
    expect(buttons()).toEqual(['Dismiss']);

    await shell.send('vondo://hud-dismiss', 5);
    expect(screen.getByRole('status').dataset.state).toBe('out');
    // A late arrival of an older alert does not bring it back.
    await shell.send('vondo://hud', saved(4, 'Late'));
    expect(screen.queryByText('Late')).toBeNull();
  });
});
