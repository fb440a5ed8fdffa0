// @vitest-environment jsdom
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { Snapshot } from '@vondo/core/library/snapshot';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';
import { PasteStripWindow } from '../../src/shell-pages/PasteStripWindow.tsx';
import type { StripActions } from '../../src/shell-pages/PasteStripWindow.tsx';

// The native wrapper keeps the first bridge it sees, so one bridge serves every test.
const invoke = vi.fn();
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'strip',
  invoke: (command: string, args?: unknown) => invoke(command, args) as Promise<unknown>,
  listen: () => () => undefined,
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const clip = (id: string, extra: Partial<ClipItem> = {}): ClipItem =>
  ({ id, kind: 'text', title: id, preview: `${id} text`, body: `${id} text`, pinned: false, ...extra }) as ClipItem;

function setUp(options: { source?: ClipItem[]; pasteFails?: string; search?: (q: string) => Promise<ClipItem[]> } = {}) {
  const items = new Snapshot<readonly ClipItem[]>(options.source ?? [clip('recent')]);
  const none = new Snapshot<readonly never[]>([]);
  const repo = {
    start: async () => undefined,
    lists: { subscribe: items.subscribe, getSnapshot: items.get, subscribeLoaded: none.subscribe, getLoaded: () => true },
  } as unknown as LibraryRepository;
  const actions: StripActions = {
    search: { query: vi.fn(options.search ?? (async () => [])) },
    stack: { add: vi.fn(async () => undefined) },
    bulk: { bulkRemove: vi.fn(async () => ({}) as never) },
    edits: { togglePin: vi.fn(async () => undefined) },
    lists: { refresh: vi.fn(async () => undefined) },
  };
  invoke.mockReset();
  invoke.mockImplementation(async (command: string) => {
    if (command === 'paste_text' && options.pasteFails !== undefined) throw options.pasteFails;
    if (command === 'authenticate_sensitive') return false;
    return null;
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ThemeProvider>
      <LibraryProvider repository={repo}>{children}</LibraryProvider>
    </ThemeProvider>
  );
  render(<PasteStripWindow actions={actions} />, { wrapper });
  const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  return { actions, calls };
}

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 120)));

describe('paste strip', () => {
  it('pastes the first result of a search that was still pending when Enter was pressed', async () => {
    let answer: (items: ClipItem[]) => void = () => undefined;
    const { calls } = setUp({ search: () => new Promise((resolve) => (answer = resolve)) });
    const field = await screen.findByRole('searchbox', { name: 'Search clips' });
    fireEvent.change(field, { target: { value: 'invoice' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(calls('paste_text')).toEqual([]);
    expect(screen.getByLabelText('Searching')).toBeTruthy();
    await act(async () => answer([clip('match-1'), clip('match-2')]));
    await vi.waitFor(() => expect(calls('paste_text')).toHaveLength(1));
    expect(calls('paste_text')[0]).toMatchObject({ text: 'match-1 text' });
    await vi.waitFor(() => expect(calls('hide_paste_strip')).toHaveLength(1));
  });

  it('turns paste failures into the HUD alert, an error line, or nothing', async () => {
    const cases = [
      {
        name: 'only copied',
        fails: 'Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.',
        concealed: false,
        hud: { kind: 'info', title: 'Copied. Press Ctrl+V to paste', detail: 'Automatic paste is unavailable.', icon: 'check' },
        error: null,
      },
      { name: 'authentication cancelled', fails: undefined, concealed: true, hud: null, error: null },
      {
        name: 'another failure',
        fails: 'The clipboard is busy',
        concealed: false,
        hud: { kind: 'error', title: 'Couldn’t paste that clip', detail: 'The clipboard is busy', icon: 'warning' },
        error: 'The clipboard is busy',
      },
    ];
    for (const c of cases) {
      const { calls } = setUp({ source: [clip('one', { concealed: c.concealed })], pasteFails: c.fails });
      const field = await screen.findByRole('searchbox', { name: 'Search clips' });
      fireEvent.keyDown(field, { key: 'Enter' });
      await settle();
      expect(calls('show_hud'), c.name).toEqual(c.hud === null ? [] : [{ message: c.hud }]);
      expect(screen.queryByText(c.error ?? '\u0000'), c.name).toBe(c.error === null ? null : screen.getByText(c.error));
      expect(calls('hide_paste_strip'), c.name).toEqual([]);
      cleanup();
    }
  });
});
