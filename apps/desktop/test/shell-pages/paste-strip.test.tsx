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

// The back end's native list is switched off for the strip until the last suite, which turns it on.
const NATIVE_SWITCH = 'vondo.nativeLibraryV2.strip';
localStorage.setItem(NATIVE_SWITCH, '0');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const clip = (id: string, extra: Partial<ClipItem> = {}): ClipItem =>
  ({ id, kind: 'text', title: id, preview: `${id} text`, body: `${id} text`, pinned: false, ...extra }) as ClipItem;

interface SetUpOptions {
  source?: ClipItem[];
  pasteFails?: string;
  openFails?: string;
  search?: (q: string) => Promise<ClipItem[]>;
  /** Answers the back end's other commands (null when it returns undefined). */
  backEnd?: (command: string, args: unknown) => unknown;
}

function setUp(options: SetUpOptions = {}) {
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
    lists: { refresh: vi.fn(async () => undefined), plaintext: (id) => `${id} text`, htmlFlavor: () => undefined },
    pictures: { clipboardImageDataUrl: async () => null },
    whenStarted: options.openFails === undefined ? async () => undefined : () => Promise.reject(new Error(options.openFails)),
  };
  invoke.mockReset();
  invoke.mockImplementation(async (command: string, args: unknown) => {
    if (command === 'paste_text' && options.pasteFails !== undefined) throw options.pasteFails;
    if (command === 'authenticate_sensitive') return false;
    return options.backEnd?.(command, args) ?? null;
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

  it('says what an empty list means and offers no stack button without a card', async () => {
    const cases = [
      { name: 'empty library', filter: null, query: '', title: 'Nothing copied yet', body: /Copy anything/u },
      { name: 'empty kind', filter: 'Links', query: '', title: 'No links yet', body: /Copy one and it lands here/u },
      { name: 'no match', filter: null, query: 'zebra', title: 'No matches for “zebra”', body: /shorter phrase/u },
    ];
    for (const c of cases) {
      setUp({ source: [] });
      if (c.filter !== null) fireEvent.click(screen.getByRole('button', { name: c.filter }));
      if (c.query !== '') fireEvent.change(screen.getByRole('searchbox', { name: 'Search clips' }), { target: { value: c.query } });
      const heading = await screen.findByRole('heading', { name: c.title });
      expect(heading.parentElement?.textContent, c.name).toMatch(c.body);
      expect((screen.getByRole('button', { name: 'Add to stack' }) as HTMLButtonElement).disabled, c.name).toBe(true);
      cleanup();
    }
  });

  it('shows keys it cannot open instead of an empty list, and no other start failure', async () => {
    const missing = 'Vondo hasn’t finished setting up its encryption keys yet. Open Vondo and try again.';
    setUp({ source: [], openFails: missing });
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain('Couldn’t open your clips');
    expect(banner.textContent).toContain(missing);
    expect(screen.queryByRole('heading', { name: 'Nothing copied yet' })).toBeNull();
    cleanup();

    setUp({ source: [], openFails: 'Command database_execute not allowed by ACL' });
    expect(await screen.findByRole('heading', { name: 'Nothing copied yet' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('starts interactive, with the search field focused, when it loads after the back end promoted it', async () => {
    for (const promoted of [true, false]) {
      setUp({ backEnd: (command) => (command === 'strip_interactive' ? promoted : undefined) });
      const field = await screen.findByRole('searchbox', { name: 'Search clips' });
      await settle();
      expect(document.activeElement === field).toBe(promoted);
      cleanup();
    }
  });

  it('previews the selected card with Space and pastes from the preview', async () => {
    const { calls } = setUp({ source: [clip('first'), clip('second')] });
    const field = await screen.findByRole('searchbox', { name: 'Search clips' });
    fireEvent.keyDown(field, { key: 'Tab' });
    // Space types into the field; Alt+Space previews from anywhere.
    fireEvent.keyDown(field, { key: ' ' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(field, { key: ' ', altKey: true });
    expect(screen.getByRole('dialog', { name: 'Preview of second' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Enter' });
    await vi.waitFor(() => expect(calls('paste_text')).toEqual([expect.objectContaining({ text: 'second text' })]));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('moves the selection with the arrow keys from the search field, which keeps Shift+arrows for its text', async () => {
    const { calls } = setUp({ source: [clip('first'), clip('second'), clip('third')] });
    const field = await screen.findByRole('searchbox', { name: 'Search clips' });
    await screen.findByRole('option', { name: /third/u });
    fireEvent.keyDown(field, { key: 'ArrowRight' });
    fireEvent.keyDown(field, { key: 'ArrowRight' });
    fireEvent.keyDown(field, { key: 'ArrowLeft' });
    expect(fireEvent.keyDown(field, { key: 'ArrowRight', shiftKey: true })).toBe(true);  // not taken
    fireEvent.keyDown(field, { key: 'Enter' });
    await vi.waitFor(() => expect(calls('paste_text')).toEqual([expect.objectContaining({ text: 'second text' })]));
  });

  it('drops a deleted card at once and Escape with an open preview hides the strip', async () => {
    const { actions, calls } = setUp({ source: [clip('keep'), clip('gone')] });
    await screen.findByRole('option', { name: /keep/u });
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    fireEvent.keyDown(document.body, { key: 'Delete' });
    await vi.waitFor(() => expect(screen.queryByRole('option', { name: /gone/u })).toBeNull());
    expect(actions.bulk.bulkRemove).toHaveBeenCalledWith(['gone']);
    fireEvent.keyDown(document.body, { key: ' ' });
    expect(screen.getByRole('dialog', { name: 'Preview of keep' })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await vi.waitFor(() => expect(calls('hide_paste_strip')).toHaveLength(1));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

// Last: these start the window's one native list, which the suites above keep switched off.
describe('paste strip over the native list', () => {
  const summary = (id: string) => ({
    id,
    type: 'text',
    preview: `${id} preview`,
    title: id,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    expiresAt: null,
    collectionIds: [],
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    deletedAt: null,
    blob: null,
    copiedAt: '2026-01-01T00:00:00.000Z',
    hasPlaceholders: false,
  });

  it('lists its page, loads more near the end and pastes the full text of the detail', async () => {
    localStorage.removeItem(NATIVE_SWITCH);
    const width = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1000);
    try {
      const { calls } = setUp({
        source: [clip('from the repository')],
        backEnd: (command, args) => {
          if (command === 'app_bootstrap') {
            const page = { items: [summary('n1'), summary('n2')], nextCursor: { copiedAt: '2026-01-01T00:00:00.000Z', id: 'n2' }, hasMore: true, revision: 1 };
            return { surface: 'strip', page, counts: {}, collectionCounts: {}, settings: {} };
          }
          if (command === 'clip_card_previews') return [];
          if (command === 'library_page') return { items: [summary('n3')], nextCursor: null, hasMore: false, revision: 1 };
          if (command === 'clip_detail') return { ...summary((args as { id: string }).id), content: 'the whole n1 text', html: null, enrichment: null };
          return undefined;
        },
      });
      await vi.waitFor(() => expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-selected'))).toHaveLength(3));
      expect(calls('library_page')).toEqual([{ query: expect.objectContaining({ cursor: { copiedAt: '2026-01-01T00:00:00.000Z', id: 'n2' } }) }]);
      expect(screen.queryByText(/from the repository/u)).toBeNull();
      fireEvent.keyDown(screen.getByRole('searchbox', { name: 'Search clips' }), { key: 'Enter' });
      await vi.waitFor(() => expect(calls('paste_text')).toEqual([expect.objectContaining({ text: 'the whole n1 text' })]));
      expect(calls('clip_detail')).toEqual([{ id: 'n1' }]);
    } finally {
      width.mockRestore();
    }
  });
});
