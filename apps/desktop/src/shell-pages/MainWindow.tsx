// The main window's root: its own frame (title bar, workspace, notices, status bar), what fills the
// workspace, the window's events and its Escape key, and memory release while it stays hidden.
import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer, useState } from 'react';
import type { ReactNode } from 'react';
import { semanticIndexEnabled } from '@vondo/core/library/semantic-index';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { desktopBridge, openUrl } from '@vondo/core/platform/bridge';
import { showHud } from '@vondo/core/platform/hud';
import { effectiveShortcuts } from '@vondo/core/shortcuts/app-commands';
import type { AppCommandId } from '@vondo/core/shortcuts/app-commands';
import { acceleratorText } from '@vondo/core/shortcuts/keys';
import { isDesktopShell } from '@vondo/core/transport/shell';
import { transfersInProgress } from '@vondo/core/transfer/contract';
import type { IgnoreRule } from '@vondo/core/capture/ignore-types';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import type { CardClip } from '../cards/card-text.ts';
import { DetailHost } from '../detail/DetailHost.tsx';
import type { DetailActions } from '../detail/DetailHost.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import type { LibraryChanges } from '../grid/useGridSearch.ts';
import { MainSettingsPushes } from '../library/MainSettingsPushes.tsx';
import { useCollections, useDevices, useLegacyDevices, useLibraryStatus, useSemanticIndex, useSettings, useStackIds, useTrash, useTrashPaging } from '../library/useLibrary.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { windowFrameStyle } from '../shell/page.ts';
import { shownSyncState } from '../ui/kinds.ts';
import { useHiddenDormancy } from '../main-window/dormancy.ts';
import { NoticeLayer, useNotices } from '../main-window/Notices.tsx';
import { FOCUS_SEARCH_EVENT, SearchField, isSearchField } from '../main-window/SearchField.tsx';
import { StatusBar } from '../main-window/StatusBar.tsx';
import { TitleBar } from '../main-window/TitleBar.tsx';
import { closeWindow } from '../main-window/window-commands.ts';
import { useWideWindow } from '../main-window/useWideWindow.ts';
import { useTrayHost } from '../main-window/useTrayHost.ts';
import { mainClipActions } from '../main-window/clip-actions.ts';
import { initialNavigation, navigate } from './main/navigation.ts';
import { LibraryWaiting, Opening } from '../main-window/Opening.tsx';
import { useAppCommands } from './main/useAppCommands.ts';
import { useCapturePaused } from '../main-window/useCapturePaused.ts';
import { useCollectionEditor, useSmartEditor } from './main/editors.ts';
import { useExternalNavigation } from './main/useExternalNavigation.ts';
import { useLiveKinds } from '../main-window/useLiveKinds.ts';
import { useOpenDetail } from '../main-window/useOpenDetail.ts';
import { usePlanSource } from '../main-window/usePlanSource.ts';
import { useWindowEvents } from './main/useWindowEvents.ts';
import { WindowOverlays } from './main/WindowOverlays.tsx';
import { useMainBulk } from '../bulk/main-bulk.tsx';
import type { SnippetExchangeServices } from '../grid/snippet-exchange.ts';
import { runMainSearch, useMainLibrary } from '../main-window/useMainLibrary.ts';
import type { RepositorySearch } from '../main-window/useMainLibrary.ts';
import { LibraryGridPane } from '../grid/LibraryGridPane.tsx';
import type { GridSelection } from '../grid/LibraryGridPane.tsx';
import { DEFAULT_FILTERS, viewListQuery } from '../grid/library-view.ts';
import type { LibraryFilters, LibraryView } from '../grid/library-view.ts';
import type { GridSearch } from '../grid/search-pages.ts';
import { useSearchPlan } from '../library/useSearchPlan.ts';
import { saveComposedClip } from '../composer/save-composed.ts';
import type { ComposedClip } from '../composer/composer-model.ts';
import { foundClipCommand, paletteCommands } from '../palette/palette-commands.ts';
import { LIBRARY_SEARCH_LIMIT } from '../palette/palette-model.ts';
import { useOnboardingHost } from '../onboarding/useOnboardingHost.ts';
import { useTransfers, windowTransferManager } from '../transfers/useTransfers.ts';
import { ExternalRequests } from '../requests/ExternalRequests.tsx';
import '../main-window/main-window.css';

export type { WorkspaceView } from './main/navigation.ts';
export { LIBRARY_SPINNER_DELAY_MS } from '../main-window/Opening.tsx';

