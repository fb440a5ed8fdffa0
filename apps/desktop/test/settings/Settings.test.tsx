// @vitest-environment jsdom
// The settings screen over a library in memory: the local copy and its writer, the tab the host asks
// for, update checks, the search's jump and highlight, and the pages' switches.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { ThemeProvider } from '../../src/shell/ShellContext';
import { provideSettingsSource } from '../../src/shell/settings-source';

const NO_MORE_TRASH = { hasMore: false, loadingMore: false };

const library = vi.hoisted(() => ({
  snapshot: null as unknown as Record<string, unknown>,
  getSettings: null as unknown as () => Promise<Record<string, unknown>>,
  updateSetting: null as unknown as (key: string, value: unknown) => Promise<void>,
}));

vi.mock('../../src/library/clip-repo.ts', () => {
  const never = () => () => undefined;
  return {
    clipRepo: () => ({
      settings: {
        snapshot: () => library.snapshot,
        subscribe: never,
        getSettings: () => library.getSettings(),
        updateSetting: (key: string, value: unknown) => library.updateSetting(key, value),
      },
      lists: { subscribeTrash: never, getTrashSnapshot: () => [], subscribeTrashPaging: never, getTrashPaging: () => NO_MORE_TRASH },
      devices: { snapshot: { subscribe: never, get: () => [] } },
      trash: {},
    }),
  };
});
// The models panel has its own tests; here it only has to be drawn.
vi.mock('../../src/settings/OnDeviceAiPanel.tsx', () => ({
  OnDeviceAiPanel: () => <p>Models panel</p>,
  windowAiServices: () => ({}),
}));
const checkForDesktopUpdate = vi.hoisted(() => vi.fn(async () => ({ status: 'upToDate', currentVersion: '1.0.0' })));
vi.mock('../../src/shell/desktop-update.ts', async (original) => ({
  ...(await original<typeof import('../../src/shell/desktop-update.ts')>()),
  checkForDesktopUpdate,
  checkForDesktopUpdateOnceDaily: async () => undefined,
}));

const { Settings } = await import('../../src/settings/Settings');
const { SettingsScreenState, useScreenState } = await import('../../src/settings/screen-state');

let updates: [string, unknown][] = [];

function given(document: Partial<SettingsDocument> & Record<string, unknown> = {}, stored: Record<string, unknown> | Error = { ...SETTINGS_DEFAULTS, ...document }) {
  library.snapshot = { ...SETTINGS_DEFAULTS, ...document };
  library.getSettings = () => (stored instanceof Error ? Promise.reject(stored) : Promise.resolve(stored));
  library.updateSetting = vi.fn(async (key: string, value: unknown) => {
    updates.push([key, value]);
  });
}

function open(props: Parameters<typeof Settings>[0] = {}) {
  const view = render(
    <ThemeProvider>
      <Settings {...props} />
    </ThemeProvider>,
  );
  return { ...view, update: (next: Parameters<typeof Settings>[0]) => view.rerender(<ThemeProvider><Settings {...next} /></ThemeProvider>) };
}

const title = () => screen.getByRole('heading', { level: 2 }).textContent;
const toggle = (name: string) => screen.getByRole('switch', { name });
const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));

beforeEach(() => {
  updates = [];
  checkForDesktopUpdate.mockClear();
  window.history.replaceState(null, '', '/main.html?platform=linux');
  given();
});
afterEach(cleanup);

