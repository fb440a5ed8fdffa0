// What the sync manager calls in the library (`SyncHooks`): changes and blobs that arrived from other
// devices, a received edit that met a local one, the end of a delivery, presence reports; and the
// sync checks the windows make (diagnostics, inspection, a retry).

import { collectUnreferencedBlobs } from '../blobs/library-blobs.ts';
import { recordPlainText } from '../clips/clip-item.ts';
import type { PresenceEntry } from '../records/devices.ts';
import type { DeviceRecord } from '../records/types.ts';
import { isOwnEvent, WINDOW_EVENTS } from '../platform/events.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { EnvelopeCodec, InvokeCommand, StorageLogger } from '../storage/seams.ts';
import type {
  ConcurrentEdit,
  LibraryMaintenance,
  LibraryPictures,
  RemoteChange,
  SemanticIndexManager,
  SyncHooks,
  SyncManager,
  SyncPreferences,
  SyncServices,
} from './contracts.ts';
import type { DeviceBook } from './device-book.ts';
import type { LibraryLists } from './lists.ts';
import type { LoadedLibrary } from './loaded-library.ts';
import { autoCopyCandidate, copyRemoteClip, RemoteRefreshScheduler } from './remote-changes.ts';
import type { WindowEngine } from './window-engine.ts';
import type { WindowEvents } from './window-events.ts';

export interface LibrarySyncHooksOptions {
  readonly label: string;
  readonly desktop: boolean;
  /** The shell's command function (desktop only). */
  readonly invoke?: InvokeCommand | undefined;
  readonly engine: WindowEngine;
  readonly codec: EnvelopeCodec;
  readonly library: LoadedLibrary;
  readonly lists: LibraryLists;
  readonly devices: DeviceBook;
  readonly pictures: LibraryPictures;
  readonly events: Pick<WindowEvents, 'emit'>;
  readonly settings: () => SettingsDocument;
  readonly syncPreferences: () => Promise<SyncPreferences>;
  readonly maintenance: () => LibraryMaintenance;
  readonly semanticIndex: () => SemanticIndexManager;
  readonly sync: () => SyncManager;
  readonly syncServices: SyncServices;
  readonly autoCopyEnabled: () => boolean;
  /** Writes text through the webview's own clipboard. */
  readonly writeWebviewClipboard: (text: string) => Promise<void>;
  readonly log: StorageLogger;
  readonly now: () => number;
}

export class LibrarySyncHooks {
  readonly #options: LibrarySyncHooksOptions;
  readonly #remote: RemoteRefreshScheduler;

