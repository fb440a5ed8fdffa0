// The main window's root: its own frame (title bar, workspace, notices, status bar), what fills the
// workspace, the window's events and its Escape key, and memory release while it stays hidden.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { semanticIndexEnabled } from '@vondo/core/library/semantic-index';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { desktopBridge, openUrl } from '@vondo/core/platform/bridge';
import { showHud } from '@vondo/core/platform/hud';
import { commandForPress, effectiveShortcuts, isTypingTarget } from '@vondo/core/shortcuts/app-commands';
import type { AppCommandId } from '@vondo/core/shortcuts/app-commands';
import { acceleratorText } from '@vondo/core/shortcuts/keys';
import { isDesktopShell } from '@vondo/core/transport/shell';
import type { CardClip } from '../cards/card-text.ts';
import { DetailHost } from '../detail/DetailHost.tsx';
import type { DetailActions } from '../detail/DetailHost.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import type { LibraryChanges } from '../grid/useGridSearch.ts';
import { MainSettingsPushes } from '../library/MainSettingsPushes.tsx';
import { useCollections, useDevices, useLegacyDevices, useLibraryStatus, useSemanticIndex, useSettings, useStackIds } from '../library/useLibrary.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { windowFrameStyle } from '../shell/page.ts';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { shownSyncState } from '../ui/kinds.ts';
import { useHiddenDormancy } from '../main-window/dormancy.ts';
import { NoticeLayer, useNotices } from '../main-window/Notices.tsx';
import { FOCUS_SEARCH_EVENT, SearchField, isEmptySearchField } from '../main-window/SearchField.tsx';
import { StatusBar } from '../main-window/StatusBar.tsx';
import { TitleBar } from '../main-window/TitleBar.tsx';
import { closeWindow } from '../main-window/window-commands.ts';
import { useWideWindow } from '../main-window/useWideWindow.ts';
import { useTrayHost } from '../main-window/useTrayHost.ts';
import { mainClipActions } from '../main-window/clip-actions.ts';
import { useMainBulk } from '../bulk/main-bulk.tsx';
import type { SnippetExchangeServices } from '../grid/snippet-exchange.ts';
import { runMainSearch, useMainLibrary } from '../main-window/useMainLibrary.ts';
import type { RepositorySearch } from '../main-window/useMainLibrary.ts';
import { LibraryGridPane } from '../grid/LibraryGridPane.tsx';
import type { GridSelection } from '../grid/LibraryGridPane.tsx';
import { ALL_VIEW, DEFAULT_FILTERS, viewListQuery } from '../grid/library-view.ts';
import type { LibraryFilters, LibraryView } from '../grid/library-view.ts';
import type { GridSearch } from '../grid/search-pages.ts';
import type { CollectionEditor } from '../grid/useCollectionMenu.tsx';
import type { SmartEditor } from '../grid/smart-menu.ts';
import type { IgnoreRule } from '@vondo/core/capture/ignore-types';
import { useSearchPlan, windowPlanSource } from '../library/useSearchPlan.ts';
import type { PlanSource } from '../library/useSearchPlan.ts';
import { useClipRepo } from '../library/LibraryContext.tsx';
import { startStackAlert } from '../main-window/start-stack.ts';
import { saveComposedClip } from '../composer/save-composed.ts';
import type { ComposedClip, ComposerKind } from '../composer/composer-model.ts';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import { useTrash, useTrashPaging } from '../library/useLibrary.ts';
import { foundClipCommand, paletteCommands } from '../palette/palette-commands.ts';
import { LIBRARY_SEARCH_LIMIT } from '../palette/palette-model.ts';
import type { RegistryCommand } from '../shortcuts/KeyboardHelp.tsx';
import { APP_COMMANDS } from '@vondo/core/shortcuts/app-commands';
import { GLOBAL_SHORTCUTS } from '@vondo/core/shortcuts/keys';
import { transfersInProgress } from '@vondo/core/transfer/contract';
import { useOnboardingHost } from '../onboarding/useOnboardingHost.ts';
import { useTransfers, windowTransferManager } from '../transfers/useTransfers.ts';
import { ExternalRequests } from '../requests/ExternalRequests.tsx';
import type { WindowNavigation } from '../requests/ExternalRequests.tsx';
import '../main-window/main-window.css';

