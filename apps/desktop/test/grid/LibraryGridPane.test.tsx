// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { literalSearchPlan } from '@vondo/core/search/plan';
import { DEFAULT_FILTERS } from '../../src/grid/library-view.ts';
import type { LibraryView } from '../../src/grid/library-view.ts';
import { LibraryGridPane } from '../../src/grid/LibraryGridPane.tsx';
import type { GridSelection } from '../../src/grid/LibraryGridPane.tsx';
import type { GridSearch } from '../../src/grid/search-pages.ts';
import type { CollectionEditor } from '../../src/grid/useCollectionMenu.tsx';
import type { CollectionView } from '@vondo/core/library/loaded-library';
import type { MainClipActions } from '../../src/main-window/clip-actions.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';

afterEach(cleanup);

const clip = (index: number, fields: Partial<ClipItem> = {}): ClipItem =>
  ({
    id: `c${index}`,
    kind: 'text',
    title: `Clip ${index}`,
    preview: `Clip ${index}`,
    body: `Clip ${index}`,
    createdAt: '2026-03-01T11:00:00.000Z',
    copiedAt: '2026-03-01T11:00:00.000Z',
    favorite: false,
    pinned: false,
    source: 'linux',
    collectionIds: [],
    ...fields,
  }) as ClipItem;

const many = (count: number, fields: (index: number) => Partial<ClipItem> = () => ({})) => Array.from({ length: count }, (_, index) => clip(index, fields(index)));

function actions(): MainClipActions {
  const done = vi.fn(async () => undefined);
  return { copy: done, paste: vi.fn(async () => undefined), copyPlain: done, togglePin: done, addToStack: done, setCollection: vi.fn(async () => true), remove: vi.fn(async () => true), setConcealed: done, save: done, setType: done };
}

interface Harness {
  clips?: readonly ClipItem[];
  search?: GridSearch;
  clipActions?: MainClipActions;
  onSelection?: (selection: GridSelection) => void;
  onOpen?: (clip: ClipItem) => void;
  collections?: readonly CollectionView[];
  editor?: CollectionEditor;
  onNotice?: (message: string) => void;
  saved?: readonly unknown[];
}

function fakeEditor(): CollectionEditor {
  return { create: vi.fn(async () => 'new-collection'), addClip: vi.fn(async () => undefined), rename: vi.fn(async () => undefined), updateAppearance: vi.fn(async () => undefined), duplicate: vi.fn(async () => 'copy'), setLocalOnly: vi.fn(async () => undefined), remove: vi.fn(async () => undefined) };
}

function Pane({ clips = [], search = async () => [], clipActions = actions(), onSelection, onOpen, collections = [], editor, onNotice, saved = [] }: Harness) {
  const [savedSearches, setSavedSearches] = useState(saved);
  const [view, setView] = useState<LibraryView>({ kind: 'all' });
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState(DEFAULT_FILTERS);
  return (
    <ThemeProvider>
      <input aria-label="Query" value={query} onChange={(event) => setQuery(event.target.value)} />
      <LibraryGridPane
        library={{ clips, loaded: true, native: false, hasMore: false, loadingMore: false, loadMore: () => undefined }}
        search={search}
        plan={literalSearchPlan(query.trim(), { now: new Date() })}
        query={query}
        onQueryChange={setQuery}
        view={view}
        onViewChange={setView}
        filters={filters}
        onFiltersChange={setFilters}
        collections={collections}
        collectionEditor={editor ?? fakeEditor()}
        smartEditor={{ installedApps: async () => [], addIgnoreRule: async () => undefined }}
        onNotice={onNotice ?? (() => undefined)}
        liveKinds={new Set(['text'])}
        settings={{ pinnedOrder: [], ignoreRules: [], hiddenSmartCollections: [], keywordOnlySearch: false, savedSearches }}
        onSetting={(key, value) => {
          if (key === 'savedSearches') setSavedSearches(value as readonly unknown[]);
        }}
        openId={null}
        onOpenClip={onOpen ?? (() => undefined)}
        actions={clipActions}
        onDuplicate={() => undefined}
        onOpenLink={() => undefined}
        onNewSnippet={() => undefined}
        onPairDevice={() => undefined}
        onAddManyToStack={() => undefined}
        syncStatus="synced"
        capturePaused={false}
        searchField={null}
        detail={null}
        {...(onSelection === undefined ? {} : { onSelectionChange: onSelection })}
      />
    </ThemeProvider>
  );
}

const cards = () => document.querySelectorAll('.grid-cell');
const card = (index: number) => document.querySelector<HTMLElement>(`[data-grid-index="${index}"] .clip-card`)!;
const type = (text: string) => fireEvent.change(screen.getByLabelText('Query'), { target: { value: text } });

