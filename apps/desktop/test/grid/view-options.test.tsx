// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { CollectionView } from '@vondo/core/library/loaded-library';
import { literalSearchPlan } from '@vondo/core/search/plan';
import { exportSnippets } from '@vondo/core/snippets/exchange';
import type { SnippetEntry } from '@vondo/core/snippets/exchange';
import { useClipExport } from '../../src/bulk/clip-export.ts';
import type { ExportServices } from '../../src/bulk/clip-export.ts';
import { DEFAULT_FILTERS } from '../../src/grid/library-view.ts';
import type { LibraryView } from '../../src/grid/library-view.ts';
import { LibraryGridPane } from '../../src/grid/LibraryGridPane.tsx';
import type { GridSearch } from '../../src/grid/search-pages.ts';
import type { SnippetExchangeServices } from '../../src/grid/snippet-exchange.ts';
import type { MainClipActions } from '../../src/main-window/clip-actions.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';

afterEach(cleanup);

const clip = (id: string, fields: Partial<ClipItem> = {}): ClipItem =>
  ({
    id,
    kind: 'text',
    title: id,
    preview: id,
    body: id,
    createdAt: '2026-03-01T11:00:00.000Z',
    copiedAt: '2026-03-01T11:00:00.000Z',
    favorite: false,
    pinned: false,
    source: 'linux',
    collectionIds: ['trip'],
    ...fields,
  }) as ClipItem;

const trip: CollectionView = { id: 'trip', name: 'Trip notes!', icon: '', color: '', order: 0, localOnly: false, count: 3 };

const done = vi.fn(async () => undefined);
const clipActions: MainClipActions = { copy: done, paste: done, copyPlain: done, togglePin: done, addToStack: done, setCollection: vi.fn(async () => true), remove: vi.fn(async () => true), setConcealed: done, save: done, setType: done };

interface Harness {
  clips: readonly ClipItem[];
  view: LibraryView;
  exports?: ExportServices;
  onSummarize?: (clips: readonly ClipItem[]) => void;
  snippets?: SnippetExchangeServices;
  query?: string;
  index?: { phase: string; indexed: number; indexable: number };
  search?: GridSearch;
}

function Pane({ clips, view, exports, onSummarize, snippets, query = '', index, search = async () => [] }: Harness) {
  const { exporting, exportClips } = useClipExport(exports ?? { plaintextOfMany: async () => '', copyText: async () => undefined, saveText: () => undefined, show: () => undefined });
  return (
    <ThemeProvider>
      <LibraryGridPane
        library={{ clips, loaded: true, native: false, hasMore: false, loadingMore: false, loadMore: () => undefined }}
        search={search}
        plan={literalSearchPlan(query, { now: new Date() })}
        query={query}
        onQueryChange={() => undefined}
        view={view}
        onViewChange={() => undefined}
        filters={DEFAULT_FILTERS}
        onFiltersChange={() => undefined}
        collections={[trip]}
        collectionEditor={{ create: async () => 'x', addClip: async () => undefined, rename: async () => undefined, updateAppearance: async () => undefined, duplicate: async () => 'x', setLocalOnly: async () => undefined, remove: async () => undefined }}
        smartEditor={{ installedApps: async () => [], addIgnoreRule: async () => undefined }}
        onNotice={() => undefined}
        liveKinds={new Set(['text'])}
        settings={{ pinnedOrder: [], ignoreRules: [], hiddenSmartCollections: [], keywordOnlySearch: false, savedSearches: [] }}
        onSetting={() => undefined}
        openId={null}
        onOpenClip={() => undefined}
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
        listExport={{ exporting, exportList: (ids, target, title) => void exportClips(ids, target, title) }}
        {...(onSummarize === undefined ? {} : { onSummarize })}
        {...(snippets === undefined ? {} : { snippetExchange: snippets })}
        {...(index === undefined ? {} : { semanticIndex: index })}
      />
    </ThemeProvider>
  );
}

const openOptions = () => fireEvent.click(screen.getByRole('button', { name: /^View options/ }));
const choose = (name: string | RegExp) => fireEvent.click(screen.getByRole('menuitem', { name }));
const optionNames = () => screen.queryAllByRole('menuitem').map((item) => item.textContent);