const PasteStackView = lazy(() => import('../paste-stack/PasteStackView.tsx').then((module) => ({ default: module.PasteStackView })));
const Settings = lazy(() => import('../settings/Settings.tsx').then((module) => ({ default: module.SettingsInWindow })));
const Transfers = lazy(() => import('../transfers/Transfers.tsx'));
const Onboarding = lazy(() => import('../onboarding/Onboarding.tsx'));
const NewClipComposer = lazy(() => import('../composer/NewClipComposer.tsx'));
const NewCollectionDialog = lazy(() => import('../collections/NewCollectionDialog.tsx'));
const CommandPalette = lazy(() => import('../palette/CommandPalette.tsx'));
// The help's sections are drawn up by its own module, so that all of it loads on first use.
const KeyboardHelp = lazy(() =>
  import('../shortcuts/KeyboardHelp.tsx').then((module) => ({
    default: ({ globals, commands, onChangeShortcuts, onClose }: { globals: Readonly<Record<string, string>>; commands: readonly RegistryCommand[]; onChangeShortcuts: () => void; onClose: () => void }) => (
      <module.KeyboardHelp sections={module.keyboardHelpSections(globals, commands)} onChangeShortcuts={onChangeShortcuts} onClose={onClose} />
    ),
  })),
);

export type WorkspaceView = 'all' | 'stack' | 'transfers' | 'trash';

/** The library's wait before it shows that it is still opening. */
export const LIBRARY_SPINNER_DELAY_MS = 1_000;

function Opening({ text = 'Opening…' }: { text?: string }) {
  return (
    <div className="main-opening" role="status" aria-live="polite">
      <span className="kit-spinner" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

/** Empty at first; after a second of waiting, the library's spinner. */
function LibraryWaiting({ dormant }: { dormant: boolean }) {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (dormant) return undefined;
    const timer = setTimeout(() => setLate(true), LIBRARY_SPINNER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [dormant]);
  return dormant || !late ? <div className="main-waiting" /> : <Opening text="Opening your library…" />;
}

const viewAtStart = (): WorkspaceView => (new URLSearchParams(window.location.search).get('view') === 'stack' ? 'stack' : 'all');

/** Whether Escape was typed in a field other than the search field. */
function typedInOtherField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.getAttribute('aria-label') === 'Search clips') return false;
  return target.isContentEditable || target.closest('input, textarea, select') !== null;
}

const OPEN_LAYER = '[role="dialog"], [role="alertdialog"], [role="menu"]';

function ConcealConfirmation({ clip, onCancel, onConfirm }: { clip: CardClip; onCancel: () => void; onConfirm: () => void }) {
  const confirmation = clip.concealed === true ? revealConfirmation(1) : concealConfirmation(1);
  return <ConfirmDialog title={confirmation.title} body={confirmation.paragraphs.join('\n\n')} confirmLabel={confirmation.confirmLabel} onCancel={onCancel} onConfirm={onConfirm} />;
}

