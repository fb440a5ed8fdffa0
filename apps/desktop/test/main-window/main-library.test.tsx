// @vitest-environment jsdom
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { waitingSemanticIndex } from '@vondo/core/library/contracts';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { Snapshot } from '@vondo/core/library/snapshot';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';
import { MainWindow } from '../../src/shell-pages/MainWindow.tsx';

const NO_MORE_TRASH = { hasMore: false, loadingMore: false };

const summary = (id: string, title: string) => ({
  id,
  type: 'text',
  preview: `${title} preview`,
  title,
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

// The back end of the main surface: a first page of two clips out of 250, and a search that finds one.
const invoke = vi.fn(async (command: string, args?: unknown): Promise<unknown> => {
  switch (command) {
    case 'window_presented':
      return true;
    case 'app_bootstrap':
      return {
        surface: 'main',
        page: { items: [summary('n1', 'Native first'), summary('n2', 'Native second')], nextCursor: null, hasMore: false, revision: 1 },
        counts: { total: 250, pinned: 0, concealed: 0, trash: 0 },
        collectionCounts: {},
        settings: null,
      };
    case 'library_total_count':
      return 250;
    case 'clip_card_previews':
      return ((args as { ids: string[] }).ids ?? []).map((id) => ({ id, preview: `${id} card text` }));
    case 'library_search':
      return { items: [summary('s1', 'Invoice match')], nextCursor: null, hasMore: false, revision: 1 };
    default:
      return null;
  }
});
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'main',
  invoke: (command: string, args?: unknown) => invoke(command, args),
  listen: () => () => undefined,
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
};

// A first run finished earlier: the window opens on its library.
localStorage.setItem('vondo.onboarding.v2', JSON.stringify({ version: 2, dismissed: true, step: 'pairing' }));

afterEach(cleanup);

/** A repository whose own list holds one clip, which the window must not show over the native list. */
function repository(): LibraryRepository {
  // Without meaning search a query goes to the back end's own search.
  const settings = { ...SETTINGS_DEFAULTS, aiEmbeddingsEnabled: false };
  const clips = new Snapshot<readonly unknown[]>([{ id: 'r1', kind: 'text', title: 'From the repository', preview: 'repo', collectionIds: [] }]);
  const empty = new Snapshot<readonly never[]>([]);
  const subscribe = empty.subscribe;
  return {
    start: async () => undefined,
    lists: { subscribe, getSnapshot: clips.get, subscribeLoaded: subscribe, getLoaded: () => true, subscribeCollections: subscribe, getCollections: empty.get, subscribeTrash: subscribe, getTrashSnapshot: empty.get, subscribeTrashPaging: subscribe, getTrashPaging: () => NO_MORE_TRASH },
    settings: { subscribe, snapshot: () => settings, loaded: () => true },
    sync: { subscribeStatus: subscribe, getStatus: () => 'synced', subscribeLegacyDevices: subscribe, getLegacyDevices: empty.get },
    devices: { snapshot: empty },
    stack: { subscribe, getSnapshot: empty.get, getIdsSnapshot: empty.get },
    pictures: { releaseImageCaches: () => undefined },
    semanticIndex: waitingSemanticIndex(),
  } as unknown as LibraryRepository;
}

const searches = () => invoke.mock.calls.filter(([command]) => command === 'library_search').map(([, args]) => (args as { query: { text: string; limit: number } }).query);

describe('the main window over the native list', () => {
  it('shows the back end\'s first page and its total, and searches it 80 ms after typing stops', async () => {
    const wrapper = ({ children }: { children: ReactNode }) => (
      <ThemeProvider>
        <LibraryProvider repository={repository()}>{children}</LibraryProvider>
      </ThemeProvider>
    );
    render(<MainWindow />, { wrapper });
    await screen.findByText('n1 card text');
    expect(screen.getByText('n2 card text')).toBeTruthy();
    expect(screen.queryByText('repo')).toBeNull();
    await vi.waitFor(() => expect(screen.getByText('250 clips')).toBeTruthy());
    expect(invoke.mock.calls.filter(([command]) => command === 'clip_card_previews').flatMap(([, args]) => (args as { ids: string[] }).ids)).toEqual(['n1', 'n2']);

    const field = screen.getByRole('textbox', { name: 'Search clips' });
    fireEvent.change(field, { target: { value: 'inv' } });
    fireEvent.change(field, { target: { value: 'invoice ' } });
    await screen.findByText('s1 card text');
    expect(searches()).toEqual([expect.objectContaining({ text: 'invoice', limit: 181 })]);
    expect(screen.queryByText('n1 card text')).toBeNull();
    // The count follows the results in a render of its own.
    await vi.waitFor(() => expect(screen.getByText('1 of 250 clips')).toBeTruthy());

    fireEvent.change(field, { target: { value: '' } });
    await screen.findByText('n1 card text');
  });
});
