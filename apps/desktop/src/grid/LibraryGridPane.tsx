// The main window's library pane: the chip toolbar, the banners, then the grid of the current view (its
// clips, or its search results in pages) or the empty state that says why there is none. The pane
// owns the search runs, the selection and the card menu; the window owns the view, query and filters.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { logCapture } from '@vondo/core/log/log';
import { smartCollections as listSmartCollections } from '@vondo/core/search/smart-collections';
import type { SmartCollection } from '@vondo/core/search/smart-collections';
import { cardMenuItems } from '../cards/card-menu.ts';
import type { CardClip } from '../cards/card-text.ts';
import { EmptyState, WarningBanner } from '../cards/EmptyState.tsx';
import { useContextMenu } from '../ui/ContextMenu.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { ChipToolbar } from './ChipToolbar.tsx';
import { NO_SELECTION, selectAll, toggleSelection } from './layout.ts';
import type { Selection } from './layout.ts';
import { LibraryGrid } from './LibraryGrid.tsx';
import type { GridCardActions } from './LibraryGrid.tsx';
import { activeFilterCount, ALL_VIEW, DEFAULT_FILTERS, emptyChoice, snippetFolderOf, viewKey, viewList, viewTitle } from './library-view.ts';
import { selectButton, suggestedGroups } from './toolbar-model.ts';
import type { MenuItem } from '../ui/ContextMenu.tsx';
import { savedSearchesOf } from './SavedSearchChips.tsx';
import { smartMenuItems } from './smart-menu.ts';
import { useCollectionMenu } from './useCollectionMenu.tsx';
import { useGridSearch } from './useGridSearch.ts';
import { useSnippetExchange } from './snippet-exchange.ts';
import type { SnippetExchangeServices } from './snippet-exchange.ts';
import { SuggestionStrip } from './SuggestionStrip.tsx';
import type { LibraryGridPaneProps } from './pane-types.ts';
import './grid.css';

export type { GridSelection, PaneLibrary, PaneSettings, LibraryGridPaneProps, ListExport } from './pane-types.ts';

const number = new Intl.NumberFormat();

const NO_SNIPPETS: SnippetExchangeServices = {
  snippetsForExport: async () => [],
  importSnippets: async () => 0,
};

