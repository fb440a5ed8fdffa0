// `ClipRepository`: the one library object of a window (`clipRepo`). It owns the window's view of the
// library (list items, trash, collections, devices, settings), starts the library in twelve steps,
// builds and wires the members (sync manager, AI job queue, semantic index, pairing, backup, paste
// stack), runs the library's background work in the window that owns capture, and keeps the other
// windows current through events.
//
// Every snapshot is replaced, never mutated, and its listeners are called after each replacement.
// Operations of other library modules (edits, trash, bulk actions, capture, search, pictures) reach
// this object through its public members.

import { v7 as uuidv7 } from 'uuid';
import { collectUnreferencedBlobs } from '../blobs/library-blobs.ts';
import { createIgnoreRuleEdits } from '../capture/ignore-rule-edits.ts';
import type { IgnoreRuleEdits, InstalledAppsProvider, NewIgnoreRule } from '../capture/ignore-rule-edits.ts';
import type { IgnoreRule } from '../capture/ignore-types.ts';
import { logCaptureEvent } from '../log/log.ts';
import { WINDOW_EVENTS, isOwnEvent } from '../platform/events.ts';
import type { PresenceEntry } from '../records/devices.ts';
import type { BlobRef, ClipMeta, ClipRecord, DeviceRecord } from '../records/types.ts';
import { mergeOverDefaults } from '../settings/document.ts';
import type { SettingsDocument } from '../settings/document.ts';
import { SettingsStore } from '../settings/settings-store.ts';
import type { LocalSettingsArea } from '../settings/settings-store.ts';
import type { RotationProgress } from '../keys/rotation.ts';
import type { EngineProvider, StorageEngine } from '../storage/engine.ts';
import { envelopeCodec, windowLogger } from '../storage/seams.ts';
import type { EmitEvent, EnvelopeCodec, InvokeCommand, ListenEvent, StorageLogger } from '../storage/seams.ts';
import type { ClipEnrichment, ClipRevision, InvalidClipRow, StorageUsage } from '../storage/types.ts';
import { readIrrelevantMatches, recordIrrelevantMatch } from '../search/irrelevant-matches.ts';
import { searchLibrary } from '../search/library-search.ts';
import type { LibrarySearchOptions } from '../search/library-search.ts';
import { claimCaptureOwnership } from './capture-owner.ts';
import { CaptureQueue } from '../ingest/capture-queue.ts';
import { libraryDedupe } from '../ingest/library-dedupe.ts';
import { browserPictureCodec, perceptualHashOfDataUrl } from '../pictures/codec.ts';
import type { CaptureLog } from './capture-owner.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import { runBackgroundWork } from './background-work.ts';
import { plainItemBuilders, recordPlainText } from '../clips/clip-item.ts';
import type { ClipItem, ClipItemBuilders } from '../clips/clip-item.ts';
import {
  waitingDemo,
  waitingEnrichment,
  waitingMembers,
  waitingPictures,
} from './contracts.ts';
import type {
  AiJobQueue,
  BackupManager,
  CaptureIngestion,
  ConcurrentEdit,
  DemoLibrary,
  DuplicatePass,
  EnrichmentHooks,
  LibraryEnrichment,
  LibraryMaintenance,
  LibraryMembers,
  LibraryPictures,
  PairingManager,
  PasteStackModel,
  PictureBytes,
  PictureHooks,
  RemoteChange,
  SemanticIndexManager,
  SyncManager,
  SyncPreferences,
  ThumbnailSize,
} from './contracts.ts';
import { DeviceBook } from './device-book.ts';
import { createLibraryEdits } from './library-edits.ts';
import type { LibraryEditModules } from './library-edits.ts';
import type { BulkResult } from './bulk.ts';
import type { ImageClipInput, ManualClipInput, TextClipOptions } from './edits.ts';
import type { SnippetEntry } from '../snippets/exchange.ts';
import { noAiClassifier } from './retype.ts';
import type { AiTextClassifier } from './retype.ts';
import { LoadedLibrary } from './loaded-library.ts';
import type { CollectionView } from './loaded-library.ts';
import { GroupKeyOperations, keyRotation } from './group-keys.ts';
import type { KeyRotation, RekeyReason, RepositoryKeys } from './group-keys.ts';
import { AUTO_COPY_KEY, RemoteRefreshScheduler, autoCopyAllowed, autoCopyCandidate, copyRemoteClip } from './remote-changes.ts';
import { Signal, Snapshot } from './snapshot.ts';
import { WindowEvents } from './window-events.ts';
import type { FocusWatcher } from './window-events.ts';

export { NATIVE_MAIN_LIST_LIMIT, STRIP_LIST_LIMIT } from './loaded-library.ts';
export type { CollectionView } from './loaded-library.ts';
export { BACKGROUND_INTERVAL_MS } from './background-work.ts';

export const STACK_REFUSES_PICTURES = 'STACK_REFUSES_PICTURES';
const STACK_PICTURE_MESSAGE = 'Pictures can’t go in the paste stack. It pastes text, one clip at a time.';

/** The webview's local storage as the repository uses it. */
export interface LocalArea extends LocalSettingsArea {
  setItem(key: string, value: string): void;
  clear(): void;
}

export interface ClipRepositoryOptions {
  /** This window's label ("main", "strip", …): the origin of its events. */
  readonly label: string;
  /** Inside the desktop shell: events, native commands, capture ownership. */
  readonly desktop: boolean;
  readonly keys: RepositoryKeys;
  readonly engine: EngineProvider;
  /** The shell's command and event functions; unused outside the desktop shell. */
  readonly invoke?: InvokeCommand;
  readonly emit?: EmitEvent;
  readonly listen?: ListenEvent;
  /** Focus and visibility of the window, for revision recovery. */
  readonly focus?: FocusWatcher;
  readonly localStorage?: LocalArea | null;
  readonly log?: StorageLogger;
  readonly captureLog?: CaptureLog;
  readonly codec?: EnvelopeCodec;
  /** Milliseconds since the epoch. */
  readonly now?: () => number;
  /** A new version-7 UUID. */
  readonly newId?: () => string;
  /** Reloads the page (factory reset in a plain browser). */
  readonly reloadPage?: () => void;
  /** Writes text through the webview's own clipboard. */
  readonly writeWebviewClipboard?: (text: string) => Promise<void>;
  readonly items?: ClipItemBuilders;
  /** Whether the back end's native list shows that surface's library. */
  readonly nativeListActive?: (surface: string) => boolean;
  readonly members?: Partial<LibraryMembers>;
  readonly maintenance?: LibraryMaintenance;
  /** Builds the pictures module (thumbnails, picture bytes, pixel hashes). */
  readonly pictures?: (hooks: PictureHooks) => LibraryPictures;
  /** Builds the enrichment module (AI enrichment, link previews). */
  readonly enrichment?: (hooks: EnrichmentHooks) => LibraryEnrichment;
  readonly capture?: CaptureIngestion;
  readonly dedupe?: DuplicatePass;
  /** The key rotation (the keys module's by default). */
  readonly rotation?: KeyRotation;
  readonly demo?: DemoLibrary;
  /** The on-device AI classifier asked when a clip's kind is set to "auto". */
  readonly classifyText?: AiTextClassifier;
}