const PasteStackView = lazy(() => import('../paste-stack/PasteStackView.tsx').then((module) => ({ default: module.PasteStackView })));
const Settings = lazy(() => import('../settings/Settings.tsx').then((module) => ({ default: module.SettingsInWindow })));
const Transfers = lazy(() => import('../transfers/Transfers.tsx'));
const Onboarding = lazy(() => import('../onboarding/Onboarding.tsx'));
/** Whether Escape was typed in a field other than the search field. */
function typedInOtherField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (isSearchField(target)) return false;
  return target.isContentEditable || target.closest('input, textarea, select') !== null;
}

const OPEN_LAYER = '[role="dialog"], [role="alertdialog"], [role="menu"]';

/** Nothing chosen yet: what the bulk bar reads until the grid reports its selection. */
const NO_GRID_SELECTION: GridSelection = { ids: [], clear: () => undefined, selectAll: () => undefined, viewTitle: 'All clips' };

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message !== '' ? error.message : fallback);

export function MainWindow() {
  const { platform } = useShell();
  const notices = useNotices();
  const showNotice = notices.show;
  const dormant = useHiddenDormancy();
  const wide = useWideWindow();
  const settings = useSettings();
  const collections = useCollections();
  const syncStatus = useLibraryStatus();
  const legacyDevices = useLegacyDevices();
  const devices = useDevices();
  const stackIds = useStackIds();
  const trash = useTrash();
  const trashPaging = useTrashPaging();
  const transferManager = windowTransferManager();
  const transfers = useTransfers(transferManager);

  const [nav, dispatch] = useReducer(navigate, window.location.search, initialNavigation);
  const { view, settingsTab, openId, overlay, libraryView } = nav;
  const firstRun = useOnboardingHost(window.location.search);
  const onboarding = firstRun.shown;
  const openOnboarding = firstRun.openAt;
  const [search, setSearch] = useState('');
  // The index's status is read when a search first needs its banner, not at start.
  const semanticIndex = useSemanticIndex(search.trim() !== '');
  const repoSearch = useCallback<RepositorySearch>((query, options) => clipRepo().search.query(query, options), []);
  // Search results follow the same changes as the list: the back end's library changes and the repository's.
  const libraryChanges = useCallback<LibraryChanges>((listener) => {
    const stopNative = nativeLibrary().onChange(() => listener());
    const stopRepository = clipRepo().lists.subscribe(listener);
    return () => {
      stopNative();
      stopRepository();
    };
  }, []);
  // The library pane's view and filters; the back end's list is narrowed to the view's kinds, pins or
  // collection once a narrowed view has been shown.
  const [filters, setFilters] = useState<LibraryFilters>(DEFAULT_FILTERS);
  const changeLibraryView = useCallback((next: LibraryView) => dispatch({ type: 'library-view', view: next }), []);
  const library = useMainLibrary(viewListQuery(libraryView) ?? (nav.narrowedOnce ? {} : undefined));
  const clips = library.clips;
  const loaded = library.loaded;
  const [shownCount, setShownCount] = useState<{ count: number; more: boolean } | null>(null);
  const [searching, setSearching] = useState(false);
  const [selection, setSelection] = useState<GridSelection>(NO_GRID_SELECTION);
  const onVisibleCountChange = useCallback((count: number, more: boolean) => setShownCount({ count, more }), []);
  const nativeList = library.native;
  const { aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch } = settings;
  const gridSearch = useCallback<GridSearch>(
    (text, options) => runMainSearch(text, options, nativeList, { aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch }, repoSearch),
    [nativeList, aiEnrichmentEnabled, aiEmbeddingsEnabled, keywordOnlySearch, repoSearch],
  );
  // The query's plan reads the names of the listed clips' applications and devices and the collections.
  const planSource = usePlanSource(clips, collections);
  const plan = useSearchPlan(search.trim(), planSource);
  const liveKinds = useLiveKinds(clips, library.total);

  const openComposer = useCallback(() => dispatch({ type: 'compose', kind: 'text' }), []);
  const snippetFolders = useMemo(
    () => [...new Set(clips.map((item) => (normalizeSnippetSettings((item as CardClip).snippet).folder ?? '').trim()).filter((folder) => folder !== ''))].sort(),
    [clips],
  );
  const saveComposed = useCallback(
    async (clip: ComposedClip) => {
      const id = await saveComposedClip(clipRepo().edits, clip);
      dispatch({ type: 'composed', id });
      showNotice('Saved');
    },
    [showNotice],
  );

  // The capture state names the palette's pause command.
  const capture = useCapturePaused(showNotice);
  const openClipFromPalette = useCallback((id: string) => dispatch({ type: 'open-clip', id }), []);
  const searchFromPalette = useCallback(
    async (query: string) => (await clipRepo().search.query(query, { limit: LIBRARY_SEARCH_LIMIT })).map((item) => foundClipCommand(item, query, openClipFromPalette)),
    [openClipFromPalette],
  );
  const createCollection = useCallback(
    (name: string, icon: string, color: string) =>
      void clipRepo()
        .collections.createCollection(name, icon, color)
        .catch((error: unknown) => showNotice(errorText(error, 'Couldn’t create that collection'))),
    [showNotice],
  );
  const collectionEditor = useCollectionEditor();
  const smartEditor = useSmartEditor();

  const openSettings = useCallback((tab = 'General') => dispatch({ type: 'open-settings', tab }), []);
  const focusSearchSoon = useCallback(() => requestAnimationFrame(() => window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT))), []);

  useEffect(() => {
    if (onboarding !== null) void desktopBridge.tray.openMainWindow().catch(() => undefined);
    // Only the step at start asks for the window.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The clip actions of the cards and the detail, and the open clip read from the native list.
  const nativeShown = library.native;
  useWindowEvents(dispatch, focusSearchSoon, nativeShown);
  const openDetail = useOpenDetail(nativeShown, openId);
  const refetchOpen = openDetail.refetch;
  const actions = useMemo(
    () =>
      mainClipActions({
        repo: clipRepo,
        clipboard: {
          copy: (clip) => desktopBridge.clipboard.copy(clip),
          paste: (clip, options) => desktopBridge.clipboard.paste(clip, options),
          copyText: (text) => desktopBridge.clipboard.copyText(text),
        },
        native: () => (nativeShown ? nativeLibrary() : undefined),
        show: showNotice,
        addResult: notices.addResult,
        hud: showHud,
        closeOpen: (ids) => dispatch({ type: 'detail-gone', ids }),
        refetchOpen,
      }),
    [nativeShown, showNotice, notices.addResult, refetchOpen],
  );
  const bulkCollections = useMemo(() => collections.map((collection) => ({ id: collection.id, name: collection.name, emoji: collection.icon })), [collections]);
  const bulk = useMainBulk({
    selection,
    clips,
    hasMore: library.hasMore,
    collections: bulkCollections,
    actions,
    addResult: notices.addResult,
    show: showNotice,
    otherDevices: devices.filter((device) => !device.isCurrent && device.paired).length,
    transformsEnabled: settings.aiTransformsEnabled,
  });
  const snippetExchange = useMemo<SnippetExchangeServices>(
    () => ({ snippetsForExport: () => clipRepo().edits.snippetsForExport(), importSnippets: (entries) => clipRepo().edits.importSnippets(entries) }),
    [],
  );
  const detailActions = useMemo<DetailActions>(
    () => ({
      togglePin: (clip) => void actions.togglePin(clip),
      addToStack: (clip) => void actions.addToStack(clip),
      remove: (clip) => void actions.remove([clip.id]),
      conceal: (clip) => dispatch({ type: 'open-overlay', overlay: { kind: 'conceal', clip } }),
      copy: (clip) => void actions.copy(clip),
      copyText: (text) =>
        void desktopBridge.clipboard.copyText(text).then(
          () => showNotice('Copied'),
          (error: unknown) => showNotice(errorText(error, 'Could not copy')),
        ),
      save: (clip, changes) => actions.save(clip.id, changes),
      setType: (clip, type) => actions.setType(clip.id, type),
      setCollection: (clip, collectionId, present) => void actions.setCollection([clip.id], collectionId, present),
    }),
    [actions, showNotice],
  );

  const navigation = useExternalNavigation({ dispatch, showNotice, nativeShown, openOnboarding });

  const shortcuts = useMemo(() => effectiveShortcuts(settings.appShortcuts), [settings.appShortcuts]);
  const keysOf = (id: AppCommandId) => {
    const accelerator = shortcuts.find((entry) => entry.id === id)?.accelerator ?? '';
    return accelerator === '' ? null : acceleratorText(accelerator);
  };

  // The in-app commands, run by their shortcuts and from the palette.
  const trayHost = useTrayHost();
  const quit = useCallback(() => {
    desktopBridge.tray.quit().catch((error: unknown) => showNotice(errorText(error, 'Couldn’t quit Vondo')));
  }, [showNotice]);
  const runCommand = useAppCommands({ dispatch, overlay, onboardingShown: onboarding !== null, shortcuts, focusSearch: focusSearchSoon, openOnboarding, toggleCapture: capture.toggle });

  const paletteOpen = overlay?.kind === 'palette';
  const palette = useMemo(
    () =>
      paletteOpen
        ? paletteCommands({ shortcuts, capturePaused: capture.paused, stackSize: stackIds.length, trashSize: trash.length, trashHasMore: trashPaging.hasMore, clips, runCommand, openClip: openClipFromPalette, quit })
        : [],
    [paletteOpen, shortcuts, capture.paused, stackIds.length, trash.length, trashPaging.hasMore, clips, runCommand, openClipFromPalette, quit],
  );

  // Escape with nothing else open: close the settings, else leave the transfers, else hide the window.
  useEffect(() => {
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.repeat || event.defaultPrevented || !isDesktopShell()) return;
      if (onboarding !== null || openId !== null || overlay !== null) return;
      if (typedInOtherField(event.target) || document.querySelector(OPEN_LAYER) !== null) return;
      event.preventDefault();
      if (settingsTab !== null) dispatch({ type: 'close-settings' });
      else if (view === 'transfers') dispatch({ type: 'show', view: 'all' });
      else void closeWindow();
    };
    window.addEventListener('keydown', escape);
    return () => window.removeEventListener('keydown', escape);
  }, [onboarding, openId, overlay, settingsTab, view]);

  const total = library.total;
  const searchShown = settingsTab === null && view !== 'stack' && view !== 'trash' && view !== 'transfers';
  const searchField = (
    <SearchField value={search} onChange={setSearch} total={total} fullText={settings.fullTextSearchEnabled} searching={searching && search.trim() !== ''} />
  );
  const openDetailItem = openDetail.item;

  let workspace: ReactNode;
  let title: string | undefined;
  if (onboarding !== null) {
    title = onboarding.step === 'pairing' && !onboarding.firstRun ? 'Pair a device' : 'Welcome';
    workspace = (
      <Suspense fallback={<Opening text="Opening setup…" />}>
        <Onboarding
          key={`${onboarding.firstRun ? 'first-run' : 'asked'}-${onboarding.initial}`}
          initialStep={onboarding.initial}
          showProgress={onboarding.firstRun}
          onStepChange={firstRun.stepChanged}
          onDone={firstRun.done}
        />
      </Suspense>
    );
  } else if (settingsTab !== null) {
    title = 'Settings';
    workspace = (
      <Suspense fallback={<Opening />}>
        <Settings tab={settingsTab} updateCheck={nav.updateCheck} onOpenOnboarding={openOnboarding} onClose={() => dispatch({ type: 'close-settings' })} />
      </Suspense>
    );
  } else if (view === 'transfers') {
    workspace = (
      <Suspense fallback={<Opening />}>
        <Transfers onOpenSettings={() => openSettings('File transfers')} onOpenSyncSettings={() => openSettings('Sync')} onPairDevice={() => openSettings('Devices')} />
      </Suspense>
    );
  } else if ((clips.length === 0 && !loaded && search.trim() === '' && !notices.nativeFailed) || dormant) {
    workspace = <LibraryWaiting dormant={dormant} />;
  } else if (view === 'stack') {
    workspace = (
      <Suspense fallback={<Opening />}>
        <PasteStackView onBack={() => dispatch({ type: 'show', view: 'all', keepSettings: true })} />
      </Suspense>
    );
  } else if (view === 'trash') {
    workspace = <Opening text="Opening Trash…" />;
  } else {
    workspace = (
      <LibraryGridPane
        library={{
          clips,
          loaded,
          native: nativeShown,
          hasMore: library.hasMore,
          loadingMore: library.loadingMore,
          loadMore: library.loadMore,
          changes: libraryChanges,
          ...(nativeShown
            ? {
                previewCards: (ids: readonly string[]) => void nativeLibrary().previewMainCards(ids.filter((id) => {
                  const clip = clips.find((item) => item.id === id);
                  return clip !== undefined && clip.body === undefined && clip.cardPreview === undefined;
                })).catch(() => undefined),
                prefetch: (id: string) => void nativeLibrary().prefetch(id).catch(() => undefined),
              }
            : {}),
        }}
        search={gridSearch}
        plan={plan}
        query={search}
        onQueryChange={setSearch}
        view={libraryView}
        onViewChange={changeLibraryView}
        filters={filters}
        onFiltersChange={setFilters}
        collections={collections}
        collectionEditor={collectionEditor}
        smartEditor={smartEditor}
        onNotice={(message, timeoutMs) => showNotice(timeoutMs === undefined ? message : { message, timeoutMs })}
        liveKinds={liveKinds}
        settings={{ pinnedOrder: settings.pinnedOrder, ignoreRules: settings.ignoreRules as readonly IgnoreRule[], hiddenSmartCollections: settings.hiddenSmartCollections, keywordOnlySearch: settings.keywordOnlySearch, savedSearches: settings.savedSearches }}
        onSetting={(key, value) => void clipRepo().settings.updateSetting(key, value).catch((error: unknown) => showNotice(errorText(error, 'Could not save that setting')))}
        openId={openId}
        bulkBar={bulk.dock}
        above={bulk.ask}
        listExport={bulk.listExport}
        {...(bulk.summarize === undefined ? {} : { onSummarize: bulk.summarize })}
        snippetExchange={snippetExchange}
        {...(semanticIndexEnabled(settings) ? { semanticIndex } : {})}
        onOpenClip={(clip) => dispatch({ type: 'toggle-detail', id: clip.id })}
        actions={actions}
        onDuplicate={(clip) => void clipRepo().edits.duplicateClip(clip.id).catch((error: unknown) => showNotice(errorText(error, 'Could not duplicate clip')))}
        onOpenLink={(address) => void openUrl(address).catch(() => showNotice('Could not open the link'))}
        onNewCollection={() => dispatch({ type: 'open-overlay', overlay: { kind: 'new-collection' } })}
        onNewSnippet={() => dispatch({ type: 'compose', kind: 'snippet' })}
        onPairDevice={() => openSettings('Devices')}
        onAddManyToStack={(ids) => void clipRepo().stack.addMany(ids).then(() => showNotice(ids.length === 1 ? 'Added 1 clip to the stack' : `Added ${ids.length} clips to the stack`), (error: unknown) => showNotice(errorText(error, 'Could not add to the stack')))}
        syncStatus={shownSyncState(syncStatus, devices.length <= 1)}
        capturePaused={capture.paused}
        searchField={!wide && searchShown ? searchField : null}
        onVisibleCountChange={onVisibleCountChange}
        onSearchingChange={setSearching}
        onSelectionChange={setSelection}
        detail={
          <DetailHost
            clipId={openId}
            onClose={() => dispatch({ type: 'detail', id: null })}
            onOpenClip={(id) => dispatch({ type: 'detail', id })}
            actions={detailActions}
            {...(nativeShown ? { findClip: (id: string) => (openDetailItem?.id === id ? (openDetailItem as CardClip) : (clips.find((clip) => clip.id === id) as CardClip | undefined)) } : {})}
          />
        }
      />
    );
  }

  return (
    <main className="window-root main-window main-frame" style={windowFrameStyle(platform)}>
      <MainSettingsPushes />
      <TitleBar
        {...(title === undefined ? {} : { title })}
        plain={onboarding !== null}
        search={wide && searchShown && onboarding === null ? searchField : null}
        transfersInProgress={transfersInProgress(transfers)}
        transfersOpen={view === 'transfers'}
        settingsOpen={settingsTab !== null}
        shortcuts={{ newClip: keysOf('new-clip'), sendFiles: keysOf('send-files'), settings: keysOf('settings') }}
        onNewClip={openComposer}
        onNewCollection={() => dispatch({ type: 'open-overlay', overlay: { kind: 'new-collection' } })}
        onSendFiles={() => dispatch({ type: 'toggle-transfers' })}
        onSettings={() => dispatch({ type: 'toggle-settings' })}
        {...(trayHost === 'absent' ? { onQuit: quit } : {})}
      />
      <div className="main-workspace">{workspace}</div>
      <NoticeLayer api={notices} />
      <ExternalRequests navigation={navigation} loaded={loaded} transfers={transfers} transferManager={transferManager} />
      <WindowOverlays
        overlay={overlay}
        dispatch={dispatch}
        setConcealed={actions.setConcealed}
        snippetFolders={snippetFolders}
        saveComposed={saveComposed}
        palette={palette}
        searchFromPalette={searchFromPalette}
        settings={settings}
        shortcuts={shortcuts}
        openSettings={openSettings}
        createCollection={createCollection}
      />
      {onboarding === null ? (
        <StatusBar
          sync={shownSyncState(syncStatus, devices.length <= 1)}
          shown={searchShown && shownCount !== null && (search.trim() !== '' || shownCount.count !== clips.length) ? shownCount.count : undefined}
          total={total}
          more={shownCount?.more ?? library.hasMore}
          outdatedDevices={legacyDevices.length}
          stackSize={stackIds.length}
          onOpenStack={() => dispatch({ type: 'show', view: 'stack' })}
        />
      ) : null}
    </main>
  );
}
