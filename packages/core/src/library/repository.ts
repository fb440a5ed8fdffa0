// `ClipRepository`: the one library object of a window (`clipRepo`), assembled from one service per
// area, each in its own file with its own narrow dependencies:
//
//   lists         the list, trash and collection snapshots, list reads, refreshes (lists.ts)
//   edits, collections, bulk, trash
//                 clip and collection edits, bulk actions, trash and retention (edits.ts, …)
//   maintenance   the background steps in force (pruning, trash sweep, repairs, conflict backups)
//   search        the library's search and what search screens read (searching.ts)
//   settings      settings and what changing one does, ignore rules, sync preferences (settings-effects.ts)
//   devices       the device list and presence (device-book.ts)
//   groupKeys     removing a device, the recovery key, sealing blobs again (group-keys.ts)
//   stack         the paste stack (paste-stack.ts)
//   syncHooks     what the sync manager calls in the library, and the windows' sync checks (sync-hooks.ts)
//   pictures, linkPreviews   the pictures and enrichment modules, as the windows use them
//
// and the members built with their hooks (sync manager, AI job queue, semantic index, pairing,
// backup). The repository itself starts the library (start.ts), runs the background work in the
// window that owns capture, and closes the window's listeners and timers.

import { v7 as uuidv7 } from 'uuid';
import { plainItemBuilders } from '../clips/clip-item.ts';
import { CaptureQueue } from '../ingest/capture-queue.ts';
import type { CaptureHooks } from '../ingest/capture-queue.ts';
import type { DemoLibrary } from './contracts.ts';
import { demoLibrary } from './demo.ts';
import { libraryDedupe } from '../ingest/library-dedupe.ts';
import { logCaptureEvent } from '../log/log.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import { browserPictureCodec, perceptualHashOfDataUrl } from '../pictures/codec.ts';
import { SettingsStore } from '../settings/settings-store.ts';
import type { StorageEngine } from '../storage/engine.ts';
import { envelopeCodec, windowLogger } from '../storage/seams.ts';
import type { StorageLogger } from '../storage/seams.ts';
import type { BulkActions } from './bulk.ts';
import type { CollectionEdits } from './collections.ts';
import { waitingEnrichment, waitingMembers, waitingPictures } from './contracts.ts';
import type {
  AiJobQueue,
  BackupManager,
  CaptureIngestion,
  DuplicatePass,
  LibraryEnrichment,
  LibraryMaintenance,
  LibraryMembers,
  PairingManager,
  PasteStackModel,
  SemanticIndexManager,
  SyncManager,
} from './contracts.ts';
import { DeviceBook } from './device-book.ts';
import { commitCollection } from './edit-host.ts';
import type { ClipEdits } from './edits.ts';
import { GroupKeyOperations, keyRotation } from './group-keys.ts';
import { KeyChanges } from './key-changes.ts';
import { createLibraryEdits } from './library-edits.ts';
import { LibraryLists } from './lists.ts';
import { LoadedLibrary } from './loaded-library.ts';
import { buildMembers } from './members.ts';
import { PasteStack } from './paste-stack.ts';
import { StoredPasteStack } from './paste-stack-model.ts';
import { noAiClassifier } from './retype.ts';
import { LibrarySearch } from './searching.ts';
import { LibrarySettings } from './settings-effects.ts';
import { startLibrary } from './start.ts';
import { loadKeysWhenUnlocked } from '../keys/keyring-lock.ts';
import { LibrarySyncHooks } from './sync-hooks.ts';
import type { TrashOperations } from './trash.ts';
import { WindowEngine } from './window-engine.ts';
import { WindowEvents } from './window-events.ts';
import { WindowWork } from './window-work.ts';
import type { ClipRepositoryOptions, WindowLinkPreviews, WindowPictures } from './repository-options.ts';