function defaultWebviewClipboard(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || navigator.clipboard === undefined) return Promise.reject(new Error('no clipboard'));
  return navigator.clipboard.writeText(text);
}

export class ClipRepository {
  readonly label: string;
  readonly desktop: boolean;
  readonly settings: SettingsStore;

  // Members
  readonly sync: SyncManager;
  readonly aiJobs: AiJobQueue;
  readonly semanticIndex: SemanticIndexManager;
  readonly pairing: PairingManager;
  readonly backup: BackupManager;
  readonly pasteStack: PasteStackModel;

  readonly #options: ClipRepositoryOptions;
  readonly #keys: RepositoryKeys;
  readonly #codec: EnvelopeCodec;
  readonly #log: StorageLogger;
  readonly #now: () => number;
  readonly #maintenance: LibraryMaintenance;
  readonly #editing: LibraryEditModules;
  readonly #pictures: LibraryPictures;
  readonly #enrichment: LibraryEnrichment;
  readonly #dedupe: DuplicatePass;
  readonly #capture: CaptureIngestion;
  readonly #members: LibraryMembers;
  readonly #events: WindowEvents;
  readonly #devices: DeviceBook;
  readonly #keyOps: GroupKeyOperations;
  readonly #remote: RemoteRefreshScheduler;
  readonly #ignoreRules: IgnoreRuleEdits;
  readonly #library: LoadedLibrary;
  readonly #loaded = new Snapshot(false);
  readonly #thumbnails = new Signal<string | undefined>();
  #computerName: string | undefined;
  #freshInstall = false;
  #engineValue: StorageEngine | undefined;
  #starting: Promise<void> | undefined;
  #backgroundStarted = false;
  #interval: ReturnType<typeof setInterval> | undefined;
  readonly #captureStops: (() => void)[] = [];