describe('exporting the shown list from the view options', () => {
  it('saves the whole list as a text file named after the view, and shows "Exporting…" while it runs', async () => {
    let finish: (text: string) => void = () => undefined;
    const services: ExportServices = {
      plaintextOfMany: vi.fn(() => new Promise<string>((resolve) => (finish = resolve))),
      copyText: vi.fn(async () => undefined),
      saveText: vi.fn(),
      show: vi.fn(),
    };
    render(<Pane clips={[clip('a'), clip('b'), clip('c', { collectionIds: [] })]} view={{ kind: 'collection', id: 'trip' }} exports={services} />);
    openOptions();
    choose('Export…');
    expect(screen.getByRole('menuitem', { name: 'Copy all 2 clips' })).toBeTruthy();
    choose('Save as text file…');
    expect(services.plaintextOfMany).toHaveBeenCalledWith(['a', 'b']);

    openOptions();
    expect(screen.getByRole('menuitem', { name: 'Exporting…' }).getAttribute('aria-disabled')).toBe('true');
    await act(async () => finish('a\n\nb'));
    // The title's "!" becomes a hyphen, so two stand before the date.
    expect(services.saveText).toHaveBeenCalledWith(expect.stringMatching(/^vondo-trip-notes--\d{4}-\d{2}-\d{2}\.txt$/u), 'a\n\nb');
    expect(services.copyText).not.toHaveBeenCalled();
  });

  it('is offered only for non-empty collection, label and snippet views, with the singular copy label', () => {
    const cases: { view: LibraryView; clips: ClipItem[]; offered: boolean }[] = [
      { view: { kind: 'label', label: 'travel' }, clips: [clip('a', { labels: ['travel'] })], offered: true },
      { view: { kind: 'snippets' }, clips: [clip('s', { kind: 'template' })], offered: true },
      { view: { kind: 'all' }, clips: [clip('a')], offered: false },
      { view: { kind: 'collection', id: 'trip' }, clips: [clip('a', { collectionIds: [] })], offered: false },
    ];
    for (const { view, clips, offered } of cases) {
      render(<Pane clips={clips} view={view} />);
      openOptions();
      expect(optionNames().includes('Export…'), view.kind).toBe(offered);
      if (offered) {
        choose('Export…');
        expect(screen.getByRole('menuitem', { name: 'Copy the 1 clip' })).toBeTruthy();
      }
      cleanup();
    }
  });
});

describe('summarizing a collection', () => {
  it('hands only the clips that are not concealed to the ask panel', () => {
    const onSummarize = vi.fn();
    render(<Pane clips={[clip('a'), clip('secret', { concealed: true }), clip('b')]} view={{ kind: 'collection', id: 'trip' }} onSummarize={onSummarize} />);
    openOptions();
    choose('Summarize collection');
    expect(onSummarize.mock.calls[0]?.[0].map((chosen: ClipItem) => chosen.id)).toEqual(['a', 'b']);
  });

  it('is absent when every clip is concealed, outside collections, and while local AI transforms are off', () => {
    const cases: { harness: Harness }[] = [
      { harness: { clips: [clip('secret', { concealed: true })], view: { kind: 'collection', id: 'trip' }, onSummarize: vi.fn() } },
      { harness: { clips: [clip('a', { labels: ['travel'] })], view: { kind: 'label', label: 'travel' }, onSummarize: vi.fn() } },
      { harness: { clips: [clip('a')], view: { kind: 'collection', id: 'trip' } } },
    ];
    for (const { harness } of cases) {
      render(<Pane {...harness} />);
      openOptions();
      expect(optionNames()).not.toContain('Summarize collection');
      cleanup();
    }
  });
});