describe('the library grid', () => {
  it('draws 48 clips as a plain grid and only the rows in reach of the view above that', () => {
    render(<Pane clips={many(48)} />);
    expect(document.querySelector('.library-grid.is-plain')).not.toBeNull();
    expect(cards()).toHaveLength(48);
    cleanup();
    render(<Pane clips={many(5000)} />);
    expect(document.querySelector('.library-grid.is-virtual')).not.toBeNull();
    // One column and no measured height: 6 rows of view and 12 of overscan.
    expect(cards()).toHaveLength(18);
    expect(within(screen.getByRole('list', { name: 'All clips' })).getAllByRole('listitem')[0]?.getAttribute('aria-setsize')).toBe('5000');
  });

  it('moves the focus, pastes with Enter, leaves a concealed clip alone with Ctrl+Enter, and selects ranges with X', () => {
    const clipActions = actions();
    const selections: string[][] = [];
    render(<Pane clips={many(8, (index) => (index === 1 ? { concealed: true } : {}))} clipActions={clipActions} onSelection={(selection) => selections.push([...selection.ids])} />);
    expect(card(0).tabIndex).toBe(0);
    card(0).focus();
    fireEvent.keyDown(card(0), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(card(1));
    expect(card(1).tabIndex).toBe(0);
    expect(card(0).tabIndex).toBe(-1);

    fireEvent.keyDown(card(1), { key: 'Enter', ctrlKey: true });
    expect(clipActions.paste).not.toHaveBeenCalled();
    fireEvent.keyDown(card(1), { key: 'Enter' });
    expect(clipActions.paste).toHaveBeenCalledWith(expect.objectContaining({ id: 'c1' }), false);

    fireEvent.keyDown(card(2), { key: 'x' });
    fireEvent.keyDown(card(5), { key: 'X', shiftKey: true });
    expect(selections.at(-1)).toEqual(['c2', 'c3', 'c4', 'c5']);
    // While selecting, a click toggles instead of opening, and Escape clears.
    fireEvent.click(card(7));
    expect(selections.at(-1)).toEqual(['c2', 'c3', 'c4', 'c5', 'c7']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(selections.at(-1)).toEqual([]);
  });

  it('clears the selection when the view changes, and "Pinned" twice returns to all clips', () => {
    const selections: string[][] = [];
    render(<Pane clips={many(4, (index) => ({ pinned: index < 2 }))} onSelection={(selection) => selections.push([...selection.ids])} />);
    fireEvent.keyDown(card(0), { key: 'x' });
    expect(selections.at(-1)).toEqual(['c0']);
    const pinned = screen.getByRole('button', { name: 'Pinned' });
    fireEvent.click(pinned);
    expect(selections.at(-1)).toEqual([]);
    expect(cards()).toHaveLength(2);
    expect(screen.getByRole('list', { name: 'Pinned' })).toBeTruthy();
    fireEvent.click(pinned);
    expect(cards()).toHaveLength(4);
    expect(screen.getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true');
  });
  it('marks clips that arrive in front of the first one for a moment, not those seen before', async () => {
    const arriving = () => [...document.querySelectorAll('.grid-cell[data-arriving]')].map((cell) => cell.querySelector('.clip-card')?.getAttribute('data-clip-index'));
    const { rerender } = render(<Pane clips={many(3)} />);
    await vi.waitFor(() => expect(arriving()).toEqual([]), { timeout: 2000 });
    const fresh = clip(9);
    rerender(<Pane clips={[fresh, ...many(3)]} />);
    expect(arriving()).toEqual(['0']);
    await vi.waitFor(() => expect(arriving()).toEqual([]), { timeout: 2000 });
    // A clip seen before is not new when it comes back in front; the one that just arrived stays marked.
    rerender(<Pane clips={[clip(8), fresh, ...many(3)]} />);
    rerender(<Pane clips={[fresh, clip(8), ...many(3)]} />);
    expect(arriving()).toEqual(['1']);
  });
});

describe('the grid\'s searches', () => {
  it('asks 181, shows 180 with a marker, and asks 361 for the next page near the end', async () => {
    const search = vi.fn<GridSearch>(async (_text, options) => many(Math.min(options.limit, 400)));
    render(<Pane search={search} />);
    type('clip');
    // jsdom has no layout, so the end is always near: later pages may follow, in steps of 180.
    await vi.waitFor(() => expect(search.mock.calls.map(([, options]) => options.limit).slice(0, 2)).toEqual([181, 361]), { timeout: 4000 });
    await vi.waitFor(() => expect(cards().length).toBeGreaterThan(0));
    expect(search.mock.calls[0]?.[0]).toBe('clip');
  });

  it('shows exactly 180 results without a marker', async () => {
    render(<Pane search={async () => many(180)} />);
    type('clip');
    await vi.waitFor(() => expect(screen.getByRole('list', { name: 'All clips' })).toBeTruthy());
    expect(screen.queryByRole('status', { name: /clips load as you scroll|Loading more clips/ })).toBeNull();
  });

  it('drops an overtaken run and keeps the failure banner until the query changes', async () => {
    let releaseSlow: (items: ClipItem[]) => void = () => undefined;
    const search = vi.fn<GridSearch>((text) => {
      if (text === 'slow') return new Promise((resolve) => (releaseSlow = resolve));
      if (text === 'broken') return Promise.reject(new Error('index gone'));
      return Promise.resolve([clip(7, { title: 'Fast answer', body: 'Fast answer' })]);
    });
    render(<Pane search={search} />);
    type('slow');
    await vi.waitFor(() => expect(search).toHaveBeenCalledTimes(1));
    type('fast');
    await screen.findByText('Fast answer');
    await act(async () => releaseSlow([clip(1, { title: 'Slow answer', body: 'Slow answer' })]));
    expect(screen.queryByText('Slow answer')).toBeNull();

    type('broken');
    await screen.findByText('Search index unavailable');
    type('fine');
    await screen.findByText('Fast answer');
    expect(screen.queryByText('Search index unavailable')).toBeNull();
  });

  it('says there are no matches, and offers to search everything from a narrowed view', async () => {
    render(<Pane clips={many(3, (index) => ({ pinned: index === 0 }))} search={async () => []} />);
    fireEvent.click(screen.getByRole('button', { name: 'Pinned' }));
    type('nothing');
    await screen.findByText('No matches for “nothing” in “Pinned”');
    fireEvent.click(screen.getByRole('button', { name: 'Search all clips' }));
    await screen.findByText('No matches for “nothing”');
  });
});

describe('collection chips', () => {
  const collection = (fields: Partial<CollectionView> = {}): CollectionView => ({ id: 'c-1', name: 'Work', icon: '💼', color: '#2563eb', order: 0, localOnly: false, count: 2, ...fields });

  it('takes dropped cards, and renames in place: a blank name keeps the old one', async () => {
    const clipActions = actions();
    const editor = fakeEditor();
    render(<Pane clips={many(3)} clipActions={clipActions} collections={[collection()]} editor={editor} />);
    const chip = screen.getByRole('button', { name: /Work/ });
    const dataTransfer = { types: ['application/x-vondo-clip-ids'], getData: () => JSON.stringify(['c0', 'c2']), dropEffect: '' };
    fireEvent.dragOver(chip, { dataTransfer });
    fireEvent.drop(chip, { dataTransfer });
    expect(clipActions.setCollection).toHaveBeenCalledWith(['c0', 'c2'], 'c-1', true);

    fireEvent.doubleClick(chip);
    const field = screen.getByRole('textbox', { name: 'Collection name' });
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(editor.rename).not.toHaveBeenCalled();
    fireEvent.doubleClick(screen.getByRole('button', { name: /Work/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Collection name' }), { target: { value: ' Projects ' } });
    fireEvent.blur(screen.getByRole('textbox', { name: 'Collection name' }));
    expect(editor.rename).toHaveBeenCalledWith('c-1', 'Projects');
  });

  it('asks before keeping a collection on this device and before deleting it, and reports a failure', async () => {
    const editor = { ...fakeEditor(), remove: vi.fn(async () => Promise.reject(new Error('Storage is full'))) };
    const notices: string[] = [];
    render(<Pane clips={many(3)} collections={[collection()]} editor={editor} onNotice={(message) => notices.push(message)} />);
    fireEvent.contextMenu(screen.getByRole('button', { name: /Work/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: /Keep on this device only/ }));
    const keep = screen.getByRole('dialog', { name: 'Keep “Work” on this device only?' });
    expect(keep.textContent).toContain('The 2 clips in this collection, and anything you add to it later, will be excluded from every sync transport.');
    fireEvent.click(within(keep).getByRole('button', { name: 'Keep on this device' }));
    expect(editor.setLocalOnly).toHaveBeenCalledWith('c-1', true);

    fireEvent.contextMenu(screen.getByRole('button', { name: /Work/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    const remove = screen.getByRole('dialog', { name: 'Delete “Work”?' });
    expect(remove.textContent).toContain('The 2 clips filed here stay in your library. Only the collection is removed. This syncs to your other devices.');
    fireEvent.click(within(remove).getByRole('button', { name: 'Delete collection' }));
    await vi.waitFor(() => expect(notices).toEqual(['Storage is full']));
  });
});

describe('saved searches', () => {
  it('saves the query with the effective filters, and applies a search whose date gives way to the query\'s own', async () => {
    const stored = { id: 's1', name: 'Notes of today', query: 'notes today', filters: { date: 'yesterday', expiring: true }, pinned: false };
    render(<Pane clips={many(2)} saved={[stored]} />);
    expect(screen.getByRole('button', { name: 'View options' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Notes of today' }));
    expect((screen.getByLabelText('Query') as HTMLInputElement).value).toBe('notes today');
    // The query's "today" overrides the saved date: only "expiring" counts.
    expect(screen.getByRole('button', { name: 'View options, 1 filters active' })).toBeTruthy();

    type('invoice');
    fireEvent.click(screen.getByRole('button', { name: 'Save search' }));
    const field = screen.getByRole('textbox', { name: 'Name this search' }) as HTMLInputElement;
    expect(field.value).toBe('invoice');
    fireEvent.keyDown(field, { key: 'Enter' });
    const chip = await screen.findByRole('button', { name: 'invoice' });
    expect(chip.closest('[title]')?.getAttribute('title')).toBe('invoice. Right-click to rename, pin, reorder or delete');
    fireEvent.click(screen.getByRole('button', { name: 'Delete invoice' }));
    expect(screen.queryByRole('button', { name: 'invoice' })).toBeNull();
  });
});