  constructor(options: ClipRepositoryOptions) {
    this.#options = options;
    this.label = options.label;
    this.desktop = options.desktop;
    this.#keys = options.keys;
    this.#codec = options.codec ?? envelopeCodec;
    this.#log = options.log ?? windowLogger;
    this.#now = options.now ?? Date.now;
    this.#members = { ...waitingMembers, ...options.members };

    const inShell = options.desktop;
    const shellInvoke = inShell && options.invoke ? { invoke: options.invoke } : {};
    this.#pictures = (options.pictures ?? (() => waitingPictures))({
      desktop: inShell,
      ...shellInvoke,
      codec: this.#codec,
      unlockKeys: () => this.#keys.hydrateKeys({ create: false }),
      engine: () => this.#engine(),
      reloadGroupKey: () => this.#reloadGroupKey(),
      loadedClip: (id) => this.#library.clip(id),
      requestBlob: (blobId) => void this.sync.requestBlob(blobId).catch(() => undefined),
      notifyThumbnails: (clipId) => this.#thumbnails.emit(clipId),
      log: this.#log,
      now: this.#now,
    });
    this.#enrichment = (options.enrichment ?? (() => waitingEnrichment))({
      desktop: inShell,
      ...shellInvoke,
      codec: this.#codec,
      settings: () => this.settings.snapshot(),
      updateSetting: (key, value) => this.updateSetting(key, value),
      engine: () => this.#engine(),
      imageBytes: (clipId) => this.#pictures.imageBytes(clipId),
      storeLinkImage: (picture) => this.#pictures.storeLinkImage(picture),
      publishClipChanges: (ids, operation) => this.publishClipChanges(ids, operation),
      pushSync: () => this.sync.push(),
      log: this.#log,
      now: this.#now,
    });
    this.#dedupe =
      options.dedupe ??
      libraryDedupe({
        engine: () => this.#engine(),
        pictures: () => this.#pictures,
        refresh: () => this.refresh(),
        log: this.#log,
        nowIso: () => new Date(this.#now()).toISOString(),
      });
    this.#capture =
      options.capture ??
      new CaptureQueue({
        desktop: inShell,
        ...shellInvoke,
        ...(inShell && options.emit ? { emit: options.emit } : {}),
        engine: () => this.#engine(),
        reloadGroupKey: async () => {
          if (await this.#keys.reloadGroupKey()) this.#engineValue?.storage.setActiveGroupKey(this.#keys.getGroupKey());
        },
        settings: () => this.settings.snapshot(),
        ownDeviceName: () => this.ownDeviceName(),
        refreshClipIds: (ids) => this.refreshClipIds(ids),
        broadcastClips: (ids, operation) => this.broadcastClips(ids, operation),
        pushSync: () => this.sync.push(),
        queueEnrichment: (clipId) => this.aiJobs.queue(clipId),
        thumbnailUrl: (clipId) => this.#pictures.thumbnail(clipId, 'list'),
        notifyThumbnails: (clipId) => this.#thumbnails.emit(clipId),
        togglePin: (clipId) => this.togglePin(clipId),
        isPinned: (clipId) => this.#library.clip(clipId)?.pinned === true,
        remove: (clipIds) => this.remove(clipIds),
        log: options.captureLog ?? logCaptureEvent,
        warn: (event, fields) => this.#log('warn', event, fields),
        nowIso: () => new Date(this.#now()).toISOString(),
        perceptualHashOfDataUrl: (dataUrl) => perceptualHashOfDataUrl(browserPictureCodec, dataUrl),
      });
    this.#events = new WindowEvents({
      label: options.label,
      log: this.#log,
      ...(inShell && options.invoke ? { invoke: options.invoke } : {}),
      ...(inShell && options.emit ? { emit: options.emit } : {}),
      ...(inShell && options.listen ? { listen: options.listen } : {}),
      ...(inShell && options.focus ? { focus: options.focus } : {}),
    });

    const storageOf = async () => (await this.#engine()).storage;
    this.settings = new SettingsStore({
      storage: {
        getSettings: async () => (await storageOf()).getSettings(),
        mergeSettings: async (changes, base) => (await storageOf()).mergeSettings(changes, base),
      },
      label: options.label,
      desktop: inShell,
      emit: inShell && options.emit ? options.emit : async () => undefined,
      listen: inShell && options.listen ? options.listen : () => () => undefined,
      log: this.#log,
    });
    // The storage layer's switches follow the settings in force, whichever window changed them.
    this.settings.subscribe(() => this.#applySwitches());

    this.#devices = new DeviceBook({
      storage: storageOf,
      platform: () => this.#engineValue?.platform ?? 'linux',
      computerName: () => this.#computerName,
      now: this.#now,
      announce: () => this.#events.emit(WINDOW_EVENTS.devices, { origin: this.label }),
      log: this.#log,
    });

    this.#library = new LoadedLibrary({
      label: options.label,
      engine: () => this.#engine(),
      engineIfReady: () => this.#engineValue,
      builders: options.items ?? plainItemBuilders,
      codec: this.#codec,
      pictures: this.#pictures,
      sourcePlatform: (deviceName, sourceApp) => this.#devices.sourcePlatform(deviceName, sourceApp),
      concealByDefault: () => this.settings.snapshot().concealSecretsByDefault,
      nativeListActive: () => options.nativeListActive?.(options.label) ?? false,
      // The paste stack exists once the constructor has finished; nothing is listed before that.
      listChanged: (items) => this.pasteStack?.project(items),
      now: this.#now,
    });

    this.#ignoreRules = createIgnoreRuleEdits({
      settings: {
        ignoreRules: () => this.settings.snapshot().ignoreRules as readonly IgnoreRule[],
        saveIgnoreRules: (rules) => this.updateSetting('ignoreRules', rules),
      },
      freshInstall: {
        take: () => {
          const fresh = this.#freshInstall;
          this.#freshInstall = false;
          return fresh;
        },
      },
      newId: options.newId ?? uuidv7,
    });

    // Members, built once with their hooks.
    const settingsNow = () => this.settings.snapshot();
    const nowIso = () => new Date(this.#now()).toISOString();
    this.sync = this.#members.sync.create({
      settings: settingsNow,
      syncPreferences: () => this.getSyncPreferences(),
      applyPresence: (entries, online) => this.applyPresence(entries, online),
      clearPresence: () => this.clearPresence(),
      remoteChanges: (changes, fromDevice) => this.remoteChanges(changes, fromDevice),
      blobArrived: (blobId) => this.blobArrived(blobId),
      concurrentEdit: (edit) => this.concurrentEdit(edit),
      afterDelivery: () => this.afterDelivery(),
    });
    this.semanticIndex = this.#members.semanticIndex({ storage: storageOf, settings: settingsNow });
    this.aiJobs = this.#members.aiJobs({
      settings: settingsNow,
      storage: storageOf,
      cachedClip: (id) => this.#library.clip(id),
      enrich: (clip) => this.#enrichment.enrichClip(clip),
      clipEnriched: (id) => this.publishClipChanges([id]),
      publishClipChanges: (ids, operation) => this.publishClipChanges(ids, operation),
      refreshSemanticIndex: () => this.semanticIndex.refresh(),
      nowIso,
    });
    this.pairing = this.#members.pairing({
      suspendLan: () => this.sync.suspendLan(),
      restartSync: (reason) => this.sync.restart(reason),
      refreshDevices: () => this.refreshDevices(),
      deviceName: () => this.ownDeviceName(),
      groupKeyAdopted: async () => {
        await this.rekeyBlobs('pairing');
        await this.broadcastGroupKeyChange();
      },
    });
    this.backup = this.#members.backup({
      storage: storageOf,
      settings: settingsNow,
      loadedClipIds: () => [...this.#library.clips()].map((clip) => clip.id),
      refresh: async () => {
        await this.#refreshListAndTrash();
        await this.broadcastClips([], 'reset');
      },
      pushSync: () => this.sync.push(),
      updateSetting: (key, value) => this.updateSetting(key, value),
    });
    this.pasteStack = this.#members.pasteStack({
      storage: storageOf,
      loadedItems: () => this.#library.items.get(),
      itemsFor: (ids) => this.clipItems(ids),
      broadcast: () => void this.broadcastStack(),
      nowIso,
    });

    this.#keyOps = new GroupKeyOperations({
      label: options.label,
      desktop: inShell,
      keys: options.keys,
      engine: () => this.#engine(),
      sync: () => this.sync,
      requeueForSync: this.#members.sync.requeueForSync,
      devices: this.#devices,
      rotation: options.rotation ?? keyRotation,
      authorizeReveal: () => this.authorizeReveal(),
      refresh: () => this.refresh(),
      emit: (event, payload) => this.#events.emit(event, payload),
      log: this.#log,
    });

    this.#editing = createLibraryEdits(
      {
        desktop: inShell,
        codec: this.#codec,
        library: this.#library,
        engine: () => this.#engine(),
        now: this.#now,
        newId: options.newId ?? uuidv7,
        settings: settingsNow,
        saveSettingsQuietly: (changes) => this.settings.saveQuietly(changes),
        deviceName: () => this.ownDeviceName(),
        devices: () => this.getDevices(),
        publishClipChanges: (ids, operation) => this.publishClipChanges(ids, operation),
        broadcastClips: (ids, operation) => this.broadcastClips(ids, operation),
        refresh: () => this.refresh(),
        pushSync: () => this.sync.push(),
        authorizeReveal: () => this.authorizeReveal(),
        backfillEmbeddings: () => this.semanticIndex.backfillIfAllowed(),
        invoke: inShell ? options.invoke : undefined,
        log: this.#log,
      },
      { capture: () => this.#capture, classifyText: options.classifyText ?? noAiClassifier },
    );
    this.#maintenance = options.maintenance ?? this.#editing.maintenance;

    this.#remote = new RemoteRefreshScheduler({
      refreshAll: () => this.#refreshListAndTrash(),
      refreshIds: (ids) => this.publishClipChanges(ids, 'upsert'),
      pruneBlobs: async () => {
        const engine = await this.#engine();
        await collectUnreferencedBlobs(engine.storage, engine.blobStore);
      },
      backfillEmbeddings: () => this.semanticIndex.backfillIfAllowed(),
      log: this.#log,
    });
  }

  // -------------------------------------------------------------------------------------------
  // Engine and start

  /** The window's storage engine; the keys are unlocked first. */
  async getEngine(): Promise<StorageEngine> {
    return this.#engine();
  }

  async #engine(): Promise<StorageEngine> {
    if (this.#engineValue !== undefined) return this.#engineValue;
    await this.#keys.hydrateKeys();
    this.#engineValue ??= await this.#options.engine.getEngine();
    return this.#engineValue;
  }

  /** Whether `start` has begun. */
  get started(): boolean {
    return this.#starting !== undefined;
  }

  /** Starts the library once; later calls answer the same start. */
  start(): Promise<void> {
    this.#starting ??= this.#start();
    return this.#starting;
  }

  /** Starts if needed; resolves when the start has finished. */
  whenStarted(): Promise<void> {
    return this.start();
  }

  async #start(): Promise<void> {
    // 1. Keys (created on a new installation).
    const engine = await this.#engine();
    const { storage } = engine;
    storage.setActiveGroupKey(engine.group);
    // 2–3. Settings, the storage layer's switches, and following other windows' settings.
    const { fresh } = await this.settings.start();
    this.#freshInstall = fresh;
    this.#applySwitches();
    // 4–5. Storage, and the clock past every stored stamp.
    await storage.init();
    engine.clock.observe({ counter: await storage.maxLamportCounter(), deviceId: engine.clock.deviceId });
    // 6. An interrupted key rotation.
    await this.#keyOps.resumeRotation();
    // 7. Old local-storage settings, then the power defaults.
    await this.settings.adoptLocalSettings(this.#options.localStorage);
    await this.settings.restoreLowPowerDefaults();
    // 8. A plain browser seeds its demo library and runs the background work itself.
    if (!this.desktop) {
      if ((await storage.listClipSummaries({ includeDeleted: true, includeExpired: true, limit: 1 })).length === 0) {
        await (this.#options.demo ?? waitingDemo).seed().catch((error: unknown) => {
          this.#log('warn', 'library.demo.failed', { error: String(error) });
        });
      }
      void this.runBackgroundWork();
    }
    // 9. The revision this window starts from.
    const revision = (await this.#events.readRevision()) ?? this.#events.databaseRevision;
    // 10. List, trash, paste stack, this computer's name and the devices.
    await this.refresh();
    this.#loaded.set(true);
    this.#events.noteRevision(revision);
    await this.refreshTrash();
    await this.pasteStack.load().catch((error: unknown) => this.#log('warn', 'stack.load.failed', { error: String(error) }));
    this.#computerName = await this.#readComputerName();
    await this.#devices.nameCurrentDevice(this.#computerName);
    await this.#devices.refresh();
    // 11. Capture ownership and the events, in this order.
    void this.subscribeToCapture();
    await this.#events.listen(WINDOW_EVENTS.stack, () => {
      this.pasteStack.load().catch((error: unknown) => this.#log('warn', 'stack.load.failed', { error: String(error) }));
    });
    this.sync.subscribeToStatus();
    await this.#events.listen(WINDOW_EVENTS.devices, (payload) => {
      if (isOwnEvent(payload, this.label)) return;
      this.refreshDevices().catch((error: unknown) => this.#log('warn', 'devices.refresh.failed', { error: String(error) }));
    });
    await this.#events.subscribeToClips({
      refreshAll: () => this.#refreshListAndTrash(),
      refreshIds: (ids) => this.refreshClipIds(ids),
      refreshTrash: () => this.refreshTrash(),
      pushSync: () => this.sync.push(),
    });
    await this.#events.listen(WINDOW_EVENTS.blobArrived, (payload) => this.#heardBlobArrived(payload));
    await this.#events.listen(WINDOW_EVENTS.blobsRekeyed, (payload) => {
      if (!isOwnEvent(payload, this.label)) void this.#heardBlobsRekeyed();
    });
    await this.#events.listen(WINDOW_EVENTS.groupKeyChanged, () => void this.#heardGroupKeyChange());
    // 12. Every window (this one too) reloads the group key once.
    await this.broadcastGroupKeyChange();
  }

  async #readComputerName(): Promise<string | undefined> {
    const { invoke } = this.#options;
    if (!this.desktop || invoke === undefined) return undefined;
    try {
      const name = await invoke('computer_name', {});
      const trimmed = typeof name === 'string' ? name.trim() : '';
      return trimmed === '' ? undefined : trimmed;
    } catch {
      return undefined;
    }
  }

  /** The full-text switch and the embedding switch, handed to the storage layer. */
  #applySwitches(): void {
    const engine = this.#engineValue;
    if (engine === undefined) return;
    const settings = this.settings.snapshot();
    this.#options.engine.setFullTextBodies(settings.fullTextSearchEnabled);
    engine.storage.setEmbeddingsEnabled?.(settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled);
  }

  // -------------------------------------------------------------------------------------------
  // Capture ownership and background work

  /**
   * Claims capture ownership (main window only, desktop shell only). The owner becomes the sync owner
   * and starts the background work.
   */
  async subscribeToCapture(): Promise<void> {
    const { invoke, listen } = this.#options;
    if (!this.desktop || invoke === undefined || listen === undefined) return;
    await claimCaptureOwnership({
      label: this.label,
      invoke,
      listen,
      ingestion: this.#capture,
      log: this.#options.captureLog ?? logCaptureEvent,
      onOwner: () => {
        this.sync.becomeOwner();
        void this.runBackgroundWork();
      },
      keep: (stop) => this.#captureStops.push(stop),
    });
  }

  /** The library's background work; runs at most once per window. Never rejects. */
  async runBackgroundWork(): Promise<void> {
    if (this.#backgroundStarted) return;
    this.#backgroundStarted = true;
    let engine: StorageEngine;
    try {
      engine = await this.#engine();
    } catch (error) {
      this.#log('error', 'library.background.failed', { error: String(error) });
      return;
    }
    await runBackgroundWork({
      desktop: this.desktop,
      engine,
      maintenance: this.#maintenance,
      enrichment: this.#enrichment,
      dedupe: this.#dedupe,
      sync: this.sync,
      semanticIndex: this.semanticIndex,
      refresh: () => this.refresh(),
      rekeyAtStartup: () => this.rekeyBlobs('startup'),
      keepInterval: (timer) => {
        this.#interval = timer;
      },
      log: this.#log,
    });
  }

  // -------------------------------------------------------------------------------------------
  // Snapshots

  subscribe = (listener: () => void) => this.#library.items.subscribe(listener);
  getSnapshot = (): readonly ClipItem[] => this.#library.items.get();
  subscribeLoaded = (listener: () => void) => this.#loaded.subscribe(listener);
  getLoaded = (): boolean => this.#loaded.get();
  subscribeCollections = (listener: () => void) => this.#library.collections.subscribe(listener);
  getCollections = (): readonly CollectionView[] => this.#library.collections.get();
  subscribeSettings = (listener: () => void) => this.settings.subscribe(listener);
  getSettingsSnapshot = (): SettingsDocument => this.settings.snapshot();
  subscribeDevices = (listener: () => void) => this.#devices.snapshot.subscribe(listener);
  getDevices = (): readonly DeviceRecord[] => this.#devices.snapshot.get();
  subscribeTrash = (listener: () => void) => this.#library.trash.subscribe(listener);
  getTrashSnapshot = (): readonly ClipItem[] => this.#library.trash.get();
  /** Thumbnail listeners receive a clip id, or undefined for "any clip". */
  subscribeThumbnail = (listener: (clipId: string | undefined) => void) => this.#thumbnails.subscribe(listener);
  subscribeStatus = (listener: () => void) => this.sync.subscribeStatus(listener);
  getStatus = (): string => this.sync.getStatus();
  subscribeLegacyDevices = (listener: () => void) => this.sync.subscribeLegacyDevices(listener);
  getLegacyDevices = (): readonly unknown[] => this.sync.getLegacyDevices();
  getLastSyncedAt = (): string | null => this.sync.getLastSyncedAt();
  subscribeAiJobs = (listener: () => void) => this.aiJobs.subscribe(listener);
  getAiJobs = (): readonly unknown[] => this.aiJobs.getSnapshot();
  subscribeSemanticIndex = (listener: () => void) => this.semanticIndex.subscribe(listener);
  getSemanticIndex = () => this.semanticIndex.getSnapshot();
  subscribeStack = (listener: () => void) => this.pasteStack.subscribe(listener);
  getStackSnapshot = (): readonly ClipItem[] => this.pasteStack.getSnapshot();
  getStackIdsSnapshot = (): readonly string[] => this.pasteStack.getIdsSnapshot();

  /** Loaded clip records by id (the window's in-memory view; do not change them). */
  loadedClip(id: string): ClipRecord | undefined {
    return this.#library.clip(id);
  }

  /** Tells thumbnail listeners that a clip's pictures changed (undefined: any clip). */
  notifyThumbnails(clipId?: string): void {
    this.#thumbnails.emit(clipId);
  }

  // -------------------------------------------------------------------------------------------
  // Lists

  /** Reloads the list (`refresh`). */
  reloadLibrary(): Promise<void> {
    return this.refresh();
  }

  /** Loads the list from storage (see `LoadedLibrary.refresh`). */
  refresh(): Promise<void> {
    return this.#library.refresh();
  }

  async #refreshListAndTrash(): Promise<void> {
    await this.refresh();
    await this.refreshTrash();
  }

  /** Reads the named clips again and updates their items (see `LoadedLibrary.refreshClipIds`). */
  refreshClipIds(ids: readonly string[]): Promise<void> {
    return this.#library.refreshClipIds(ids);
  }

  /** Reloads the trash: trashed clips, newest `deletedAt` first. */
  refreshTrash(): Promise<void> {
    return this.#library.refreshTrash();
  }

  /** Refreshes the named clips in this window, then tells the other windows. */
  async publishClipChanges(ids: readonly string[], operation: LibraryChangeOperation = 'upsert'): Promise<void> {
    await this.refreshClipIds(ids);
    await this.broadcastClips(ids, operation);
  }

  /** Items for the ids, in their order; clips that are not loaded are read; trashed ones left out. */
  clipItems(ids: readonly string[]): Promise<ClipItem[]> {
    return this.#library.clipItems(ids);
  }

  /** The first n items, or the n newest clips from storage when fewer are loaded. */
  recentClips(n: number): Promise<ClipItem[]> {
    return this.#library.recentClips(n);
  }

  recent(n = 40): Promise<ClipItem[]> {
    return this.recentClips(n);
  }

  /** The item with the latest copy time among those that pass the filter. */
  latest(filter?: (item: ClipItem) => boolean): ClipItem | undefined {
    return this.#library.latest(filter);
  }

  /** Source applications, device names and collections of the loaded items, for search plans. */
  recallVocabulary() {
    return this.#library.recallVocabulary();
  }

  // -------------------------------------------------------------------------------------------
  // Search

  /** Searches the library (see search/library-search.ts); storage errors reject. */
  search(query: string, options: LibrarySearchOptions = {}): Promise<ClipItem[]> {
    return searchLibrary(
      {
        storage: async () => (await this.#engine()).storage,
        settings: () => this.settings.snapshot(),
        now: this.#now,
        vocabulary: () => this.recallVocabulary(),
        loadedRecord: (id) => this.#library.clip(id),
        items: (records) => this.#searchItems(records),
        irrelevantMatches: () => readIrrelevantMatches(this.#options.localStorage),
      },
      query,
      options,
    );
  }

  /** Marks a clip as an irrelevant meaning match: it is no longer shown as one. */
  recordIrrelevantMatch(id: string): void {
    recordIrrelevantMatch(this.#options.localStorage, id);
  }

  /** Items for search results: a loaded clip's item as listed, any other built with its enrichment. */
  async #searchItems(records: readonly ClipRecord[]): Promise<ClipItem[]> {
    const listed = new Map(this.getSnapshot().map((item) => [item.id, item]));
    const unlisted = records.filter((record) => this.#library.clip(record.id) !== record || !listed.has(record.id));
    const engine = await this.#engine();
    const enrichments = new Map<string, ClipEnrichment>();
    if (unlisted.length > 0) {
      const { storage } = engine;
      const ids = unlisted.map((record) => record.id);
      const found =
        storage.getClipAiEnrichments !== undefined
          ? await storage.getClipAiEnrichments(ids)
          : (await Promise.all(ids.map((id) => storage.getClipAiEnrichment(id)))).filter((entry): entry is ClipEnrichment => entry !== null);
      for (const enrichment of found) enrichments.set(enrichment.clipId, enrichment);
    }
    const builders = this.#options.items ?? plainItemBuilders;
    const concealByDefault = this.settings.snapshot().concealSecretsByDefault;
    return records.map((record) => {
      const item = this.#library.clip(record.id) === record ? listed.get(record.id) : undefined;
      if (item !== undefined) return item;
      const context = {
        group: engine.group,
        source: this.#devices.sourcePlatform(record.meta.sourceDevice, record.meta.sourceApp),
        concealByDefault,
        codec: this.#codec,
      };
      return builders.fromRecord(record, context, enrichments.get(record.id));
    });
  }

  /** The kinds of live, unexpired clips. */
  async liveClipTypes(): Promise<string[]> {
    const { storage } = await this.#engine();
    if (storage.liveClipTypes !== undefined) return storage.liveClipTypes();
    return [...new Set((await storage.listClipSummaries()).map((clip) => clip.type))];
  }

  /** Stored clip rows that break the record rules. */
  async invalidClipRecords(): Promise<InvalidClipRow[]> {
    const { storage } = await this.#engine();
    return (await storage.listInvalidClipRecords?.()) ?? [];
  }

  /** The text of a loaded clip under the current key; "" when not loaded or it does not open. */
  plaintext(id: string): string {
    return this.#library.plaintext(id);
  }

  /** As `plaintext`, loading the clip from storage when needed. */
  plaintextOf(id: string): Promise<string> {
    return this.#library.plaintextOf(id);
  }

  htmlFlavor(id: string): string | undefined {
    return this.#library.htmlFlavor(id);
  }

  htmlFlavorOf(id: string): Promise<string | undefined> {
    return this.#library.htmlFlavorOf(id);
  }

  /** The texts of several clips joined with a blank line (concealed ones by their reason). */
  plaintextOfMany(ids: readonly string[]): Promise<string> {
    return this.#library.plaintextOfMany(ids);
  }

  /** The text of a clip's blob, for the native list's detail of file clips. */
  blobTextOf(id: string): Promise<string | undefined> {
    return this.#library.blobTextOf(id);
  }

  // -------------------------------------------------------------------------------------------
  // Settings

  /** Reads the stored document again (with its load correction) and answers the settings in force. */
  async getSettings(): Promise<SettingsDocument> {
    await this.settings.reload();
    return this.settings.snapshot();
  }

  /**
   * Changes one setting (saved whole, announced to the other windows), then acts on it: retention
   * prunes and reloads; the conceal default reloads; the AI switches hand the embedding switch to the
   * storage and backfill when both are on; local-only mode restarts sync; full pictures are fetched;
   * full-text search rebuilds the search index.
   */
  async updateSetting(key: string, value: unknown): Promise<void> {
    await this.settings.updateSetting(key, value);
    const settings = this.settings.snapshot();
    switch (key) {
      case 'retentionDays':
        await this.#maintenance.pruneHistory();
        await this.refresh();
        break;
      case 'concealSecretsByDefault':
        await this.#refreshListAndTrash();
        break;
      case 'aiEmbeddingsEnabled':
      case 'aiEnrichmentEnabled':
        this.#applySwitches();
        if (settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled) await this.semanticIndex.backfill();
        break;
      case 'localOnlyMode':
        await this.sync.restart('local-only');
        break;
      case 'downloadFullImages':
        if (value !== false) this.sync.prefetchImages();
        break;
      case 'fullTextSearchEnabled': {
        this.#applySwitches();
        const { storage } = await this.#engine();
        await storage.rebuildSearchIndex?.();
        break;
      }
      default:
        break;
    }
  }

  /** Seeds ignore rules for the password managers found, once, on a fresh install. */
  async seedIgnoreRules(listInstalledApps: InstalledAppsProvider): Promise<void> {
    await this.whenStarted();
    await this.#ignoreRules.seedIgnoreRules(listInstalledApps);
  }

  addIgnoreRule(rule: NewIgnoreRule): Promise<void> {
    return this.#ignoreRules.addIgnoreRule(rule);
  }

  toggleIgnoreRule(id: string): Promise<void> {
    return this.#ignoreRules.toggleIgnoreRule(id);
  }

  removeIgnoreRule(id: string): Promise<void> {
    return this.#ignoreRules.removeIgnoreRule(id);
  }

  isAutoCopyRemoteEnabled(): boolean {
    const area = this.#options.localStorage;
    return area === null || area === undefined ? true : autoCopyAllowed(() => area.getItem(AUTO_COPY_KEY));
  }

  setAutoCopyRemoteEnabled(on: boolean): void {
    try {
      this.#options.localStorage?.setItem(AUTO_COPY_KEY, on ? 'true' : 'false');
    } catch {
      // A local storage that refuses keeps the previous choice.
    }
  }

  // -------------------------------------------------------------------------------------------
  // Devices, sync and keys

  ownDeviceName(): string {
    return this.#devices.ownDeviceName();
  }

  refreshDevices(): Promise<void> {
    return this.#devices.refresh();
  }

  renameDevice(id: string, name: string): Promise<void> {
    return this.#devices.rename(id, name);
  }

  /** Presence hook of the sync manager. */
  applyPresence(entries: readonly PresenceEntry[], online: ReadonlySet<string>): Promise<void> {
    return this.#devices.applyPresence(entries, online);
  }

  /** Presence hook of the sync manager: every other device goes offline. */
  clearPresence(): Promise<void> {
    return this.#devices.clearPresence();
  }

  unpairDevice(id: string, onProgress?: (progress: RotationProgress) => void): Promise<void> {
    return this.#keyOps.unpairDevice(id, onProgress);
  }

  recoveryKey(): Promise<string | undefined> {
    return this.#keyOps.recoveryKey();
  }

  useRecoveryKey(text: string): Promise<'already' | 'adopted'> {
    return this.#keyOps.useRecoveryKey(text);
  }

  rekeyBlobs(reason: RekeyReason): Promise<void> {
    return this.#keyOps.rekeyBlobs(reason);
  }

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

  /** The two sync switches from the stored document (the settings in force when none is stored). */
  async getSyncPreferences(): Promise<SyncPreferences> {
    let document = this.settings.snapshot();
    try {
      const { storage } = await this.#engine();
      const stored = await storage.getSettings();
      if (stored !== null) document = mergeOverDefaults(stored).document;
    } catch {
      // The settings in force answer.
    }
    return { p2pSyncEnabled: document.p2pSyncEnabled, relaySyncEnabled: document.relaySyncEnabled };
  }

  async setSyncPreference(key: keyof SyncPreferences, value: boolean): Promise<true> {
    if (key !== 'p2pSyncEnabled' && key !== 'relaySyncEnabled') throw new RangeError(`Unknown sync preference "${String(key)}".`);
    await this.settings.updateSetting(key, value);
    await this.sync.restart('sync-preference');
    return true;
  }

  async getSyncDiagnostics(): Promise<{ unsyncedClips: number; syncVector: Record<string, number>; onlinePeers: number; historyExchange: unknown }> {
    const engine = await this.#engine();
    let syncVector: Record<string, number> = {};
    try {
      syncVector = await engine.storage.syncVector();
    } catch {
      syncVector = {};
    }
    let historyExchange: unknown;
    try {
      historyExchange = await this.#members.sync.estimateHistorySize(engine.storage, engine.clock.deviceId);
    } catch (error) {
      this.#log('warn', 'diagnostics.history_exchange.failed', { error: String(error) });
    }
    return {
      unsyncedClips: this.#library.pendingCount,
      syncVector,
      onlinePeers: this.getDevices().filter((device) => !device.isCurrent && device.paired && device.online).length,
      historyExchange,
    };
  }

  async inspectSync(): Promise<{ inspection: unknown; devices: readonly DeviceRecord[] }> {
    return { inspection: await this.sync.inspect(), devices: this.getDevices() };
  }

  async retrySync(): Promise<void> {
    if (this.desktop) await this.sync.restart('retry');
  }

  onPairing(listener: (state: unknown) => void): () => void {
    return this.pairing.subscribe(listener);
  }

  startPairing(): Promise<unknown> {
    return this.pairing.start();
  }

  joinPairing(code: string, options?: unknown): Promise<unknown> {
    return this.pairing.join(code, options);
  }

  cancelPairing(): void {
    this.pairing.cancel();
  }

  // -------------------------------------------------------------------------------------------
  // Broadcasts and the events of other windows

  /** Announces clip writes of this window (desktop only; failures ignored). */
  broadcastClips(ids: readonly string[], operation: LibraryChangeOperation): Promise<void> {
    return this.#events.broadcastClips(ids, operation);
  }

  broadcastSettings(): Promise<void> {
    return this.#events.emit(WINDOW_EVENTS.settings, { origin: this.label });
  }

  broadcastStack(): Promise<void> {
    return this.#events.emit(WINDOW_EVENTS.stack, null);
  }

  broadcastGroupKeyChange(): Promise<void> {
    return this.#keyOps.broadcastGroupKeyChange();
  }

  broadcastBlobsRekeyed(): Promise<void> {
    return this.#keyOps.broadcastBlobsRekeyed();
  }

  /** The highest database revision this window has seen. */
  get databaseRevision(): number {
    return this.#events.databaseRevision;
  }

  #heardBlobArrived(payload: unknown): void {
    if (isOwnEvent(payload, this.label)) return;
    const blobId = (payload as { blobId?: unknown } | null)?.blobId;
    if (typeof blobId === 'string') this.#notifyPicturesOf(blobId);
  }

  #notifyPicturesOf(blobId: string): void {
    const pictures = [...this.#library.clips()].filter((clip) => clip.type === 'image' && clip.blob?.id === blobId);
    if (pictures.length === 0) this.#thumbnails.emit(undefined);
    for (const clip of pictures) this.#thumbnails.emit(clip.id);
  }

  async #heardBlobsRekeyed(): Promise<void> {
    await this.#reloadGroupKey();
    this.#pictures.dropThumbnailCaches();
    try {
      await this.refresh();
    } catch (error) {
      this.#log('warn', 'blobs.rekey.reload_failed', { error: String(error) });
    }
    this.#thumbnails.emit(undefined);
  }

  async #heardGroupKeyChange(): Promise<void> {
    const changed = await this.#reloadGroupKey();
    this.#thumbnails.emit(undefined);
    if (changed && this.desktop) {
      await this.sync.restart('group-key-changed').catch((error: unknown) => {
        this.#log('error', 'sync.start.failed', { reason: 'group-key-changed', error: String(error) });
      });
    }
  }

  /** Picks up a key another window installed; true when the current key changed. */
  async #reloadGroupKey(): Promise<boolean> {
    try {
      const changed = await this.#keys.reloadGroupKey();
      if (changed) this.#engineValue?.storage.setActiveGroupKey(this.#keys.getGroupKey());
      return changed;
    } catch (error) {
      this.#log('warn', 'keys.reload.failed', { error: String(error) });
      return false;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Hooks of the sync manager

  /**
   * Changes from other devices: clip and purge ids are refreshed after 120 ms (all of the list when a
   * collection changed); purges reload the trash and prune blobs; embeddings are backfilled once
   * changes settle; the newest clip created in the last minute is copied to the clipboard.
   */
  remoteChanges(changes: readonly RemoteChange[], fromDevice: string): void {
    const ids = changes.filter((change) => change.kind === 'clip' || change.kind === 'purge').map((change) => change.id);
    this.#remote.scheduleRefresh(ids, changes.some((change) => change.kind === 'collection'));
    if (changes.some((change) => change.kind === 'purge')) {
      this.refreshTrash().catch((error: unknown) => this.#log('warn', 'trash.reload.failed', { error: String(error) }));
      this.#remote.schedulePrune();
    }
    const candidate = autoCopyCandidate(changes, this.#now());
    if (candidate !== undefined) void this.#autoCopy(candidate, fromDevice);
    if (ids.length > 0) this.#remote.scheduleBackfill();
  }

  async #autoCopy(id: string, fromDevice: string): Promise<void> {
    if (!this.isAutoCopyRemoteEnabled()) return;
    try {
      const engine = await this.#engine();
      if (fromDevice === engine.clock.deviceId) return;
      const clip = await engine.storage.getClip(id);
      if (clip === null) return;
      const { invoke } = this.#options;
      await copyRemoteClip({
        clip,
        nowMs: this.#now(),
        text: () => recordPlainText(clip, engine.group, this.#codec),
        pictureDataUrl: () => this.#pictures.clipboardImageDataUrl(clip),
        ...(this.desktop && invoke !== undefined ? { invoke } : {}),
        writeWebviewClipboard: this.#options.writeWebviewClipboard ?? defaultWebviewClipboard,
        log: this.#log,
      });
    } catch (error) {
      this.#log('warn', 'clipboard.autocopy.failed', { error: String(error) });
    }
  }

  /** A blob arrived from a peer: its pictures redraw, the other windows hear of it, its clips refresh. */
  blobArrived(blobId: string): void {
    this.#notifyPicturesOf(blobId);
    void this.#events.emit(WINDOW_EVENTS.blobArrived, { blobId, origin: this.label });
    void (async () => {
      try {
        const { storage } = await this.#engine();
        const clips =
          storage.clipsWithBlobId !== undefined
            ? await storage.clipsWithBlobId(blobId)
            : [...this.#library.clips()].filter((clip) => clip.blob?.id === blobId);
        this.#remote.scheduleRefresh(clips.map((clip) => clip.id), false);
      } catch (error) {
        this.#log('warn', 'sync.remote_refresh.failed', { blob: true, error: String(error) });
      }
    })();
  }

  /** A received edit met a local one: the local version is kept as a conflict backup. */
  async concurrentEdit(edit: ConcurrentEdit): Promise<void> {
    const device = edit.merged.meta.sourceDevice;
    const operation = typeof device === 'string' && device !== '' ? `from ${device}` : undefined;
    await this.#maintenance.keepConflictBackup(edit.local, edit.localText, operation);
    this.#library.items.notify();
  }

  /** After a delivery: the `unsynced` flags follow the pending ids; the devices reload. */
  async afterDelivery(): Promise<void> {
    await this.#library.refreshUnsynced();
    await this.#devices.refresh();
  }

  // -------------------------------------------------------------------------------------------
  // Pictures and link previews, forwarded

  thumbnail = (id: string, size: ThumbnailSize) => this.#pictures.thumbnail(id, size);
  cachedThumbnail = (id: string, size: ThumbnailSize) => this.#pictures.cachedThumbnail(id, size);
  imageBytes = (id: string, options?: { readonly repair?: boolean }) => this.#pictures.imageBytes(id, options);
  imageDataUrl = (id: string) => this.#pictures.imageDataUrl(id);
  clipboardImageDataUrl = (id: string) => this.#pictures.clipboardImageDataUrl(id);
  blobImageUrl = (ref: BlobRef) => this.#pictures.blobImageUrl(ref);
  releaseImageCaches = () => this.#pictures.releaseImageCaches();
  imageFailureReason = (id: string) => this.#pictures.imageFailureReason(id);
  storeLinkImage = (picture: PictureBytes) => this.#pictures.storeLinkImage(picture);
  refreshLinkPreview = (id: string) => this.#enrichment.refreshLinkPreview(id);
  removeLinkPreview = (id: string) => this.#enrichment.removeLinkPreview(id);
  blockPreviewDomain = (clipId: string, domain: string) => this.#enrichment.blockPreviewDomain(clipId, domain);
  unblockPreviewDomain = (domain: string) => this.#enrichment.unblockPreviewDomain(domain);

  // -------------------------------------------------------------------------------------------
  // Members' operations, forwarded

  retryAiJob = (job: unknown) => this.aiJobs.retry(job);
  rerunAi = (id: string) => this.aiJobs.rerun(id);
  removeAiData = (id: string) => this.aiJobs.removeData(id);
  correctAiData = (id: string, correction: unknown) => this.aiJobs.correct(id, correction);
  recordAiFeedback = (id: string, feedback: unknown) => this.aiJobs.recordFeedback(id, feedback);
  refreshSemanticIndex = () => this.semanticIndex.refresh();
  backfillEmbeddings = (options?: unknown) => this.semanticIndex.backfill(options);
  cancelBackfill = () => this.semanticIndex.cancel();
  resumeBackfill = () => this.semanticIndex.resume();
  reindexSemanticSearch = () => this.semanticIndex.reindex();
  invalidateSemanticIndex = () => this.semanticIndex.invalidate();

  exportToFile = (a?: unknown, b?: unknown) => this.backup.exportToFile(a, b);
  backupTo = (target: unknown, a?: unknown, b?: unknown) => this.backup.backupTo(target, a, b);
  listBackups = (target: unknown) => this.backup.listBackups(target);
  restoreFromCloudBackup = (a?: unknown, b?: unknown) => this.backup.restoreFromCloudBackup(a, b);
  deleteCloudBackup = (backup: unknown) => this.backup.deleteCloudBackup(backup);
  openImport = (a?: unknown, b?: unknown) => this.backup.openImport(a, b);
  discardImport = (handle: unknown) => this.backup.discardImport(handle);
  importData = (a?: unknown, b?: unknown, c?: unknown) => this.backup.import(a, b, c);

  moveStackItem = (id: string, delta: number) => this.pasteStack.moveItem(id, delta);
  reorderStack = (ids: readonly string[]) => this.pasteStack.reorder(ids);
  removeFromStack = (id: string) => this.pasteStack.remove(id);
  clearStack = () => this.pasteStack.clear();
  getStackSession = () => this.pasteStack.getSession();
  saveStackSession = (session: unknown) => this.pasteStack.saveSession(session);
  setStackTransform = (id: string, transform: unknown) => this.pasteStack.setTransform(id, transform);
  getStackHistory = () => this.pasteStack.getHistory();
  recordStackRun = (run: unknown) => this.pasteStack.recordRun(run);
  runStackAgain = (run: unknown) => this.pasteStack.runAgain(run);

  async #isPicture(id: string): Promise<boolean> {
    const loaded = this.#library.items.get().find((item) => item.id === id);
    if (loaded !== undefined) return loaded.kind === 'image';
    const { storage } = await this.#engine();
    return (await storage.getClip(id))?.type === 'image';
  }

  /** Adds a clip to the paste stack; a picture is refused. */
  async addToStack(id: string): Promise<void> {
    if (await this.#isPicture(id)) {
      throw Object.assign(new Error(STACK_PICTURE_MESSAGE), { code: STACK_REFUSES_PICTURES });
    }
    await this.pasteStack.add([id]);
  }

  /** Adds the clips that are not pictures; answers how many pictures were left out. */
  async addManyToStack(ids: readonly string[]): Promise<{ skippedPictures: number }> {
    const accepted: string[] = [];
    for (const id of ids) if (!(await this.#isPicture(id))) accepted.push(id);
    if (accepted.length > 0) await this.pasteStack.add(accepted);
    return { skippedPictures: ids.length - accepted.length };
  }

  // -------------------------------------------------------------------------------------------
  // Clip and collection edits, bulk actions, trash and retention (their own modules)

  createManualClip = (input: ManualClipInput): Promise<string> => this.#editing.edits.createManualClip(input);
  createSnippet = (input?: { content?: string; title?: string; meta?: ClipMeta }): Promise<string> => this.#editing.edits.createSnippet(input);
  createGeneratedClip = (text: string, sourceIds: readonly string[], operation: string, model: string): Promise<string> =>
    this.#editing.edits.createGeneratedClip(text, sourceIds, operation, model);
  createTransformedClip = (sourceId: string, text: string, operation: string): Promise<string> =>
    this.#editing.edits.createTransformedClip(sourceId, text, operation);
  addImageClip = (input: ImageClipInput): Promise<void> => this.#editing.edits.addImageClip(input);
  insertClip = (text: string, options?: TextClipOptions): Promise<ClipRecord> => this.#editing.edits.insertClip(text, options);
  importSnippets = (entries: readonly SnippetEntry[]): Promise<number> => this.#editing.edits.importSnippets(entries);
  snippetsForExport = (): Promise<SnippetEntry[]> => this.#editing.edits.snippetsForExport();
  /** Removes the snippet settings of clips that earlier versions made snippets only because they were copied. */
  clearAutoPromotedSnippets = (): Promise<void> => this.#maintenance.clearAutoSnippets();
  duplicateClip = (id: string): Promise<string | undefined> => this.#editing.edits.duplicateClip(id);
  editClip = (id: string, changes: { title?: string; body?: string }): Promise<void> => this.#editing.edits.editClip(id, changes);
  togglePin = (id: string): Promise<void> => this.#editing.edits.togglePin(id);
  setExpiry = (id: string, expiresAt: string | undefined | null): Promise<void> => this.#editing.edits.setExpiry(id, expiresAt);
  setLocalOnly = (id: string, on: boolean): Promise<void> => this.#editing.edits.setLocalOnly(id, on);
  setClipType = (id: string, kind: string): Promise<void> => this.#editing.setClipType(id, kind);
  setClipLanguage = (id: string, language: string | undefined | null): Promise<void> => this.#editing.edits.setClipLanguage(id, language);
  relinkFile = (id: string, location: string): Promise<void> => this.#editing.edits.relinkFile(id, location);
  recordPaste = (id: string): Promise<void> => this.#editing.edits.recordPaste(id);
  updateSnippetSettings = (id: string, snippet: Readonly<Record<string, unknown>>): Promise<void> =>
    this.#editing.edits.updateSnippetSettings(id, snippet);
  setClipCollection = (id: string, collectionId: string, present: boolean): Promise<void> =>
    this.#editing.edits.setClipCollection(id, collectionId, present);
  moveToCollection = (id: string, collectionId: string): Promise<void> => this.#editing.edits.moveToCollection(id, collectionId);
  listRevisions = (id: string): Promise<ClipRevision[]> => this.#editing.edits.listRevisions(id);
  restoreRevision = (id: string, revisionId: string): Promise<void> => this.#editing.edits.restoreRevision(id, revisionId);
  provenanceSources = (item: Pick<ClipItem, 'generatedFrom'>) => this.#editing.edits.provenanceSources(item);
  provenanceDerived = (id: string): ClipItem[] => this.#editing.edits.provenanceDerived(id);

  createCollection = (name: string, icon?: string, color?: string): Promise<string> => this.#editing.collections.createCollection(name, icon, color);
  renameCollection = (id: string, name: string): Promise<void> => this.#editing.collections.renameCollection(id, name);
  updateCollectionAppearance = (id: string, icon: string, color: string): Promise<void> =>
    this.#editing.collections.updateCollectionAppearance(id, icon, color);
  deleteCollection = (id: string): Promise<void> => this.#editing.collections.deleteCollection(id);
  setCollectionLocalOnly = (id: string, on: boolean): Promise<void> => this.#editing.collections.setCollectionLocalOnly(id, on);
  duplicateCollection = (id: string): Promise<string | undefined> => this.#editing.collections.duplicateCollection(id);

  bulkSetPinned = (ids: readonly string[], pinned: boolean): Promise<BulkResult> => this.#editing.bulk.bulkSetPinned(ids, pinned);
  bulkSetExpiry = (ids: readonly string[], expiresAt: string | undefined | null): Promise<BulkResult> =>
    this.#editing.bulk.bulkSetExpiry(ids, expiresAt);
  bulkSetCollection = (ids: readonly string[], collectionId: string, present: boolean): Promise<BulkResult> =>
    this.#editing.bulk.bulkSetCollection(ids, collectionId, present);
  bulkSetSensitive = (ids: readonly string[], sensitive: boolean): Promise<BulkResult> => this.#editing.bulk.bulkSetSensitive(ids, sensitive);
  bulkSetLocalOnly = (ids: readonly string[]): Promise<BulkResult> => this.#editing.bulk.bulkSetLocalOnly(ids);
  bulkRemove = (ids: readonly string[]): Promise<BulkResult> => this.#editing.bulk.bulkRemove(ids);
  hasLikelySynced = (id: string): boolean => this.#editing.bulk.hasLikelySynced(id);

  remove = (ids: readonly string[], clips?: readonly ClipRecord[]): Promise<string[]> => this.#editing.trash.remove(ids, clips);
  restore = (ids: readonly string[]): Promise<string[]> => this.#editing.trash.restore(ids);
  purge = (ids: readonly string[]): Promise<void> => this.#editing.trash.purge(ids);
  purgeAll = (): Promise<void> => this.#editing.trash.purgeAll();
  clearAll = (): Promise<string[]> => this.#editing.trash.clearAll();
  sweepExpiredTrash = (): Promise<number> => this.#maintenance.sweepExpiredTrash();
  pruneHistory = (): Promise<void> => this.#maintenance.pruneHistory();
  clipsOutsideRetention = (days: number): Promise<number> => this.#editing.trash.clipsOutsideRetention(days);
  storageUsage = (): Promise<StorageUsage> => this.#editing.trash.storageUsage();
  cleanupStorage = () => this.#editing.trash.cleanupStorage();

  // -------------------------------------------------------------------------------------------
  // Factory reset and shutdown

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

  /** Stops listening and cancels the timers (a page test ends the window's repository this way). */
  close(): void {
    for (const stop of this.#captureStops.splice(0)) stop();
    this.#events.close();
    this.#remote.close();
    this.settings.stop();
    if (this.#interval !== undefined) clearInterval(this.#interval);
    this.#interval = undefined;
  }
}