describe('settings screen', () => {
  it('opens on the tab the host names and follows its changes', async () => {
    const view = open({ initialTab: 'Shortcuts' });
    expect(title()).toBe('Shortcuts');
    expect(screen.getByRole('button', { name: 'Shortcuts' }).getAttribute('aria-current')).toBe('page');
    view.update({ initialTab: 'Backup' });
    expect(title()).toBe('Backup');
    fireEvent.click(screen.getByRole('button', { name: 'Capture' }));
    expect(title()).toBe('Capture');
    await settle();
  });

  it('draws the groups in order, each tab once, with the unlabelled group first', () => {
    open();
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    const groups = within(nav).getAllByRole('group');
    expect(groups.map((group) => group.getAttribute('aria-label'))).toEqual([null, 'Clipboard', 'Sync & backup', 'Privacy', 'Integrations', 'App']);
    expect(within(nav).getAllByRole('button').map((button) => button.textContent)).toHaveLength(15);
  });

  it.each<[string, number[], number]>([
    ['opening with 0 checks nothing', [0], 0],
    ['opening with 1 checks once', [1], 1],
    ['raising 0 to 1 checks once', [0, 1], 1],
    ['every raise checks again, a repeat of the same value does not', [1, 1, 2], 2],
  ])('update checks: %s', async (_name, tokens, checks) => {
    const view = open({ checkForUpdatesToken: tokens[0]! });
    for (const token of tokens.slice(1)) view.update({ checkForUpdatesToken: token });
    await settle();
    expect(checkForDesktopUpdate).toHaveBeenCalledTimes(checks);
  });

  it('writes the three uncontrolled AI conditions back to false on opening, only when one is true', async () => {
    given({ aiOnlyWhileIdle: true });
    open();
    await settle();
    expect(updates).toEqual([['aiOnlyWhileIdle', false]]);
    cleanup();

    updates = [];
    given();
    open();
    await settle();
    expect(updates).toEqual([]);
  });

  it('keeps the snapshot copy and skips the reset when the reload fails', async () => {
    given({ aiOnlyOnWifi: true, captureImages: false }, new Error('storage is closed'));
    open({ initialTab: 'Capture' });
    await settle();
    expect(updates).toEqual([]);
    expect(toggle('Capture images').getAttribute('aria-checked')).toBe('false');
  });

  it('shows the reloaded document once it arrives, over the snapshot', async () => {
    given({ captureImages: false }, { ...SETTINGS_DEFAULTS, captureImages: true });
    open({ initialTab: 'Capture' });
    expect(toggle('Capture images').getAttribute('aria-checked')).toBe('false');
    await settle();
    expect(toggle('Capture images').getAttribute('aria-checked')).toBe('true');
  });

  it('changes the local copy at once, and keeps the change when the save fails', async () => {
    open({ initialTab: 'Privacy & security' });
    await settle();
    library.updateSetting = vi.fn(() => Promise.reject(new Error('disk full')));
    fireEvent.click(toggle('Search inside clip text'));
    expect(toggle('Search inside clip text').getAttribute('aria-checked')).toBe('true');
    await settle();
    expect(library.updateSetting).toHaveBeenCalledWith('fullTextSearchEnabled', true);
    expect(toggle('Search inside clip text').getAttribute('aria-checked')).toBe('true');
  });
});

describe('settings search in the screen', () => {
  const field = () => screen.getByRole('combobox', { name: 'Search settings' });

  it('lists nothing for blanks, says so for no match, and Enter with no result stays put', async () => {
    open();
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field().getAttribute('aria-expanded')).toBe('false');
    fireEvent.change(field(), { target: { value: ' qqqzz ' } });
    expect(screen.getByRole('listbox', { name: 'Matching settings' }).textContent).toBe('No setting matches “qqqzz”');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(title()).toBe('General');
    expect((field() as HTMLInputElement).value).toBe(' qqqzz ');
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect((field() as HTMLInputElement).value).toBe('');
    await settle();
  });

  it('moves the highlight within the results and chooses with Enter', async () => {
    open();
    fireEvent.change(field(), { target: { value: 'polkit' } });
    // The page under the search has drop-downs of its own: only the results count.
    const results = () => within(screen.getByRole('listbox', { name: 'Matching settings' }));
    const option = results().getByRole('option');
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    expect(option.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(field(), { key: 'ArrowUp' });
    expect(option.getAttribute('aria-selected')).toBe('true');
    fireEvent.change(field(), { target: { value: 'battery' } });
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    expect(results().getAllByRole('option').map((element) => element.getAttribute('aria-selected'))).toEqual(['false', 'true']);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(title()).toBe('General');
    expect((field() as HTMLInputElement).value).toBe('');
    await settle();
  });

  it('jumps to a row on a page drawn later, and highlights it once', async () => {
    const added = vi.spyOn(DOMTokenList.prototype, 'add');
    open();
    fireEvent.change(field(), { target: { value: 'clip labels' } });
    fireEvent.click(screen.getByRole('option', { name: /Clip labels/u }));
    expect(title()).toBe('On-device AI');
    // The page loads as a chunk of its own: the highlight waits for it.
    const row = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-setting-label="Clip labels"]');
      expect(found?.classList.contains('settings-row-found')).toBe(true);
      return found!;
    });
    await settle();
    await act(async () => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(added.mock.calls.filter(([name]) => name === 'settings-row-found')).toHaveLength(1);
    expect(row.closest('.settings-page')).not.toBeNull();
    added.mockRestore();
  });
});

