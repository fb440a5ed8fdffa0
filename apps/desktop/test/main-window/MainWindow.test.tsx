// @vitest-environment jsdom
import type { ReactNode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { waitingSemanticIndex } from '@vondo/core/library/contracts';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { Snapshot } from '@vondo/core/library/snapshot';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';
import { MainWindow } from '../../src/shell-pages/MainWindow.tsx';
import type { Transfer } from '@vondo/core/transfer/contract';

const NO_MORE_TRASH = { hasMore: false, loadingMore: false };

// The window's transfers come from a manager the test fills.
const transferFeed = vi.hoisted(() => ({ transfers: [] as readonly Transfer[] }));
vi.mock('../../src/transfers/useTransfers.ts', async (original) => {
  const actual = await original<typeof import('../../src/transfers/useTransfers.ts')>();
  const manager = {
    subscribe: (listener: (transfers: readonly Transfer[]) => void) => {
      listener(transferFeed.transfers);
      return () => undefined;
    },
    accept: async () => undefined,
    decline: async () => undefined,
  };
  return { ...actual, windowTransferManager: () => manager };
});

// The window's events come from the shell; the test sends them and records the window commands.
const handlers = new Map<string, (message: { payload: unknown }) => void>();
const invoke = vi.fn(async (command: string, _args?: unknown): Promise<unknown> => (command === 'window_presented' ? true : null));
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

// The settings screen is a lazy chunk of its own: load it once up front so a cold load does not time out a query.
beforeAll(async () => {
  await import('../../src/settings/Settings.tsx');
});

// These checks read the repository's list; the native list has its own suite.
localStorage.setItem('vondo.nativeLibraryV2.main', '0');
// A first run finished earlier: the window opens on its library.
localStorage.setItem('vondo.onboarding.v2', JSON.stringify({ version: 2, dismissed: true, step: 'pairing' }));

afterEach(() => {
  cleanup();
  handlers.clear();
  invoke.mockClear();
});

/** A library that has loaded and holds no clips. */
function emptyLibrary(appShortcuts: Readonly<Record<string, string>> = {}): LibraryRepository {
  const empty = new Snapshot<readonly never[]>([]);
  const settings = { ...SETTINGS_DEFAULTS, appShortcuts };
  const subscribe = empty.subscribe;
  return {
    start: async () => undefined,
    lists: {
      subscribe,
      getSnapshot: empty.get,
      subscribeLoaded: subscribe,
      getLoaded: () => true,
      subscribeCollections: subscribe,
      getCollections: empty.get,
      subscribeTrash: subscribe,
      getTrashSnapshot: empty.get,
      subscribeTrashPaging: subscribe,
      getTrashPaging: () => NO_MORE_TRASH,
    },
    settings: { subscribe, snapshot: () => settings, loaded: () => true },
    sync: { subscribeStatus: subscribe, getStatus: () => 'synced', subscribeLegacyDevices: subscribe, getLegacyDevices: empty.get },
    devices: { snapshot: empty },
    stack: { subscribe, getSnapshot: empty.get, getIdsSnapshot: empty.get },
    pictures: { releaseImageCaches: () => undefined },
    semanticIndex: waitingSemanticIndex(),
  } as unknown as LibraryRepository;
}

async function open(appShortcuts: Readonly<Record<string, string>> = {}) {
  const library = emptyLibrary(appShortcuts);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ThemeProvider>
      <LibraryProvider repository={library}>{children}</LibraryProvider>
    </ThemeProvider>
  );
  render(<MainWindow />, { wrapper });
  await vi.waitFor(() => expect(handlers.has('navigate://updates')).toBe(true));
}

const send = (event: string, payload: unknown) => act(async () => handlers.get(event)?.({ payload }));
const windowCommands = () => invoke.mock.calls.map(([command]) => command).filter((command) => command.startsWith('plugin:window|') && command !== 'plugin:window|is_maximized');

