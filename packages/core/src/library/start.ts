// The start of a window's library, in twelve steps: keys, capture ownership, settings and the storage
// layer's switches, storage and the clock, an interrupted key rotation, old settings, the demo library
// of a plain browser, the revision the window starts from, this computer's name and the devices, the
// lists, the events of other windows, and one reload of the group key in every window.
//
// Capture is claimed as soon as the keys are loaded, before the storage upkeep and before any list is
// read: what it hands over (and the payloads the back end held until the claim) waits in order until
// steps 3–10 are done, and is then written; a copy made while the lists load is written at once, its
// list refresh waiting behind the load. The background work the owner runs starts once the lists
// have loaded.

import { isOwnEvent, WINDOW_EVENTS } from '../platform/events.ts';
import type { SettingsStore } from '../settings/settings-store.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { InvokeCommand, StorageLogger } from '../storage/seams.ts';
import type { DemoLibrary, SyncManager } from './contracts.ts';
import type { DeviceBook } from './device-book.ts';
import type { GroupKeyOperations } from './group-keys.ts';
import type { KeyChanges } from './key-changes.ts';
import type { LibraryLists } from './lists.ts';
import type { PasteStack } from './paste-stack.ts';
import type { LibrarySettings, LocalArea } from './settings-effects.ts';
import type { LibrarySyncHooks } from './sync-hooks.ts';
import type { WindowEngine } from './window-engine.ts';
import type { WindowEvents } from './window-events.ts';

/** The parts of the window the start sets going. */
export interface StartParts {
  readonly label: string;
  readonly desktop: boolean;
  /** The shell's command function (desktop only). */
  readonly invoke: InvokeCommand | undefined;
  readonly engine: WindowEngine;
  readonly settingsStore: SettingsStore;
  readonly settings: LibrarySettings;
  readonly localStorage: LocalArea | null | undefined;
  readonly demo: DemoLibrary;
  readonly groupKeys: GroupKeyOperations;
  readonly events: WindowEvents;
  readonly lists: LibraryLists;
  readonly stack: PasteStack;
  readonly devices: DeviceBook;
  readonly sync: SyncManager;
  readonly syncHooks: LibrarySyncHooks;
  readonly keyChanges: KeyChanges;
  /** Keeps the computer's name for this device's display name. */
  readonly setComputerName: (name: string | undefined) => void;
  readonly runBackgroundWork: () => Promise<void>;
  /** Claims capture; what it receives waits until `ready` settles. */
  readonly subscribeToCapture: (ready: Promise<void>) => Promise<void>;
  /** Loads the keys before anything else, waiting out a locked keyring (desktop only). */
  readonly loadKeys: () => Promise<void>;
  readonly log: StorageLogger;
}

/** Starts the window's library (the repository runs it once). */
export async function startLibrary(window: StartParts): Promise<void> {
  const { engine: windowEngine, events, lists, devices, log } = window;
  // 1. Keys (created on a new installation); a locked keyring is waited out, not a failed start.
  if (window.desktop) await window.loadKeys();
  const engine = await windowEngine.engine();
  engine.storage.setActiveGroupKey(engine.group);
  // 2. Capture ownership, before anything reads the library. The copies it hands over wait for the
  // steps that follow (storage upkeep, the clock, the devices) before they are written.
  let settle!: () => void;
  const ready = new Promise<void>((resolve) => {
    settle = resolve;
  });
  let revision: number;
  try {
    await window.subscribeToCapture(ready);
    revision = await prepareLibrary(window, engine);
  } finally {
    settle();
  }
  // 11. List, trash and paste stack, then the events.
  await lists.refresh();
  lists.markLoaded();
  events.noteRevision(revision);
  await lists.refreshTrash();
  await window.stack.load().catch((error: unknown) => log('warn', 'stack.load.failed', { error: String(error) }));
  await events.listen(WINDOW_EVENTS.stack, () => {
    window.stack.load().catch((error: unknown) => log('warn', 'stack.load.failed', { error: String(error) }));
  });
  window.sync.subscribeToStatus();
  await events.listen(WINDOW_EVENTS.devices, (payload) => {
    if (isOwnEvent(payload, window.label)) return;
    devices.refresh().catch((error: unknown) => log('warn', 'devices.refresh.failed', { error: String(error) }));
  });
  await events.subscribeToClips({
    refreshAll: () => lists.refreshListAndTrash(),
    refreshIds: (ids) => lists.refreshClipIds(ids),
    refreshTrash: () => lists.refreshTrash(),
    pushSync: () => window.sync.push(),
  });
  await events.listen(WINDOW_EVENTS.blobArrived, (payload) => window.syncHooks.heardBlobArrived(payload));
  await events.listen(WINDOW_EVENTS.blobsRekeyed, (payload) => {
    if (!isOwnEvent(payload, window.label)) void window.keyChanges.heardBlobsRekeyed();
  });
  await events.listen(WINDOW_EVENTS.groupKeyChanged, () => void window.keyChanges.heardGroupKeyChange());
  // 12. Every window (this one too) reloads the group key once. Only the main window may announce it
  // to the others in the desktop shell; the strip and the toast reload their own.
  if (window.desktop && window.label !== 'main') await window.keyChanges.heardGroupKeyChange();
  else await window.groupKeys.broadcastGroupKeyChange();
}

/** Steps 3–10 of the start; answers the revision the window starts from. */
async function prepareLibrary(window: StartParts, engine: StorageEngine): Promise<number> {
  const { settingsStore, events, devices, log } = window;
  const { storage } = engine;
  // 3–4. Settings, the storage layer's switches, and following other windows' settings.
  const { fresh } = await settingsStore.start();
  window.settings.noteFreshInstall(fresh);
  window.settings.applySwitches();
  // 5–6. Storage, and the clock past every stored stamp.
  await storage.init();
  engine.clock.observe({ counter: await storage.maxLamportCounter(), deviceId: engine.clock.deviceId });
  // 7. An interrupted key rotation.
  await window.groupKeys.resumeRotation();
  // 8. Old local-storage settings, then the power defaults.
  await settingsStore.adoptLocalSettings(window.localStorage);
  await settingsStore.restoreLowPowerDefaults();
  // 9. A plain browser seeds its demo library and runs the background work itself.
  if (!window.desktop) {
    if ((await storage.listClipSummaries({ includeDeleted: true, includeExpired: true, limit: 1 })).length === 0) {
      await window.demo.seed().catch((error: unknown) => {
        log('warn', 'library.demo.failed', { error: String(error) });
      });
    }
    void window.runBackgroundWork();
  }
  // 10. The revision this window starts from, this computer's name and the devices (capture names
  // the device a clip came from).
  const revision = (await events.readRevision()) ?? events.databaseRevision;
  const computerName = await readComputerName(window);
  window.setComputerName(computerName);
  await devices.nameCurrentDevice(computerName);
  await devices.refresh();
  return revision;
}

async function readComputerName({ desktop, invoke }: Pick<StartParts, 'desktop' | 'invoke'>): Promise<string | undefined> {
  if (!desktop || invoke === undefined) return undefined;
  try {
    const name = await invoke('computer_name', {});
    const trimmed = typeof name === 'string' ? name.trim() : '';
    return trimmed === '' ? undefined : trimmed;
  } catch {
    return undefined;
  }
}