describe('snippet import and export', () => {
  const snippetView: Harness = { clips: [clip('s', { kind: 'template' })], view: { kind: 'snippets' } };
  const services = (entries: SnippetEntry[] = []) => ({
    snippetsForExport: vi.fn(async () => entries),
    importSnippets: vi.fn(async (list: readonly SnippetEntry[]) => list.length),
    save: vi.fn(),
    now: () => new Date(2026, 2, 4, 10),
  });
  const chooseFile = (text: string) =>
    act(async () => {
      fireEvent.change(screen.getByTestId('snippet-file'), { target: { files: [new File([text], 'snippets.json', { type: 'application/json' })] } });
    });

  it('downloads every snippet as JSON and says how many, or says there are none', async () => {
    const exchange = services([{ title: 'Address', content: '1 Main St' }]);
    render(<Pane {...snippetView} snippets={exchange} />);
    openOptions();
    choose('Export snippets…');
    expect(await screen.findByText('Exported 1 snippet.')).toBeTruthy();
    const [name, text] = exchange.save.mock.calls[0] as [string, string];
    expect(name).toBe('vondo-snippets-2026-03-04.json');
    expect(JSON.parse(text)).toMatchObject({ kind: 'vondo.snippets', snippets: [{ title: 'Address', content: '1 Main St' }] });
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('Exported 1 snippet.')).toBeNull();

    exchange.snippetsForExport.mockResolvedValueOnce([]);
    openOptions();
    choose('Export snippets…');
    expect((await screen.findByRole('alert')).textContent).toBe('There are no snippets to export.');
    expect(exchange.save).toHaveBeenCalledTimes(1);

    exchange.snippetsForExport.mockRejectedValueOnce(new Error('database locked'));
    openOptions();
    choose('Export snippets…');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Could not export the snippet library. Please try again.'));
  });

  it('imports a checked file and lists the first three entries that needed attention', async () => {
    const exchange = services();
    render(<Pane {...snippetView} snippets={exchange} />);
    const picker = vi.spyOn(screen.getByTestId('snippet-file'), 'click').mockImplementation(() => undefined);
    openOptions();
    choose('Import snippets…');
    expect(picker).toHaveBeenCalledTimes(1);
    const file = JSON.parse(exportSnippets([{ title: 'Sign-off', content: 'Regards' }], 0)) as { snippets: unknown[] };
    file.snippets.push({ title: 'Blank', content: '  ' }, { content: '' }, { title: 'Huge', content: 'x'.repeat(100_001) }, { title: 'Fourth', content: null });
    await chooseFile(JSON.stringify(file));
    expect(exchange.importSnippets).toHaveBeenCalledWith([{ title: 'Sign-off', content: 'Regards' }]);
    expect(screen.getByRole('status').textContent).toContain(
      'Imported 1 snippet. 4 needed attention: #2 (Blank): It has no content.; #3: It has no content.; #4 (Huge): Its content is too long to import.',
    );
  });

  it('writes nothing from a file that fails its checks, and says why', async () => {
    const exchange = services();
    render(<Pane {...snippetView} snippets={exchange} />);
    const cases: [string, string][] = [
      ['{ not json', "That file isn't valid JSON."],
      ['{"kind":"other","snippets":[]}', "That file isn't a Vondo snippet export."],
      ['{"kind":"vondo.snippets","version":2,"snippets":[{"title":"a","content":"b"}]}', 'That export was written by a newer version of Vondo.'],
    ];
    for (const [text, message] of cases) {
      await chooseFile(text);
      expect(screen.getByRole('alert').textContent).toBe(message);
    }
    expect(exchange.importSnippets).not.toHaveBeenCalled();

    exchange.importSnippets.mockRejectedValueOnce(new Error(''));
    await chooseFile(exportSnippets([{ title: 'a', content: 'b' }], 0));
    expect(screen.getByRole('alert').textContent).toBe("That file couldn't be imported.");
  });
});

describe('the search index banner', () => {
  const building = 'Search index still building';
  it('shows how far search by meaning has got while a query runs on a stale or indexing index', async () => {
    const cases: { harness: Partial<Harness>; shown: boolean }[] = [
      { harness: { query: 'invoice', index: { phase: 'indexing', indexed: 1234, indexable: 5678 } }, shown: true },
      { harness: { query: 'invoice', index: { phase: 'stale', indexed: 0, indexable: 12 } }, shown: true },
      { harness: { query: '', index: { phase: 'indexing', indexed: 1, indexable: 2 } }, shown: false },
      { harness: { query: 'invoice', index: { phase: 'complete', indexed: 2, indexable: 2 } }, shown: false },
      // Nothing to index, or search by meaning turned off: no promise of a count to come.
      { harness: { query: 'invoice', index: { phase: 'stale', indexed: 0, indexable: 0 } }, shown: false },
      { harness: { query: 'invoice' }, shown: false },
    ];
    for (const { harness, shown } of cases) {
      render(<Pane clips={[clip('a')]} view={{ kind: 'all' }} {...harness} />);
      await act(async () => undefined);
      expect(screen.queryByText(building) !== null, JSON.stringify(harness)).toBe(shown);
      cleanup();
    }
    render(<Pane clips={[clip('a')]} view={{ kind: 'all' }} query="invoice" index={{ phase: 'indexing', indexed: 1234, indexable: 5678 }} />);
    expect(screen.getByText(/^Showing exact-word matches for now\./u).textContent).toBe(
      `Showing exact-word matches for now. Search by meaning covers ${(1234).toLocaleString()} of ${(5678).toLocaleString()} clips so far.`,
    );
  });

  it('gives way to the failure banner when the search fails', async () => {
    render(<Pane clips={[clip('a')]} view={{ kind: 'all' }} query="invoice" index={{ phase: 'indexing', indexed: 1, indexable: 2 }} search={() => Promise.reject(new Error('index gone'))} />);
    expect(await screen.findByText('Search index unavailable', undefined, { timeout: 2000 })).toBeTruthy();
    expect(screen.queryByText(building)).toBeNull();
  });
});