export function LibraryGridPane(props: LibraryGridPaneProps) {
  const { library, view, query, filters, collections, settings, actions, openId, onViewChange, onFiltersChange, onQueryChange } = props;
  const now = props.now ?? Date.now;
  const scroller = useRef<HTMLDivElement>(null);
  const search = useGridSearch(query, view, props.search, props.plan, library.changes);
  const key = viewKey(view);

  const [showSuggestions, setShowSuggestions] = useState(false);
  const [snippetFolder, setSnippetFolder] = useState('');
  const folderShown = view.kind === 'snippets' ? snippetFolder : '';
  // The list of the view; while the view's own list is still loading the previous one stays.
  const smart = useMemo(() => listSmartCollections(library.clips, { now: now(), hidden: settings.hiddenSmartCollections }), [library.clips, settings.hiddenSmartCollections]); // eslint-disable-line react-hooks/exhaustive-deps
  const list = useMemo(
    () => viewList(library.clips, { view, filters, results: search.results, plan: props.plan, pinnedOrder: settings.pinnedOrder, snippetFolder: folderShown, now: now() }),
    [library.clips, view, filters, search.results, props.plan, settings.pinnedOrder, folderShown], // eslint-disable-line react-hooks/exhaustive-deps
  ) as readonly CardClip[];
  const [shownKey, setShownKey] = useState(key);
  if (library.loaded && shownKey !== key) setShownKey(key);
  const resetKey = `${shownKey}\n${search.text}`;

  // The selection: cleared with the view or the debounced text, and kept to clips still listed.
  const [selection, setSelection] = useState<{ key: string; value: Selection }>({ key: resetKey, value: NO_SELECTION });
  const chosen = selection.key === resetKey ? selection.value : NO_SELECTION;
  const listIds = useMemo(() => list.map((clip) => clip.id), [list]);
  const selectedIds = useMemo(() => listIds.filter((id) => chosen.ids.has(id)), [listIds, chosen]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);
  const clear = useCallback(() => setSelection({ key: resetKey, value: NO_SELECTION }), [resetKey]);
  const toggle = useCallback((index: number, extend: boolean) => setSelection({ key: resetKey, value: toggleSelection(chosen, listIds, index, extend) }), [chosen, listIds, resetKey]);
  const all = useCallback(() => setSelection({ key: resetKey, value: selectAll(chosen, listIds) }), [chosen, listIds, resetKey]);
  const { onSelectionChange } = props;
  const shownTitle = viewTitle(view, { collections, smart });
  const selectionKey = selectedIds.join('\n');
  useEffect(() => {
    onSelectionChange?.({ ids: selectedIds, clear, selectAll: all, viewTitle: shownTitle });
  }, [selectionKey, clear, all, shownTitle]); // eslint-disable-line react-hooks/exhaustive-deps

  // Escape clears the selection before other handlers, unless taken or a dialog or menu is open.
  useEffect(() => {
    if (selectedIds.length === 0) return undefined;
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]') !== null) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      clear();
    };
    window.addEventListener('keydown', escape, { capture: true });
    return () => window.removeEventListener('keydown', escape, { capture: true });
  }, [selectedIds.length, clear]);

  const more = search.results !== null ? search.more : library.hasMore;
  const { onVisibleCountChange, onSearchingChange } = props;
  useEffect(() => onVisibleCountChange?.(list.length, more), [list.length, more, onVisibleCountChange]);
  useEffect(() => onSearchingChange?.(search.searching), [search.searching, onSearchingChange]);

  // The list's size, first card and capture pause in the diagnostic log once drawn, each time they change.
  const firstClipId = list[0]?.id ?? null;
  const { capturePaused } = props;
  useEffect(() => {
    const frame = requestAnimationFrame(() => logCapture('main.list.shown', { count: list.length, firstClipId, native: library.native, capturePaused }));
    return () => cancelAnimationFrame(frame);
  }, [list.length, firstClipId, library.native, capturePaused]);

  // The card menu and its conceal confirmation.
  const menu = useContextMenu();
  const collectionMenu = useCollectionMenu(menu, props.collectionEditor, props.onNotice, (id) => onViewChange({ kind: 'collection', id }));
  // A collection once listed and now gone (deleted here or elsewhere) no longer holds the view.
  const seenCollection = useRef<string | null>(null);
  useEffect(() => {
    if (view.kind !== 'collection') return;
    if (collections.some((collection) => collection.id === view.id)) seenCollection.current = view.id;
    else if (seenCollection.current === view.id) onViewChange(ALL_VIEW);
  }, [view, collections, onViewChange]);
  const [confirming, setConfirming] = useState<CardClip | null>(null);
  const openMenu = useCallback(
    (event: ReactMouseEvent, clip: CardClip) => {
      const isSelected = selectedSet.has(clip.id);
      menu.open(
        event,
        cardMenuItems(
          clip,
          { selected: isSelected, collections: collections.map((collection) => ({ id: collection.id, name: collection.name, emoji: collection.icon })) },
          {
            open: () => props.onOpenClip(clip),
            openLink: props.onOpenLink,
            toggleSelect: () => toggle(listIds.indexOf(clip.id), false),
            copy: () => void actions.copy(clip),
            copyPlain: () => void actions.copyPlain(clip),
            paste: () => void actions.paste(clip, false),
            pastePlain: () => void actions.paste(clip, true),
            togglePin: () => void actions.togglePin(clip),
            toggleConcealed: () => setConfirming(clip),
            addToStack: () => void actions.addToStack(clip),
            toggleCollection: (collectionId) => void actions.setCollection([clip.id], collectionId, !clip.collectionIds.includes(collectionId)),
            ...(props.onNewCollection === undefined ? {} : { newCollection: props.onNewCollection }),
            duplicate: () => props.onDuplicate(clip),
            remove: () => void actions.remove([clip.id]),
          },
        ),
      );
    },
    // The menu is built at the click; the window's callbacks are read then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [menu.open, selectedSet, collections, actions, toggle, listIds],
  );

  const { previewCards, prefetch } = library;
  const gridActions = useMemo<GridCardActions>(
    () => ({
      open: (clip) => props.onOpenClip(clip),
      paste: (clip, plain) => void actions.paste(clip, plain),
      copy: (clip) => void actions.copy(clip),
      togglePin: (clip) => void actions.togglePin(clip),
      addToStack: (clip) => void actions.addToStack(clip),
      remove: (ids) => void actions.remove(ids),
      openLink: props.onOpenLink,
      prefetch: (clip) => prefetch?.(clip.id),
      menu: openMenu,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [actions, openMenu, prefetch],
  );
  const searched = search.results !== null;
  const onCardsInView = useMemo(() => (previewCards === undefined || searched ? undefined : previewCards), [previewCards, searched]);

  const activeFilters = activeFilterCount(filters, props.plan);
  const savedSearches = useMemo(() => savedSearchesOf(settings.savedSearches), [settings.savedSearches]);

  // The view options' own entries: suggested groups, the snippet folders, the collection's stack.
  const suggestions = useMemo(() => suggestedGroups(library.clips, collections.map((collection) => collection.name)), [library.clips, collections]);
  const folders = useMemo(
    () => (view.kind === 'snippets' ? [...new Set(library.clips.filter((clip) => clip.kind === 'template').map(snippetFolderOf).filter((folder) => folder !== ''))].sort() : []),
    [view.kind, library.clips],
  );
  const extraOptions: MenuItem[] = [];
  if (suggestions.length > 0) extraOptions.push({ kind: 'item', label: `Suggested groups · ${suggestions.length}`, icon: 'sparkle', checked: showSuggestions, onSelect: () => setShowSuggestions((shown) => !shown) });
  if (folders.length > 0)
    extraOptions.push({
      kind: 'submenu',
      label: 'Folder',
      icon: 'folder',
      items: [
        { kind: 'item', label: 'All folders', checked: snippetFolder === '', onSelect: () => setSnippetFolder('') },
        ...folders.map((folder): MenuItem => ({ kind: 'item', label: folder, checked: snippetFolder === folder, onSelect: () => setSnippetFolder(folder) })),
      ],
    });
  const snippets = useSnippetExchange(props.snippetExchange ?? NO_SNIPPETS);
  // The hidden file chooser of the snippet import, kept as state so the menu can open it.
  const [snippetFile, setSnippetFile] = useState<HTMLInputElement | null>(null);
  if (view.kind === 'snippets' && props.snippetExchange !== undefined) {
    extraOptions.push(
      { kind: 'item', label: 'Import snippets…', icon: 'folder', onSelect: () => snippetFile?.click() },
      { kind: 'item', label: 'Export snippets…', icon: 'download', onSelect: () => void snippets.exportAll() },
    );
  }
  const { onSummarize, listExport } = props;
  if (view.kind === 'collection' && onSummarize !== undefined && list.some((clip) => clip.concealed !== true)) {
    extraOptions.push({ kind: 'item', label: 'Summarize collection', icon: 'sparkle', onSelect: () => onSummarize(list.filter((clip) => clip.concealed !== true)) });
  }
  if (view.kind === 'collection' && list.length > 0) extraOptions.push({ kind: 'item', label: 'Add collection to stack', icon: 'layers', onSelect: () => props.onAddManyToStack(listIds) });
  if (listExport !== undefined && (view.kind === 'collection' || view.kind === 'label' || view.kind === 'snippets') && list.length > 0) {
    extraOptions.push(
      listExport.exporting
        ? { kind: 'item', label: 'Exporting…', icon: 'download', disabled: true, onSelect: () => undefined }
        : {
            kind: 'submenu',
            label: 'Export…',
            icon: 'download',
            items: [
              { kind: 'item', label: list.length === 1 ? 'Copy the 1 clip' : `Copy all ${list.length} clips`, icon: 'copy', onSelect: () => listExport.exportList(listIds, 'copy', shownTitle) },
              { kind: 'item', label: 'Save as text file…', icon: 'download', onSelect: () => listExport.exportList(listIds, 'file', shownTitle) },
            ],
          },
    );
  }
  const title = shownTitle;
  const narrowed = query.trim() !== '' || activeFilters > 0;

  const toolbarActions =
    narrowed && list.length > 0 ? (
      <>
        {(() => {
          const allSelected = selectedIds.length === list.length;
          const button = selectButton(list.length, allSelected, more);
          return (
            <button type="button" className="toolbar-button" aria-label={button.name} onClick={all}>
              {button.text}
            </button>
          );
        })()}
        <button type="button" className="toolbar-button" onClick={() => props.onAddManyToStack(listIds)}>
          Add {list.length} to stack
        </button>
      </>
    ) : null;

  const index = props.semanticIndex;
  const indexBuilding = index !== undefined && query.trim() !== '' && (index.phase === 'stale' || index.phase === 'indexing') && index.indexable > 0;
  const syncBanner = props.syncStatus === 'offline' ? "You're offline" : props.syncStatus === 'paused' ? 'Sync paused' : null;
  const waitingForFirstPage = search.results !== null && search.results.length === 0 && search.searching;
  let body: ReactNode;
  if (list.length === 0 && !more && (waitingForFirstPage || (search.results === null && search.searching))) {
    body = (
      <div className="grid-searching" role="status">
        <span className="kit-spinner" aria-hidden="true" /> Searching…
      </div>
    );
  } else if (list.length === 0 && !more) {
    if (!library.loaded && search.results === null) body = null;
    else {
      const smartEntry: SmartCollection | undefined = view.kind === 'smart' ? smart.find((entry) => entry.id === view.id) : undefined;
      const choice = emptyChoice(view, { query: query.trim(), filtersActive: activeFilters > 0, title, ...(smartEntry === undefined ? {} : { smartDescription: smartEntry.description }) });
      const act = {
        'search-all': { label: 'Search all clips', onClick: () => {
          onFiltersChange(DEFAULT_FILTERS);
          onViewChange(ALL_VIEW);
        } },
        'clear-filters': { label: 'Clear filters', onClick: () => onFiltersChange(DEFAULT_FILTERS) },
        'new-snippet': { label: 'New clip', onClick: props.onNewSnippet },
      } as const;
      body = (
        <EmptyState
          kind={choice.kind}
          {...(choice.name === undefined ? {} : { name: choice.name })}
          {...(choice.query === undefined ? {} : { query: choice.query })}
          {...(choice.detail === undefined ? {} : { detail: choice.detail })}
          {...(choice.action === undefined || choice.action === 'pair-device' ? {} : { action: act[choice.action] })}
          {...(choice.action === 'pair-device'
            ? {
                secondaryAction: { label: 'Or pair another device →', onClick: props.onPairDevice },
                captureStatus: props.capturePaused ? { active: false, detail: 'Capture is paused. Resume it to save clips' } : { active: true, detail: 'Capture is on. Copy something to try it' },
              }
            : {})}
        />
      );
    }
  } else {
    body = (
      <LibraryGrid
        clips={list}
        scroller={scroller}
        resetKey={resetKey}
        label={title}
        selected={selectedSet}
        onToggle={toggle}
        onSelectAll={all}
        onClearSelection={clear}
        openId={openId}
        highlight={search.results === null ? '' : props.plan.text}
        actions={gridActions}
        {...(view.kind === 'pinned' ? { onReorder: (order: readonly string[]) => props.onSetting('pinnedOrder', order) } : {})}
        canLoadMore={more && (search.results !== null || library.native)}
        capped={search.results === null && library.capped === true}
        loadingMore={search.results !== null ? search.loadingMore : library.loadingMore}
        searchPageLoading={search.results !== null && search.loadingMore}
        onLoadMore={search.results !== null ? search.loadNextPage : library.loadMore}
        {...(onCardsInView === undefined ? {} : { onCardsInView })}
      />
    );
  }

  const confirmation = confirming === null ? null : confirming.concealed === true ? revealConfirmation(1) : concealConfirmation(1);
  return (
    <div className="library-pane">
      {props.searchField === null ? null : <div className="library-pane-search">{props.searchField}</div>}
      <ChipToolbar
        query={query}
        plan={props.plan}
        onQueryChange={onQueryChange}
        view={view}
        onSelect={onViewChange}
        collections={collections}
        smartCollections={smart}
        onDropOnCollection={(ids, collectionId) => void actions.setCollection(ids, collectionId, true)}
        onCollectionMenu={collectionMenu.open}
        onSmartMenu={(event, collection) =>
          menu.open(
            event,
            smartMenuItems(collection, {
              clips: library.clips,
              ignoreRules: settings.ignoreRules,
              hidden: settings.hiddenSmartCollections,
              editor: props.smartEditor,
              removeClips: (ids) => void actions.remove(ids),
              leave: (id) => {
                if (view.kind === 'smart' && view.id === id) onViewChange(ALL_VIEW);
              },
              setHidden: (ids) => props.onSetting('hiddenSmartCollections', ids),
              notify: props.onNotice,
            }),
          )
        }
        renamingId={collectionMenu.renamingId}
        onStartRename={collectionMenu.startRename}
        onRename={collectionMenu.commitRename}
        onRenameCancel={collectionMenu.cancelRename}
        filters={filters}
        onFiltersChange={onFiltersChange}
        activeFilters={activeFilters}
        liveKinds={props.liveKinds}
        keywordOnly={settings.keywordOnlySearch}
        onKeywordOnlyChange={(on) => props.onSetting('keywordOnlySearch', on)}
        actions={toolbarActions}
        savedSearches={savedSearches}
        extraOptions={extraOptions}
        onSavedSearchesChange={(searches) => props.onSetting('savedSearches', searches)}
      />
      <div className="library-results thin-scroll" ref={scroller} data-selecting={selectedIds.length > 0 || undefined}>
        <h2 className="visually-hidden">Clipboard library</h2>
        {syncBanner === null ? null : <WarningBanner title={syncBanner} body="New clips are saved locally and will sync when you reconnect." />}
        {props.above}
        {search.failed ? (
          <WarningBanner title="Search index unavailable" body="Your clips are still safe. Clear the search or retry after the local index finishes recovering." />
        ) : indexBuilding ? (
          <WarningBanner title="Search index still building" body={`Showing exact-word matches for now. Search by meaning covers ${number.format(index.indexed)} of ${number.format(index.indexable)} clips so far.`} />
        ) : null}
        {snippets.line === null || view.kind !== 'snippets' ? null : (
          <p className={snippets.line.error ? 'grid-line grid-line-error' : 'grid-line'} role={snippets.line.error ? 'alert' : 'status'}>
            {snippets.line.text}
            {snippets.line.error ? null : (
              <button type="button" className="toolbar-button" aria-label="Dismiss" onClick={snippets.dismiss}>
                ×
              </button>
            )}
          </p>
        )}
        {showSuggestions && suggestions.length > 0 ? <SuggestionStrip groups={suggestions} editor={props.collectionEditor} /> : null}
        {view.kind === 'pinned' && list.length > 1 ? <p className="grid-hint">Drag to reorder, or focus a clip and press Alt + ↑ ↓</p> : null}
        {body}
      </div>
      <input
        ref={setSnippetFile}
        type="file"
        accept=".json,application/json"
        hidden
        aria-hidden="true"
        tabIndex={-1}
        data-testid="snippet-file"
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          event.currentTarget.value = '';
          if (file !== undefined) void snippets.importText(() => file.text());
        }}
      />
      {selectedIds.length > 0 ? props.bulkBar : null}
      {props.detail}
      {menu.menu}
      {collectionMenu.layer}
      {confirming === null || confirmation === null ? null : (
        <ConfirmDialog
          title={confirmation.title}
          body={confirmation.paragraphs.join('\n\n')}
          confirmLabel={confirmation.confirmLabel}
          onCancel={() => setConfirming(null)}
          onConfirm={() => {
            const clip = confirming;
            setConfirming(null);
            void actions.setConcealed([clip.id], clip.concealed !== true);
          }}
        />
      )}
    </div>
  );
}