/** Nothing chosen yet: what the bulk bar reads until the grid reports its selection. */
const NO_GRID_SELECTION: GridSelection = { ids: [], clear: () => undefined, selectAll: () => undefined, viewTitle: 'All clips' };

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

  const [view, setView] = useState<WorkspaceView>(viewAtStart);
  const [settingsTab, setSettingsTab] = useState<string | null>(null);
  const [updateCheck, setUpdateCheck] = useState(0);
  const firstRun = useOnboardingHost(window.location.search);
  const onboarding = firstRun.shown;
  const openOnboarding = firstRun.openAt;
  const [openId, setOpenId] = useState<string | null>(null);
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
  const [libraryView, setLibraryView] = useState<LibraryView>(ALL_VIEW);
  const [filters, setFilters] = useState<LibraryFilters>(DEFAULT_FILTERS);
  const [narrowedOnce, setNarrowedOnce] = useState(false);
  const changeLibraryView = useCallback((next: LibraryView) => {
    if (viewListQuery(next) !== undefined) setNarrowedOnce(true);
    setLibraryView(next);
  }, []);
  const library = useMainLibrary(viewListQuery(libraryView) ?? (narrowedOnce ? {} : undefined));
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
  const vocabulary = useRef({ clips, collections });
  useEffect(() => {
    vocabulary.current = { clips, collections };
  }, [clips, collections]);
  const planSource = useMemo<PlanSource>(
    () => ({
      get backend() {
        return windowPlanSource.backend;
      },
      context: () => {
        const { clips: listed, collections: named } = vocabulary.current;
        const distinct = (values: readonly (string | undefined)[]) => [...new Set(values.map((value) => value?.trim() ?? '').filter((value) => value !== ''))].sort();
        return {
          now: new Date(),
          vocabulary: {
            apps: distinct(listed.map((clip) => clip.sourceApp)),
            devices: distinct(listed.map((clip) => clip.deviceName)),
            collections: named.map((collection) => ({ id: collection.id, name: collection.name })),
          },
        };
      },
    }),
    [],
  );
  const plan = useSearchPlan(search.trim(), planSource);
  // Kinds in the library: those of the listed clips and those the repository reports as live.
  const repo = useClipRepo() as { search?: { liveClipTypes?: () => Promise<string[]> } };
  const [liveTypes, setLiveTypes] = useState<readonly string[]>([]);
  useEffect(() => {
    let live = true;
    repo.search?.liveClipTypes?.().then((types) => live && setLiveTypes(types), () => undefined);
    return () => {
      live = false;
    };
  }, [repo, library.total]);
  const liveKinds = useMemo(() => new Set([...liveTypes, ...clips.map((clip) => clip.kind as string)]), [liveTypes, clips]);

  // The new clip composer: the kind it opens on, or null while it is closed.
  const [composer, setComposer] = useState<ComposerKind | null>(null);
  const openComposer = useCallback(() => {
    setSettingsTab(null);
    setComposer('text');
  }, []);
  const snippetFolders = useMemo(
    () => [...new Set(clips.map((item) => (normalizeSnippetSettings((item as CardClip).snippet).folder ?? '').trim()).filter((folder) => folder !== ''))].sort(),
    [clips],
  );
  const saveComposed = useCallback(
    async (clip: ComposedClip) => {
      const id = await saveComposedClip(clipRepo().edits, clip);
      setComposer(null);
      setView('all');
      if (id !== undefined) setOpenId(id);
      showNotice('Saved');
    },
    [showNotice],
  );
  useEffect(() => desktopBridge.hotkey.onCreateClip(() => openComposer()), [openComposer]);
  const [newCollection, setNewCollection] = useState(false);

  // The command palette and the keyboard help, never both at once; the capture state names the
  // palette's pause command.
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [capturePaused, setCapturePaused] = useState(false);
  useEffect(() => {
    let live = true;
    void desktopBridge.capture
      .getState()
      .then((state) => live && setCapturePaused(state.paused))
      .catch(() => undefined);
    const stop = desktopBridge.capture.onStateChanged((state) => setCapturePaused(state.paused));
    return () => {
      live = false;
      stop();
    };
  }, []);
  const openClipFromPalette = useCallback((id: string) => {
    setSettingsTab(null);
    setView('all');
    setOpenId(id);
  }, []);
  const searchFromPalette = useCallback(
    async (query: string) => (await clipRepo().search.query(query, { limit: LIBRARY_SEARCH_LIMIT })).map((item) => foundClipCommand(item, query, openClipFromPalette)),
    [openClipFromPalette],
  );
  const createCollection = useCallback(
    (name: string, icon: string, color: string) =>
      void clipRepo()
        .collections.createCollection(name, icon, color)
        .catch((error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Couldn’t create that collection')),
    [showNotice],
  );

  const collectionEditor = useMemo<CollectionEditor>(
    () => ({
      create: (name) => clipRepo().collections.createCollection(name),
      addClip: (clipId, collectionId) => clipRepo().edits.setClipCollection(clipId, collectionId, true),
      rename: (id, name) => clipRepo().collections.renameCollection(id, name),
      updateAppearance: (id, icon, color) => clipRepo().collections.updateCollectionAppearance(id, icon, color),
      duplicate: (id) => clipRepo().collections.duplicateCollection(id),
      setLocalOnly: (id, on) => clipRepo().collections.setCollectionLocalOnly(id, on),
      remove: (id) => clipRepo().collections.deleteCollection(id),
    }),
    [],
  );
  const smartEditor = useMemo<SmartEditor>(
    () => ({
      installedApps: () => desktopBridge.platform.installedApps(),
      addIgnoreRule: (rule) => clipRepo().settings.addIgnoreRule(rule),
    }),
    [],
  );

  const openSettings = useCallback((tab = 'General') => setSettingsTab(tab), []);
  const focusSearchSoon = useCallback(() => requestAnimationFrame(() => window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT))), []);

  useEffect(() => {
    if (onboarding !== null) void desktopBridge.tray.openMainWindow().catch(() => undefined);
    // Only the step at start asks for the window.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const stops = [
      desktopBridge.tray.onWindowShown(() => {
        setSettingsTab(null);
        setPaletteOpen(false);
        setHelpOpen(false);
        focusSearchSoon();
      }),
      desktopBridge.tray.onOpenSettings(() => openSettings()),
      desktopBridge.tray.onOpenUpdates((check) => {
        openSettings();
        if (check === true) setUpdateCheck((count) => count + 1);
      }),
      desktopBridge.tray.onOpenClip((clipId) => {
        setSettingsTab(null);
        setView('all');
        setOpenId(clipId);
      }),
      desktopBridge.tray.onOpenLibrary((target) => {
        setSettingsTab(null);
        setOpenId(null);
        setView(target?.stack === true ? 'stack' : 'all');
        if (typeof target?.search === 'string') focusSearchSoon();
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [openSettings, focusSearchSoon]);

  // The clip actions of the cards and the detail, and the open clip read from the native list.
  const nativeShown = library.native;
  const [openDetail, setOpenDetail] = useState<ClipItem | null>(null);
  const openIdRef = useRef(openId);
  useEffect(() => {
    openIdRef.current = openId;
  }, [openId]);
  // The detail's conceal (or stop-concealing) asks first.
  const [concealing, setConcealing] = useState<CardClip | null>(null);
  useEffect(() => {
    // A detail of an earlier clip stays until replaced; only the one with the open id is shown.
    if (!nativeShown || openId === null) return undefined;
    let live = true;
    const fetchOpen = () =>
      void nativeLibrary()
        .detail(openId)
        .then((item) => {
          if (live) setOpenDetail(item);
        }, () => undefined);
    fetchOpen();
    const stop = nativeLibrary().onChange((ids) => {
      if (ids === null || ids.includes(openId)) fetchOpen();
    });
    return () => {
      live = false;
      stop();
    };
  }, [nativeShown, openId]);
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
        closeOpen: (ids) => setOpenId((current) => (current !== null && ids.includes(current) ? null : current)),
        refetchOpen: (ids) => {
          const current = openIdRef.current;
          if (nativeShown && current !== null && ids.includes(current)) void nativeLibrary().detail(current).then((item) => setOpenDetail(item), () => undefined);
        },
      }),
    [nativeShown, showNotice, notices.addResult],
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
      conceal: (clip) => setConcealing(clip),
      copy: (clip) => void actions.copy(clip),
      copyText: (text) =>
        void desktopBridge.clipboard.copyText(text).then(
          () => showNotice('Copied'),
          (error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Could not copy'),
        ),
      save: (clip, changes) => actions.save(clip.id, changes),
      setType: (clip, type) => actions.setType(clip.id, type),
      setCollection: (clip, collectionId, present) => void actions.setCollection([clip.id], collectionId, present),
    }),
    [actions, showNotice],
  );

  // What links, shortcuts and offers from outside the page may do to the window.
  const navigation = useMemo<WindowNavigation>(
    () => ({
      closeSettings: () => setSettingsTab(null),
      showAll: () => {
        setView('all');
        changeLibraryView(ALL_VIEW);
      },
      showSnippets: () => {
        setView('all');
        changeLibraryView({ kind: 'snippets' });
      },
      showCollection: (id) => {
        setOpenId(null);
        setView('all');
        changeLibraryView({ kind: 'collection', id });
      },
      showTransfers: () => {
        setOpenId(null);
        setView('transfers');
      },
      openClip: (id) => setOpenId(id),
      openSettings: () => openSettings('General'),
      openPairing: () => openOnboarding('pairing'),
      focusSearch: (query) => requestAnimationFrame(() => window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT, { detail: query }))),
      notice: showNotice,
      paste: async (clip) => {
        const full = nativeShown && clip.body === undefined ? ((await nativeLibrary().detail(clip.id)) ?? clip) : clip;
        return desktopBridge.clipboard.paste(full, { plainText: true });
      },
      copy: async (clip) => {
        const full = nativeShown && clip.body === undefined ? ((await nativeLibrary().detail(clip.id)) ?? clip) : clip;
        await desktopBridge.clipboard.copy(full);
      },
    }),
    [openSettings, showNotice, nativeShown, openOnboarding, changeLibraryView],
  );

  // The stack shortcut pressed anywhere: a run starts with the queued clips, its answer on the HUD.
  useEffect(
    () =>
      desktopBridge.hotkey.onStartStack(() => {
        const queued = clipRepo().stack.getSnapshot();
        const run = queued.length === 0 ? Promise.resolve(null) : desktopBridge.clipboard.pasteStack(queued);
        void run.then(
          (answer) => startStackAlert(answer, queued.length),
          () => startStackAlert('failed', queued.length),
        ).then((alert) => (alert === null ? undefined : showHud(alert))).catch(() => undefined);
      }),
    [],
  );

  // A capture saved: the native list catches up, in case its change event was missed.
  useEffect(
    () =>
      desktopBridge.capture.onProgress((progress) => {
        if (progress.phase === 'saved' && nativeShown) void nativeLibrary().syncMainAfterCapture().catch(() => undefined);
      }),
    [nativeShown],
  );

  const shortcuts = useMemo(() => effectiveShortcuts(settings.appShortcuts), [settings.appShortcuts]);
  const keysOf = (id: AppCommandId) => {
    const accelerator = shortcuts.find((entry) => entry.id === id)?.accelerator ?? '';
    return accelerator === '' ? null : acceleratorText(accelerator);
  };

  // The in-app commands, run by their shortcuts and from the palette.
  const trayHost = useTrayHost();
  const quit = useCallback(() => {
    desktopBridge.tray.quit().catch((error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Couldn’t quit Vondo'));
  }, [showNotice]);
  const runCommand = useCallback(
    (id: AppCommandId) => {
      const actions: Record<AppCommandId, () => void> = {
        settings: () => openSettings(),
        search: () => {
          setSettingsTab(null);
          setView('all');
          focusSearchSoon();
        },
        'paste-stack': () => {
          setSettingsTab(null);
          setView('stack');
        },
        trash: () => {
          setView((current) => (current === 'trash' ? 'all' : current));
          openSettings('Trash');
        },
        'send-files': () => {
          setSettingsTab(null);
          setOpenId(null);
          setView('transfers');
        },
        'new-clip': openComposer,
        palette: () => {
          setHelpOpen(false);
          setPaletteOpen((open) => !open);
        },
        help: () => {
          setPaletteOpen(false);
          setHelpOpen((open) => !open);
        },
        'pair-device': () => openOnboarding('pairing'),
        'setup-ai': () => openOnboarding('models'),
        'toggle-capture': () => {
          void desktopBridge.capture
            .getState()
            .then((state) => desktopBridge.capture.setPaused(!state.paused))
            .then((state) => setCapturePaused(state.paused))
            .catch((error: unknown) => showNotice(error instanceof Error ? error.message : 'Could not change capture'));
        },
      };
      actions[id]();
    },
    [openSettings, openComposer, focusSearchSoon, showNotice, openOnboarding],
  );
  useEffect(() => {
    const press = (event: KeyboardEvent) => {
      if (event.defaultPrevented || onboarding !== null || composer !== null || newCollection) return;
      if (event.target instanceof Element && event.target.closest('.shortcut-capture') !== null) return;
      const typing = isTypingTarget(event.target) && !isEmptySearchField(event.target);
      const id = commandForPress(event, shortcuts, { overlayOpen: paletteOpen || helpOpen, typing });
      if (id === undefined) return;
      event.preventDefault();
      runCommand(id);
    };
    window.addEventListener('keydown', press);
    return () => window.removeEventListener('keydown', press);
  }, [shortcuts, onboarding, composer, newCollection, paletteOpen, helpOpen, runCommand]);

  const palette = useMemo(
    () =>
      paletteOpen
        ? paletteCommands({ shortcuts, capturePaused, stackSize: stackIds.length, trashSize: trash.length, trashHasMore: trashPaging.hasMore, clips, runCommand, openClip: openClipFromPalette, quit })
        : [],
    [paletteOpen, shortcuts, capturePaused, stackIds.length, trash.length, trashPaging.hasMore, clips, runCommand, openClipFromPalette, quit],
  );

  // Escape with nothing else open: close the settings, else leave the transfers, else hide the window.
  useEffect(() => {
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.repeat || event.defaultPrevented || !isDesktopShell()) return;
      if (onboarding !== null || openId !== null || composer !== null || paletteOpen || helpOpen) return;
      if (typedInOtherField(event.target) || document.querySelector(OPEN_LAYER) !== null) return;
      event.preventDefault();
      if (settingsTab !== null) setSettingsTab(null);
      else if (view === 'transfers') setView('all');
      else void closeWindow();
    };
    window.addEventListener('keydown', escape);
    return () => window.removeEventListener('keydown', escape);
  }, [onboarding, openId, composer, paletteOpen, helpOpen, settingsTab, view]);

  const total = library.total;
  const searchShown = settingsTab === null && view !== 'stack' && view !== 'trash' && view !== 'transfers';
  const searchField = (
    <SearchField value={search} onChange={setSearch} total={total} fullText={settings.fullTextSearchEnabled} searching={searching && search.trim() !== ''} />
  );
  const showStack = () => {
    setSettingsTab(null);
    setView('stack');
  };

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
        <Settings
          tab={settingsTab}
          updateCheck={updateCheck}
          onOpenOnboarding={openOnboarding}
          onClose={() => setSettingsTab(null)}
        />
      </Suspense>
    );
  } else if (view === 'transfers') {
    workspace = (
      <Suspense fallback={<Opening />}>
        <Transfers
          onOpenSettings={() => openSettings('File transfers')}
          onOpenSyncSettings={() => openSettings('Sync')}
          onPairDevice={() => openSettings('Devices')}
        />
      </Suspense>
    );
  } else if ((clips.length === 0 && !loaded && search.trim() === '' && !notices.nativeFailed) || dormant) {
    workspace = <LibraryWaiting dormant={dormant} />;
  } else if (view === 'stack') {
    workspace = (
      <Suspense fallback={<Opening />}>
        <PasteStackView onBack={() => setView('all')} />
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
        onSetting={(key, value) => void clipRepo().settings.updateSetting(key, value).catch((error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Could not save that setting'))}
        openId={openId}
        bulkBar={bulk.dock}
        above={bulk.ask}
        listExport={bulk.listExport}
        {...(bulk.summarize === undefined ? {} : { onSummarize: bulk.summarize })}
        snippetExchange={snippetExchange}
        {...(semanticIndexEnabled(settings) ? { semanticIndex } : {})}
        onOpenClip={(clip) => setOpenId((current) => (current === clip.id ? null : clip.id))}
        actions={actions}
        onDuplicate={(clip) => void clipRepo().edits.duplicateClip(clip.id).catch((error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Could not duplicate clip'))}
        onOpenLink={(address) => void openUrl(address).catch(() => showNotice('Could not open the link'))}
        onNewCollection={() => setNewCollection(true)}
        onNewSnippet={() => {
          setSettingsTab(null);
          setComposer('snippet');
        }}
        onPairDevice={() => openSettings('Devices')}
        onAddManyToStack={(ids) => void clipRepo().stack.addMany(ids).then(() => showNotice(ids.length === 1 ? 'Added 1 clip to the stack' : `Added ${ids.length} clips to the stack`), (error: unknown) => showNotice(error instanceof Error && error.message !== '' ? error.message : 'Could not add to the stack'))}
        syncStatus={shownSyncState(syncStatus, devices.length <= 1)}
        capturePaused={capturePaused}
        searchField={!wide && searchShown ? searchField : null}
        onVisibleCountChange={onVisibleCountChange}
        onSearchingChange={setSearching}
        onSelectionChange={setSelection}
        detail={
          <DetailHost
            clipId={openId}
            onClose={() => setOpenId(null)}
            onOpenClip={setOpenId}
            actions={detailActions}
            {...(nativeShown ? { findClip: (id: string) => (openDetail?.id === id ? (openDetail as CardClip) : (clips.find((clip) => clip.id === id) as CardClip | undefined)) } : {})}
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
        onNewCollection={() => setNewCollection(true)}
        onSendFiles={() => setView((current) => (current === 'transfers' ? 'all' : 'transfers'))}
        onSettings={() => setSettingsTab((current) => (current === null ? 'General' : null))}
        {...(trayHost === 'absent' ? { onQuit: quit } : {})}
      />
      <div className="main-workspace">{workspace}</div>
      <NoticeLayer api={notices} />
      <ExternalRequests navigation={navigation} loaded={loaded} transfers={transfers} transferManager={transferManager} />
      {concealing === null ? null : (
        <ConcealConfirmation
          clip={concealing}
          onCancel={() => setConcealing(null)}
          onConfirm={() => {
            setConcealing(null);
            void actions.setConcealed([concealing.id], concealing.concealed !== true);
          }}
        />
      )}
      {composer === null ? null : (
        <Suspense fallback={null}>
          <NewClipComposer initialKind={composer} snippetFolders={snippetFolders} onClose={() => setComposer(null)} onSave={saveComposed} />
        </Suspense>
      )}
      {paletteOpen ? (
        <Suspense fallback={null}>
          <CommandPalette commands={palette} onSearch={searchFromPalette} onClose={() => setPaletteOpen(false)} />
        </Suspense>
      ) : null}
      {helpOpen ? (
        <Suspense fallback={null}>
          <KeyboardHelp
            globals={Object.fromEntries(GLOBAL_SHORTCUTS.map(({ setting }) => [setting, String((settings as unknown as Record<string, unknown>)[setting] ?? '')]))}
            commands={APP_COMMANDS.map((command) => ({ group: command.group, label: command.label, accelerator: shortcuts.find((entry) => entry.id === command.id)?.accelerator ?? '' }))}
            onChangeShortcuts={() => {
              setHelpOpen(false);
              openSettings('Shortcuts');
            }}
            onClose={() => setHelpOpen(false)}
          />
        </Suspense>
      ) : null}
      {newCollection ? (
        <Suspense fallback={null}>
          <NewCollectionDialog onCreate={createCollection} onClose={() => setNewCollection(false)} />
        </Suspense>
      ) : null}
      {onboarding === null ? (
        <StatusBar
          sync={shownSyncState(syncStatus, devices.length <= 1)}
          shown={searchShown && shownCount !== null && (search.trim() !== '' || shownCount.count !== clips.length) ? shownCount.count : undefined}
          total={total}
          more={shownCount?.more ?? library.hasMore}
          outdatedDevices={legacyDevices.length}
          stackSize={stackIds.length}
          onOpenStack={showStack}
        />
      ) : null}
    </main>
  );
}