export { HELD_BODY_CHARS } from '../clips/clip-item.ts';
export { HELD_RECORD_CHARS, NATIVE_MAIN_LIST_LIMIT, STRIP_LIST_LIMIT, WINDOW_LIST_LIMIT } from './loaded-library.ts';
export type { CollectionView } from './loaded-library.ts';
export { BACKGROUND_INTERVAL_MS } from './background-work.ts';
export { STACK_REFUSES_PICTURES } from './paste-stack.ts';
export type { LocalArea } from './settings-effects.ts';
export type { ClipRepositoryOptions, WindowLinkPreviews, WindowPictures } from './repository-options.ts';

function defaultWebviewClipboard(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || navigator.clipboard === undefined) return Promise.reject(new Error('no clipboard'));
  return navigator.clipboard.writeText(text);
}

/** While the back end counts the library, its counters are asked for again this often. */
const COUNTING_RETRY_MS = 2000;

/**
 * The live members per collection, as the back end's start-up bundle counts them; undefined when it
 * cannot. While the back end is still counting the library, waits until it is done.
 */
function backEndCollectionCounts(invoke: NonNullable<ClipRepositoryOptions['invoke']>) {
  return async (): Promise<Readonly<Record<string, number>> | undefined> => {
    // The tray's bundle is the smallest; only its counters are read.
    let bundle = (await invoke('app_bootstrap', { surface: 'tray' })) as { collectionCounts?: unknown; counting?: unknown } | null;
    while (bundle?.counting === true) {
      await new Promise((resolve) => setTimeout(resolve, COUNTING_RETRY_MS));
      bundle = (await invoke('app_bootstrap', { surface: 'tray' })) as { collectionCounts?: unknown; counting?: unknown } | null;
    }
    const counts = bundle?.collectionCounts;
    if (typeof counts !== 'object' || counts === null) return undefined;
    const read: Record<string, number> = {};
    for (const [id, count] of Object.entries(counts)) if (typeof count === 'number' && count > 0) read[id] = count;
    return read;
  };
}

export class ClipRepository {
  readonly label: string;
  readonly desktop: boolean;

  // Services
  readonly lists: LibraryLists;
  readonly edits: ClipEdits;
  readonly collections: CollectionEdits;
  readonly bulk: BulkActions;
  readonly trash: TrashOperations;
  readonly maintenance: LibraryMaintenance;
  readonly search: LibrarySearch;
  readonly settings: LibrarySettings;
  readonly devices: DeviceBook;
  readonly groupKeys: GroupKeyOperations;
  readonly stack: PasteStack;
  readonly syncHooks: LibrarySyncHooks;
  readonly pictures: WindowPictures;
  readonly linkPreviews: WindowLinkPreviews;

  // Members
  readonly sync: SyncManager;
  readonly aiJobs: AiJobQueue;
  readonly semanticIndex: SemanticIndexManager;
  readonly pairing: PairingManager;
  readonly backup: BackupManager;

  readonly #options: ClipRepositoryOptions;
  readonly #log: StorageLogger;
  readonly #engine: WindowEngine;
  readonly #settingsStore: SettingsStore;
  readonly #events: WindowEvents;
  readonly #keyChanges: KeyChanges;
  readonly #pasteStack: PasteStackModel;
  readonly #enrichment: LibraryEnrichment;
  readonly #dedupe: DuplicatePass;
  readonly #capture: CaptureIngestion;
  readonly #demo: DemoLibrary;
  readonly #work: WindowWork;
  #computerName: string | undefined;
  #starting: Promise<void> | undefined;