  constructor(options: LibrarySyncHooksOptions) {
    this.#options = options;
    this.#remote = new RemoteRefreshScheduler({
      refreshAll: () => options.lists.refreshListAndTrash(),
      refreshIds: (ids) => options.lists.publishClipChanges(ids, 'upsert'),
      pruneBlobs: async () => {
        const engine = await options.engine.engine();
        await collectUnreferencedBlobs(engine.storage, engine.blobStore);
      },
      backfillEmbeddings: () => options.semanticIndex().backfillIfAllowed(),
      log: options.log,
    });
  }

  /** The hooks as the sync manager takes them. */
  hooks(): SyncHooks {
    const options = this.#options;
    return {
      settings: options.settings,
      syncPreferences: options.syncPreferences,
      applyPresence: (entries, online) => this.applyPresence(entries, online),
      clearPresence: () => this.clearPresence(),
      remoteChanges: (changes, fromDevice) => this.remoteChanges(changes, fromDevice),
      blobArrived: (blobId) => this.blobArrived(blobId),
      concurrentEdit: (edit) => this.concurrentEdit(edit),
      afterDelivery: () => this.afterDelivery(),
    };
  }

  /** Presence hook of the sync manager. */
  applyPresence(entries: readonly PresenceEntry[], online: ReadonlySet<string>): Promise<void> {
    return this.#options.devices.applyPresence(entries, online);
  }

  /** Presence hook of the sync manager: every other device goes offline. */
  clearPresence(): Promise<void> {
    return this.#options.devices.clearPresence();
  }

  /**
   * Changes from other devices: clip and purge ids are refreshed after 120 ms (all of the list when a
   * collection changed); purges reload the trash and prune blobs; embeddings are backfilled once
   * changes settle; the newest clip created in the last minute is copied to the clipboard.
   */
  remoteChanges(changes: readonly RemoteChange[], fromDevice: string): void {
    const { lists, log, now } = this.#options;
    const ids = changes.filter((change) => change.kind === 'clip' || change.kind === 'purge').map((change) => change.id);
    this.#remote.scheduleRefresh(ids, changes.some((change) => change.kind === 'collection'));
    if (changes.some((change) => change.kind === 'purge')) {
      lists.refreshTrash().catch((error: unknown) => log('warn', 'trash.reload.failed', { error: String(error) }));
      this.#remote.schedulePrune();
    }
    const candidate = autoCopyCandidate(changes, now());
    if (candidate !== undefined) void this.#autoCopy(candidate, fromDevice);
    if (ids.length > 0) this.#remote.scheduleBackfill();
  }

  async #autoCopy(id: string, fromDevice: string): Promise<void> {
    const { desktop, invoke, codec, pictures, log } = this.#options;
    if (!this.#options.autoCopyEnabled()) return;
    try {
      const engine = await this.#options.engine.engine();
      if (fromDevice === engine.clock.deviceId) return;
      const clip = await engine.storage.getClip(id);
      if (clip === null) return;
      await copyRemoteClip({
        clip,
        nowMs: this.#options.now(),
        text: () => recordPlainText(clip, engine.group, codec),
        pictureDataUrl: () => pictures.clipboardImageDataUrl(clip),
        ...(desktop && invoke !== undefined ? { invoke } : {}),
        writeWebviewClipboard: this.#options.writeWebviewClipboard,
        log,
      });
    } catch (error) {
      log('warn', 'clipboard.autocopy.failed', { error: String(error) });
    }
  }

  /** A blob arrived from a peer: its pictures redraw, the other windows hear of it, its clips refresh. */
  blobArrived(blobId: string): void {
    const { label, library, log } = this.#options;
    this.#notifyPicturesOf(blobId);
    void this.#options.events.emit(WINDOW_EVENTS.blobArrived, { blobId, origin: label });
    void (async () => {
      try {
        const { storage } = await this.#options.engine.engine();
        const clips =
          storage.clipsWithBlobId !== undefined
            ? await storage.clipsWithBlobId(blobId)
            : [...library.clips()].filter((clip) => clip.blob?.id === blobId);
        this.#remote.scheduleRefresh(clips.map((clip) => clip.id), false);
      } catch (error) {
        log('warn', 'sync.remote_refresh.failed', { blob: true, error: String(error) });
      }
    })();
  }

  /** Another window heard of a blob that arrived: its pictures redraw here too. */
  heardBlobArrived(payload: unknown): void {
    if (isOwnEvent(payload, this.#options.label)) return;
    const blobId = (payload as { blobId?: unknown } | null)?.blobId;
    if (typeof blobId === 'string') this.#notifyPicturesOf(blobId);
  }

  #notifyPicturesOf(blobId: string): void {
    const { library, lists } = this.#options;
    const pictures = [...library.clips()].filter((clip) => clip.type === 'image' && clip.blob?.id === blobId);
    if (pictures.length === 0) lists.notifyThumbnails(undefined);
    for (const clip of pictures) lists.notifyThumbnails(clip.id);
  }

  /** A received edit met a local one: the local version is kept as a conflict backup. */
  async concurrentEdit(edit: ConcurrentEdit): Promise<void> {
    const device = edit.merged.meta.sourceDevice;
    const operation = typeof device === 'string' && device !== '' ? `from ${device}` : undefined;
    await this.#options.maintenance().keepConflictBackup(edit.local, edit.localText, operation);
    this.#options.library.items.notify();
  }

  /** After a delivery: the `unsynced` flags follow the pending ids; the devices reload. */
  async afterDelivery(): Promise<void> {
    await this.#options.library.refreshUnsynced();
    await this.#options.devices.refresh();
  }

  // -------------------------------------------------------------------------------------------
  // Checks of the windows

  async getSyncDiagnostics(): Promise<{ unsyncedClips: number; syncVector: Record<string, number>; onlinePeers: number; historyExchange: unknown }> {
    const { log } = this.#options;
    const engine = await this.#options.engine.engine();
    let syncVector: Record<string, number> = {};
    try {
      syncVector = await engine.storage.syncVector();
    } catch {
      syncVector = {};
    }
    let historyExchange: unknown;
    try {
      historyExchange = await this.#options.syncServices.estimateHistorySize(engine.storage, engine.clock.deviceId);
    } catch (error) {
      log('warn', 'diagnostics.history_exchange.failed', { error: String(error) });
    }
    return {
      unsyncedClips: this.#options.library.pendingCount,
      syncVector,
      onlinePeers: this.#devices().filter((device) => !device.isCurrent && device.paired && device.online).length,
      historyExchange,
    };
  }

  async inspectSync(): Promise<{ inspection: unknown; devices: readonly DeviceRecord[] }> {
    return { inspection: await this.#options.sync().inspect(), devices: this.#devices() };
  }

  async retrySync(): Promise<void> {
    if (this.#options.desktop) await this.#options.sync().restart('retry');
  }

  #devices(): readonly DeviceRecord[] {
    return this.#options.devices.snapshot.get();
  }

  /** Cancels the scheduled refreshes. */
  close(): void {
    this.#remote.close();
  }
}