describe('main window', () => {
  it('opens General on navigate://updates and asks for an update check only when the flag is true', async () => {
    await open();
    await send('navigate://updates', false);
    const settings = await screen.findByRole('region', { name: 'Settings' });
    expect([settings.dataset.tab, settings.dataset.updateCheck]).toEqual(['General', '0']);
    await send('navigate://updates', true);
    await send('navigate://updates', true);
    expect(screen.getByRole('region', { name: 'Settings' }).dataset.updateCheck).toBe('2');
  });

  it('shows the snippets view for a snippets link from the activation queue', async () => {
    await open();
    expect(screen.queryByText('No snippets yet')).toBeNull();
    invoke.mockImplementation(async (command: string) => {
      if (command === 'take_pending_activations') return ['vondo://snippets'];
      return command === 'window_presented' ? true : null;
    });
    await send('activation://pending', null);
    expect(await screen.findByText('No snippets yet')).toBeTruthy();
    invoke.mockImplementation(async (command: string) => (command === 'window_presented' ? true : null));
  });

  it('clears a filled search field on Escape without hiding, and hides the window when nothing is open', async () => {
    await open();
    const field = screen.getByRole('textbox', { name: 'Search clips' });
    fireEvent.change(field, { target: { value: 'invoice' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect((field as HTMLInputElement).value).toBe('');
    expect(windowCommands()).toEqual([]);
    fireEvent.keyDown(field, { key: 'Escape' });
    await vi.waitFor(() => expect(windowCommands()).toEqual(['plugin:window|close']));
  });

  it('closes the settings on Escape before it hides the window', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('region', { name: 'Settings' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
    expect(windowCommands()).toEqual([]);
  });

  it('opens the settings with their shortcut, and an emptied shortcut leaves the key alone', async () => {
    await open();
    expect(screen.getByRole('button', { name: 'Settings' }).title).toBe('Settings (Ctrl+,)');
    fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true });
    await screen.findByRole('region', { name: 'Settings' });
    cleanup();

    await open({ settings: '' });
    expect(screen.getByRole('button', { name: 'Settings' }).title).toBe('Settings');
    fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true });
    await act(async () => undefined);
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
  });

  it('opens the composer and the new-collection dialog from New, and the composer holds the in-app shortcuts back', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'New collection…' }));
    await screen.findByRole('dialog', { name: 'New collection' }, { timeout: 10_000 });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.keyDown(window, { key: 'n', code: 'KeyN', ctrlKey: true });
    const composer = await screen.findByRole('dialog', { name: 'New clip' }, { timeout: 10_000 });
    fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true });
    await act(async () => undefined);
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
    fireEvent.click(within(composer).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog', { name: 'New clip' })).toBeNull();
    expect(windowCommands()).toEqual([]);
  });

  it('toggles the palette with its key, leaves "?" to a text field, and opens the help outside one', async () => {
    await open();
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    const palette = await screen.findByRole('dialog', { name: 'Command palette' }, { timeout: 10_000 });
    const filter = within(palette).getByRole('textbox', { name: 'Filter commands' });
    fireEvent.keyDown(filter, { key: '?', code: 'Slash', shiftKey: true });
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
    fireEvent.keyDown(filter, { key: 'k', code: 'KeyK', ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull();

    fireEvent.keyDown(document.body, { key: '?', code: 'Slash', shiftKey: true });
    await screen.findByRole('dialog', { name: 'Keyboard shortcuts' }, { timeout: 10_000 });
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    await screen.findByRole('dialog', { name: 'Command palette' });
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();

    fireEvent.change(screen.getByRole('textbox', { name: 'Filter commands' }), { target: { value: 'settings' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Filter commands' }), { key: 'Enter' });
    await screen.findByRole('region', { name: 'Settings' });
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull();
    expect(windowCommands()).toEqual([]);
  });

  it.each([
    ['no tray host', { tray: { available: false } }, true],
    ['an unreadable report', null, true],
    ['a tray host', { tray: { available: true } }, false],
  ] as const)('quits from the palette, and from the title bar only with %s', async (_name, report, inTitleBar) => {
    const quits = () => invoke.mock.calls.filter(([command]) => command === 'quit_app').length;
    invoke.mockImplementation(async (command: string) => {
      if (command === 'platform_capabilities') return report;
      return command === 'window_presented' ? true : null;
    });
    await open();
    await vi.waitFor(() => expect(invoke.mock.calls.some(([command]) => command === 'platform_capabilities')).toBe(true));
    await act(async () => undefined);
    const menu = screen.queryByRole('button', { name: 'Vondo' });
    expect(menu !== null).toBe(inTitleBar);
    if (menu !== null) {
      fireEvent.click(menu);
      fireEvent.click(screen.getByRole('menuitem', { name: 'Quit Vondo' }));
      await vi.waitFor(() => expect(quits()).toBe(1));
      expect(screen.queryByRole('menu', { name: 'Vondo' })).toBeNull();
    }

    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    const palette = await screen.findByRole('dialog', { name: 'Command palette' }, { timeout: 10_000 });
    fireEvent.change(within(palette).getByRole('textbox', { name: 'Filter commands' }), { target: { value: 'quit' } });
    fireEvent.keyDown(within(palette).getByRole('textbox', { name: 'Filter commands' }), { key: 'Enter' });
    await vi.waitFor(() => expect(quits()).toBe(inTitleBar ? 2 : 1));
    invoke.mockImplementation(async (command: string) => (command === 'window_presented' ? true : null));
  });

  it('opens the key help with "?" from the empty search field, and leaves it to a search being typed', async () => {
    await open();
    const field = screen.getByRole('textbox', { name: 'Search clips' });
    fireEvent.change(field, { target: { value: 'abc' } });
    fireEvent.keyDown(field, { key: '?', code: 'Slash', shiftKey: true });
    await act(async () => undefined);
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.keyDown(field, { key: '?', code: 'Slash', shiftKey: true });
    await screen.findByRole('dialog', { name: 'Keyboard shortcuts' }, { timeout: 10_000 });
  });

  it('counts transfers in progress on the Send files button', async () => {
    const transfer = (id: string, state: Transfer['state']): Transfer => ({ id, direction: 'out', state, autoAccepted: false, peerId: 'p', files: [], totalBytes: 1 });
    transferFeed.transfers = [transfer('a', 'connecting'), transfer('b', 'waiting'), transfer('c', 'completed')];
    await open();
    const button = screen.getByRole('button', { name: 'Send files' });
    expect([button.title, button.textContent]).toEqual(['Send files (2 in progress)', '2']);
    transferFeed.transfers = [];
  });
});