  constructor(options: ClipRepositoryOptions) {
    this.#options = options;
    this.label = options.label;
    this.desktop = options.desktop;
    const codec = options.codec ?? envelopeCodec;
    const log = options.log ?? windowLogger;
    const now = options.now ?? Date.now;
    const newId = options.newId ?? uuidv7;
    const nowIso = () => new Date(now()).toISOString();
    this.#log = log;
    const factories: LibraryMembers = { ...waitingMembers, pasteStack: (hooks) => new StoredPasteStack(hooks), ...options.members };
    const engine = new WindowEngine({ keys: options.keys, engine: options.engine, log });
    this.#engine = engine;
    const engineOf = () => engine.engine();
    const storageOf = async () => (await engine.engine()).storage;

    const inShell = options.desktop;
    const shellInvoke = inShell && options.invoke ? { invoke: options.invoke } : {};
    this.#events = new WindowEvents({
      label: options.label,
      log,
      ...(inShell && options.invoke ? { invoke: options.invoke } : {}),
      ...(inShell && options.emit ? { emit: options.emit } : {}),
      ...(inShell && options.listen ? { listen: options.listen } : {}),
      ...(inShell && options.focus ? { focus: options.focus } : {}),
    });
    const events = this.#events;

    this.#settingsStore = new SettingsStore({
      storage: {
        getSettings: async () => (await storageOf()).getSettings(),
        mergeSettings: async (changes, base) => (await storageOf()).mergeSettings(changes, base),
      },
      label: options.label,
      desktop: inShell,
      emit: inShell && options.emit ? options.emit : async () => undefined,
      listen: inShell && options.listen ? options.listen : () => () => undefined,
      log,
    });
    const settingsNow = () => this.#settingsStore.snapshot();

    const pictures = (options.pictures ?? (() => waitingPictures))({
      desktop: inShell,
      ...shellInvoke,
      codec,
      unlockKeys: () => engine.unlockKeys(),
      engine: engineOf,
      reloadGroupKey: () => engine.reloadGroupKey(),
      loadedClip: (id) => library.clip(id),
      requestBlob: (blobId) => void this.sync.requestBlob(blobId).catch(() => undefined),
      notifyThumbnails: (clipId) => this.lists.notifyThumbnails(clipId),
      log,
      now,
    });
    this.pictures = pictures;
    this.#enrichment = (options.enrichment ?? (() => waitingEnrichment))({
      desktop: inShell,
      ...shellInvoke,
      codec,
      settings: settingsNow,
      updateSetting: (key, value) => this.settings.updateSetting(key, value),
      engine: engineOf,
      imageBytes: (clipId) => pictures.imageBytes(clipId),
      storeLinkImage: (picture) => pictures.storeLinkImage(picture),
      publishClipChanges: (ids, operation) => this.lists.publishClipChanges(ids, operation),
      pushSync: () => this.sync.push(),
      log,
      now,
    });
    this.linkPreviews = this.#enrichment;

    this.devices = new DeviceBook({
      storage: storageOf,
      platform: () => engine.engineIfReady()?.platform ?? 'linux',
      computerName: () => this.#computerName,
      now,
      announce: () => events.emit(WINDOW_EVENTS.devices, { origin: this.label }),
      log,
    });

    const library = new LoadedLibrary({
      label: options.label,
      engine: engineOf,
      engineIfReady: () => engine.engineIfReady(),
      builders: options.items ?? plainItemBuilders,
      codec,
      pictures,
      sourcePlatform: (deviceName, sourceApp) => this.devices.sourcePlatform(deviceName, sourceApp),
      concealByDefault: () => settingsNow().concealSecretsByDefault,
      nativeListActive: () => options.nativeListActive?.(options.label) ?? false,
      // The paste stack exists once the constructor has finished; nothing is listed before that.
      listChanged: (items, changed) => this.#pasteStack?.project(items, changed),
      // The back end counts every collection's members over the whole library.
      ...(inShell && options.invoke ? { collectionCounts: backEndCollectionCounts(options.invoke) } : {}),
      now,
    });
    const lists = new LibraryLists({ library, events });
    this.lists = lists;

    this.#dedupe =
      options.dedupe ??
      libraryDedupe({
        engine: engineOf,
        pictures: () => pictures,
        refresh: () => lists.refresh(),
        log,
        nowIso,
      });
    const captureHooks: CaptureHooks = {
      desktop: inShell,
      ...shellInvoke,
      ...(inShell && options.emit ? { emit: options.emit } : {}),
      engine: engineOf,
      reloadGroupKey: async () => {
        await engine.reloadGroupKeyOrFail();
      },
      settings: settingsNow,
      ownDeviceName: () => this.devices.ownDeviceName(),
      refreshClipIds: (ids) => lists.refreshClipIds(ids),
      broadcastClips: (ids, operation) => lists.broadcastClips(ids, operation),
      pushSync: () => this.sync.push(),
      queueEnrichment: (clipId) => this.aiJobs.queue(clipId),
      thumbnailUrl: (clipId) => pictures.thumbnail(clipId, 'list'),
      notifyThumbnails: (clipId) => lists.notifyThumbnails(clipId),
      togglePin: (clipId) => this.edits.togglePin(clipId),
      isPinned: (clipId) => (library.clip(clipId) ?? library.item(clipId))?.pinned === true,
      remove: (clipIds) => this.trash.remove(clipIds),
      log: options.captureLog ?? logCaptureEvent,
      warn: (event, fields) => log('warn', event, fields),
      nowIso,
      perceptualHashOfDataUrl: (dataUrl) => perceptualHashOfDataUrl(browserPictureCodec, dataUrl),
    };
    this.#capture = options.capture ?? new CaptureQueue(captureHooks);
    // A plain browser's demo clips go through the same capture, each at its own (moved) time.
    this.#demo = options.demo ?? demoLibrary((input, createdAt) => new CaptureQueue({ ...captureHooks, nowIso: () => createdAt }).capture(input), now);

    this.settings = new LibrarySettings({
      label: options.label,
      store: this.#settingsStore,
      events,
      engine,
      lists,
      maintenance: () => this.maintenance,
      semanticIndex: () => this.semanticIndex,
      sync: () => this.sync,
      whenStarted: () => this.whenStarted(),
      localStorage: options.localStorage,
      newId,
    });
    // The storage layer's switches follow the settings in force, whichever window changed them.
    this.#settingsStore.subscribe(() => this.settings.applySwitches());

    this.search = new LibrarySearch({
      engine,
      lists,
      devices: this.devices,
      settings: settingsNow,
      builders: options.items,
      codec,
      localStorage: options.localStorage,
      now,
    });

    this.stack = new PasteStack({
      model: () => this.#pasteStack,
      loadedItems: () => library.items.get(),
      storage: storageOf,
      events,
      writeTextClips: (clips) => this.edits.writeTextClips(clips),
      pushSync: () => this.sync.push(),
    });

    this.syncHooks = new LibrarySyncHooks({
      label: options.label,
      desktop: inShell,
      invoke: options.invoke,
      engine,
      codec,
      library,
      lists,
      devices: this.devices,
      pictures,
      events,
      settings: settingsNow,
      syncPreferences: () => this.settings.getSyncPreferences(),
      maintenance: () => this.maintenance,
      semanticIndex: () => this.semanticIndex,
      sync: () => this.sync,
      syncServices: factories.sync,
      autoCopyEnabled: () => this.settings.isAutoCopyRemoteEnabled(),
      writeWebviewClipboard: options.writeWebviewClipboard ?? defaultWebviewClipboard,
      log,
      now,
    });

    // Members, built once with their hooks.
    const members = buildMembers(factories, {
      sync: this.syncHooks.hooks(),
      storage: storageOf,
      settings: settingsNow,
      nowIso,
      loadedClip: (id) => library.clip(id),
      loadedClipIds: () => [...library.clips()].map((clip) => clip.id),
      loadedItems: () => library.items.get(),
      itemsFor: (ids) => lists.clipItems(ids),
      enrich: (clip) => this.#enrichment.enrichClip(clip),
      publishClipChanges: (ids, operation) => lists.publishClipChanges(ids, operation),
      refreshAfterRestore: async () => {
        await lists.refreshListAndTrash();
        await lists.broadcastClips([], 'reset');
      },
      refreshDevices: () => this.devices.refresh(),
      deviceName: () => this.devices.ownDeviceName(),
      groupKeyAdopted: async () => {
        await this.groupKeys.rekeyBlobs('pairing');
        await this.groupKeys.broadcastGroupKeyChange();
      },
      updateSetting: (key, value) => this.settings.updateSetting(key, value),
      broadcastStack: () => void this.stack.broadcast(),
      engine: engineOf,
      commitSettings: (document) => this.#settingsStore.commitDocument(document),
      emitSettings: () => this.#settingsStore.notify(),
      clearAll: () => this.trash.clearAll(),
      restoreClips: async (ids) => {
        await this.trash.restore(ids);
      },
      writeCollection: async (record) => {
        await commitCollection(await engineOf(), record);
        await lists.refresh();
        await lists.broadcastClips([], 'reset');
        this.sync.push();
      },
      devicePublicKey: () => options.keys.getIdentity().publicKey,
      ...(inShell && options.invoke ? { invoke: options.invoke } : {}),
    });
    this.sync = members.sync;
    this.semanticIndex = members.semanticIndex;
    this.aiJobs = members.aiJobs;
    this.pairing = members.pairing;
    this.backup = members.backup;
    this.#pasteStack = members.pasteStack;

    this.groupKeys = new GroupKeyOperations({
      label: options.label,
      desktop: inShell,
      keys: options.keys,
      engine: engineOf,
      sync: () => this.sync,
      requeueForSync: factories.sync.requeueForSync,
      devices: this.devices,
      rotation: options.rotation ?? keyRotation,
      authorizeReveal: () => this.authorizeReveal(),
      refresh: () => lists.refresh(),
      emit: (event, payload) => events.emit(event, payload),
      log,
    });
    this.#keyChanges = new KeyChanges({ desktop: inShell, engine, pictures, lists, sync: () => this.sync, log });

    const editing = createLibraryEdits(
      {
        desktop: inShell,
        codec,
        library,
        engine: engineOf,
        now,
        newId,
        settings: settingsNow,
        saveSettingsQuietly: (changes) => this.#settingsStore.saveQuietly(changes),
        deviceName: () => this.devices.ownDeviceName(),
        devices: () => this.devices.snapshot.get(),
        publishClipChanges: (ids, operation) => lists.publishClipChanges(ids, operation),
        broadcastClips: (ids, operation) => lists.broadcastClips(ids, operation),
        refresh: () => lists.refresh(),
        pushSync: () => this.sync.push(),
        authorizeReveal: () => this.authorizeReveal(),
        backfillEmbeddings: () => this.semanticIndex.backfillIfAllowed(),
        invoke: inShell ? options.invoke : undefined,
        log,
      },
      { capture: () => this.#capture, classifyText: options.classifyText ?? noAiClassifier },
    );
    this.edits = editing.edits;
    this.collections = editing.collections;
    this.bulk = editing.bulk;
    this.trash = editing.trash;
    this.maintenance = options.maintenance ?? editing.maintenance;

    this.#work = new WindowWork({
      label: options.label,
      desktop: inShell,
      invoke: options.invoke,
      listen: options.listen,
      capture: () => this.#capture,
      captureLog: options.captureLog ?? logCaptureEvent,
      engine: engineOf,
      sync: () => this.sync,
      listsLoaded: () => lists.whenLoaded(),
      background: () => ({
        maintenance: this.maintenance,
        enrichment: this.#enrichment,
        dedupe: this.#dedupe,
        sync: this.sync,
        semanticIndex: this.semanticIndex,
        refresh: () => lists.refresh(),
        rekeyAtStartup: () => this.groupKeys.rekeyBlobs('startup'),
      }),
      log,
    });
  }

  // -------------------------------------------------------------------------------------------
  // Engine and start

  /** The window's storage engine; the keys are unlocked first. */
  getEngine(): Promise<StorageEngine> {
    return this.#engine.engine();
  }

  /** Whether `start` has begun. */
  get started(): boolean {
    return this.#starting !== undefined;
  }

  /** Starts the library once (see start.ts); later calls answer the same start. */
  start(): Promise<void> {
    this.#starting ??= startLibrary({
      label: this.label,
      desktop: this.desktop,
      invoke: this.#options.invoke,
      engine: this.#engine,
      settingsStore: this.#settingsStore,
      settings: this.settings,
      localStorage: this.#options.localStorage,
      demo: this.#demo,
      groupKeys: this.groupKeys,
      events: this.#events,
      lists: this.lists,
      stack: this.stack,
      devices: this.devices,
      sync: this.sync,
      syncHooks: this.syncHooks,
      keyChanges: this.#keyChanges,
      setComputerName: (name) => {
        this.#computerName = name;
      },
      runBackgroundWork: () => this.runBackgroundWork(),
      subscribeToCapture: (ready) => this.subscribeToCapture(ready),
      loadKeys: () =>
        loadKeysWhenUnlocked({
          load: () => this.#options.keys.hydrateKeys(),
          listen: this.#options.listen,
          log: this.#options.captureLog ?? logCaptureEvent,
        }),
      log: this.#log,
    });
    return this.#starting;
  }

  /** Starts if needed; resolves when the start has finished. */
  whenStarted(): Promise<void> {
    return this.start();
  }

  /** The highest database revision this window has seen. */
  get databaseRevision(): number {
    return this.#events.databaseRevision;
  }

  // -------------------------------------------------------------------------------------------
  // Capture ownership and background work (window-work.ts)

  /**
   * Claims capture ownership (main window only, desktop shell only); the owner runs the background work.
   * What capture hands over waits until `ready` settles.
   */
  subscribeToCapture(ready?: Promise<unknown>): Promise<void> {
    return this.#work.subscribeToCapture(ready);
  }

  /** The library's background work; runs at most once per window. Never rejects. */
  runBackgroundWork(): Promise<void> {
    return this.#work.runBackgroundWork();
  }

  // -------------------------------------------------------------------------------------------
  // The reveal check, factory reset and shutdown

  /**
   * The reveal check: on Linux every reveal asks the back end to authenticate the user; a refusal
   * or a failure counts as refused; outside the desktop shell there is nothing to ask and it refuses.
   */
  async authorizeReveal(): Promise<boolean> {
    const { invoke } = this.#options;
    if (!this.desktop || invoke === undefined) return false;
    try {
      return (await invoke('authenticate_sensitive', {})) === true;
    } catch {
      return false;
    }
  }

  /**
   * Erases the installation: in the desktop shell the back end deletes the library and keys (a
   * failure rejects and nothing is cleared), then local storage is cleared and the application
   * quits; in a plain browser local storage is cleared and the page reloads.
   */
  async factoryReset(): Promise<void> {
    const { invoke } = this.#options;
    if (this.desktop && invoke !== undefined) {
      await invoke('factory_reset', {});
      this.#clearLocalStorage();
      await invoke('quit_app', {});
      return;
    }
    this.#clearLocalStorage();
    (this.#options.reloadPage ?? (() => globalThis.location?.reload()))();
  }

  #clearLocalStorage(): void {
    try {
      this.#options.localStorage?.clear();
    } catch {
      // Nothing more can be done.
    }
  }

  /** Stops listening, cancels the timers and drops queued index work (a page test ends the window's repository this way). */
  close(): void {
    this.#engine.engineIfReady()?.storage.close?.();
    this.#work.close();
    this.#events.close();
    this.syncHooks.close();
    this.#settingsStore.stop();
  }
}