describe('settings pages', () => {
  it('link previews are on only with both keys, and flipping turns both on', async () => {
    given({ richLinkPreviews: true, aiLinkMetadataEnabled: false });
    open({ initialTab: 'Capture' });
    await settle();
    expect(toggle('Link previews').getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle('Link previews'));
    expect(updates).toEqual([
      ['richLinkPreviews', true],
      ['aiLinkMetadataEnabled', true],
    ]);
    expect(toggle('Link previews').getAttribute('aria-checked')).toBe('true');
  });

  it('reads a missing strip focus as on and a missing alert switch as off', async () => {
    const document: Record<string, unknown> = { ...SETTINGS_DEFAULTS, hudEnabled: 'yes' };
    delete document.pasteStripOpensFocused;
    given({}, document);
    const view = open({ initialTab: 'Paste strip' });
    await settle();
    expect(toggle('Open the strip focused').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle('Open the strip focused'));
    expect(updates).toEqual([['pasteStripOpensFocused', false]]);
    expect(screen.getByText(/opens without taking focus/u)).toBeTruthy();

    view.update({ initialTab: 'Appearance' });
    expect(toggle('Global alerts').getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle('Global alerts'));
    expect(updates.at(-1)).toEqual(['hudEnabled', true]);
    fireEvent.change(screen.getByRole('combobox', { name: 'Global alert position' }), { target: { value: 'bottom' } });
    expect(updates.at(-1)).toEqual(['hudPosition', 'bottom']);
  });

  it('hides what smarter search adds while it is off, and keeps writing help', async () => {
    given({ aiEnrichmentEnabled: false });
    open({ initialTab: 'On-device AI' });
    await screen.findByRole('region', { name: 'Writing help' });
    await settle();
    expect(screen.queryByRole('region', { name: 'What it adds' })).toBeNull();
    expect(screen.queryByRole('switch', { name: 'Search by meaning' })).toBeNull();
    fireEvent.click(toggle('Smarter search'));
    expect(screen.getByRole('region', { name: 'What it adds' })).toBeTruthy();
    expect(toggle('AI transforms')).toBeTruthy();
  });

  it('Linux shows the desktop prompt as always on, with no switch', async () => {
    open({ initialTab: 'Privacy & security' });
    await settle();
    const row = document.querySelector('[data-setting-label="System authentication required"]')!;
    expect(row.textContent).toContain('Always on');
    expect(within(row as HTMLElement).queryByRole('switch')).toBeNull();
  });

  it('"Dark" changes the window theme before the setting is saved', async () => {
    const save = vi.fn(() => new Promise<void>(() => undefined));
    provideSettingsSource(async () => ({ getSettingsSnapshot: () => ({}), subscribeSettings: () => () => undefined, updateSetting: save }));
    open({ initialTab: 'Appearance' });
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(screen.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked')).toBe('true');
    expect(save).toHaveBeenCalledWith('theme', 'dark');
  });
});

describe('screen state', () => {
  const operation = { resolve: (_value: string) => undefined as void };

  function ExportProbe() {
    const [state, setState] = useScreenState<string>('export', 'idle');
    const run = () => {
      setState('Exporting…');
      void new Promise<string>((resolve) => (operation.resolve = resolve)).then(setState);
    };
    return (
      <button type="button" onClick={run}>
        {state === 'idle' ? 'Export history…' : state}
      </button>
    );
  }

  function Screen({ page }: { page: 'export' | 'other' }) {
    return <SettingsScreenState>{page === 'export' ? <ExportProbe /> : <p>Another page</p>}</SettingsScreenState>;
  }

  it('keeps an operation started on one page running while another is shown, and shows its result on return', async () => {
    const view = render(<Screen page="export" />);
    fireEvent.click(screen.getByRole('button', { name: 'Export history…' }));
    view.rerender(<Screen page="other" />);
    view.rerender(<Screen page="export" />);
    expect(screen.getByRole('button').textContent).toBe('Exporting…');
    view.rerender(<Screen page="other" />);
    await act(async () => operation.resolve('Saved to Downloads'));
    view.rerender(<Screen page="export" />);
    expect(screen.getByRole('button').textContent).toBe('Saved to Downloads');
  });
});
