// A window's copy of the settings document: loaded over the defaults, changed one key at a time,
// and kept in step with the other windows through `vondo://settings`.
//
// A change is written into the stored document in one statement that keeps every other stored key,
// so two windows changing different keys at nearly the same time both keep their change; the window
// then adopts the stored document and announces it. Windows that hear the event reload from storage
// (the stored row is the truth; an event's copy may already be stale when it arrives).

import { SerialQueue } from '../queues/serial-queue.ts';
import { emit as shellEmit, listen as shellListen } from '../transport/shell.ts';
import { windowLogger } from '../storage/seams.ts';
import type { EmitEvent, ListenEvent, StorageLogger } from '../storage/seams.ts';
import type { Storage, StoredSettings } from '../storage/types.ts';
import {
  assertSetting,
  LEGACY_LOCAL_KEYS,
  legacyLocalChanges,
  loadCorrection,
  lowPowerRestore,
  mergeOverDefaults,
} from './document.ts';
import type { SettingsDocument } from './document.ts';

export const SETTINGS_EVENT = 'vondo://settings';

/** The payload of `vondo://settings`: the sending window's label and the stored document. */
export interface SettingsEventPayload {
  readonly origin: string;
  readonly settings?: StoredSettings;
}

/** The parts of the webview's local storage the move of old settings uses. */
export interface LocalSettingsArea {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

export interface SettingsStoreOptions {
  readonly storage: Pick<Storage, 'getSettings' | 'mergeSettings'>;
  /** This window's label ("main", "strip", "toast"). */
  readonly label: string;
  /** Inside the desktop shell: changes are announced and the one-time low-power restore runs. */
  readonly desktop: boolean;
  /** The shell's event functions inside the desktop shell by default. */
  readonly emit?: EmitEvent;
  readonly listen?: ListenEvent;
  /** The window's log by default. */
  readonly log?: StorageLogger;
}

type Listener = () => void;

export class SettingsStore {
  readonly #storage: Pick<Storage, 'getSettings' | 'mergeSettings'>;
  readonly #label: string;
  readonly #desktop: boolean;
  readonly #emit: EmitEvent | undefined;
  readonly #listen: ListenEvent | undefined;
  readonly #log: StorageLogger;
  readonly #queue = new SerialQueue();
  readonly #listeners = new Set<Listener>();
  /** Changes made here whose write has not finished; reloads lay them over the stored document. */
  readonly #pending = new Map<string, unknown>();
  #copy: SettingsDocument = mergeOverDefaults(null).document;
  /** Whether the stored document has been read once: until then the copy is only the defaults. */
  #loaded = false;
  #unlisten: (() => void) | undefined;

  constructor(options: SettingsStoreOptions) {
    this.#storage = options.storage;
    this.#label = options.label;
    this.#desktop = options.desktop;
    this.#emit = options.emit ?? (options.desktop ? shellEmit : undefined);
    this.#listen = options.listen ?? (options.desktop ? shellListen : undefined);
    this.#log = options.log ?? windowLogger;
  }

  /** The window's current copy. */
  snapshot(): SettingsDocument {
    return this.#copy;
  }

  /** Whether the first load has read the stored document (the copy may be only the defaults before). */
  loaded = (): boolean => this.#loaded;

  /** Calls `listener` after every change of the copy; answers the function that removes it. */
  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #tell(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (error) {
        this.#log('warn', 'settings.listener.failed', { error: String(error) });
      }
    }
  }

  #adopt(stored: StoredSettings | null): void {
    const { document, rejected } = mergeOverDefaults(stored);
    if (rejected.length > 0) this.#log('warn', 'settings.value.invalid', { keys: rejected });
    this.#copy = this.#pending.size === 0 ? document : { ...document, ...Object.fromEntries(this.#pending) };
  }

  /**
   * First load: the copy becomes the defaults overlaid with the stored document, and the window
   * starts following other windows' changes. `fresh` is true when nothing was stored.
   */
  async start(): Promise<{ fresh: boolean }> {
    const stored = await this.#queue.run(() => this.#storage.getSettings());
    if (stored !== null) this.#adopt(stored);
    this.#loaded = true;
    this.#tell();
    await this.#follow();
    return { fresh: stored === null };
  }

  async #follow(): Promise<void> {
    if (this.#listen === undefined || this.#unlisten !== undefined) return;
    try {
      this.#unlisten = await this.#listen(SETTINGS_EVENT, (message) => {
        const origin = (message.payload as { origin?: unknown } | null)?.origin;
        if (origin === this.#label) return;
        this.reload().catch((error: unknown) => {
          this.#log('warn', 'settings.reload.failed', { error: String(error) });
        });
      });
    } catch (error) {
      // The window keeps working on its own copy; it sees other windows' changes at its next start.
      this.#log('warn', 'settings.listen.failed', { error: String(error) });
    }
  }

  /** Stops following other windows' changes. */
  stop(): void {
    this.#unlisten?.();
    this.#unlisten = undefined;
  }

  /**
   * Reads the stored document again, corrects it, makes it the copy and tells the listeners; the
   * correction is written back when it changed anything.
   */
  reload(): Promise<void> {
    return this.#queue.run(async () => {
      let stored = await this.#storage.getSettings();
      if (stored === null) return;
      const corrections = loadCorrection(stored);
      if (Object.keys(corrections).length > 0) stored = await this.#storage.mergeSettings(corrections);
      this.#adopt(stored);
      this.#tell();
    });
  }

  /**
   * Changes one key: the copy at once, then the stored document, then the announcement to the other
   * windows. An unknown key or a value of the wrong kind is refused before anything changes. A failed
   * write rejects; the copy keeps the change.
   */
  async updateSetting<K extends keyof SettingsDocument & string>(key: K, value: SettingsDocument[K]): Promise<void>;
  async updateSetting(key: string, value: unknown): Promise<void>;
  async updateSetting(key: string, value: unknown): Promise<void> {
    assertSetting(key, value);
    this.#copy = { ...this.#copy, [key]: structuredClone(value) };
    this.#pending.set(key, value);
    this.#tell();
    let stored: StoredSettings;
    try {
      stored = await this.#queue.run(() => this.#storage.mergeSettings({ [key]: value }, this.#copy));
    } finally {
      if (Object.is(this.#pending.get(key), value)) this.#pending.delete(key);
    }
    this.#adopt(stored);
    this.#tell();
    if (this.#desktop && this.#emit !== undefined) {
      try {
        await this.#emit(SETTINGS_EVENT, { origin: this.#label, settings: stored } satisfies SettingsEventPayload);
      } catch {
        // Other windows catch up at their next reload.
      }
    }
  }

  /**
   * Stores a whole document (the keys where it differs from the copy), makes it the copy, tells the
   * listeners and announces it to the other windows. A value of the wrong kind is refused before
   * anything changes; a failed write rejects before anything is announced.
   */
  async commitDocument(document: Readonly<Record<string, unknown>>): Promise<void> {
    const current = this.#copy as unknown as Readonly<Record<string, unknown>>;
    const changes: StoredSettings = Object.fromEntries(
      Object.entries(document).filter(([key, value]) => JSON.stringify(value) !== JSON.stringify(current[key])),
    );
    for (const [key, value] of Object.entries(changes)) assertSetting(key, value);
    const stored = await this.#queue.run(() => this.#storage.mergeSettings(changes, this.#copy));
    this.#adopt(stored);
    this.#tell();
    if (this.#desktop && this.#emit !== undefined) {
      try {
        await this.#emit(SETTINGS_EVENT, { origin: this.#label, settings: stored } satisfies SettingsEventPayload);
      } catch {
        // Other windows catch up at their next reload.
      }
    }
  }

  /** Tells the listeners again, with the copy unchanged. */
  notify(): void {
    this.#tell();
  }

  /**
   * Writes keys without announcing them: the one-time markers and the library repairs. Every
   * other stored key is kept.
   */
  saveQuietly(changes: StoredSettings): Promise<void> {
    for (const [key, value] of Object.entries(changes)) assertSetting(key, value);
    this.#copy = { ...this.#copy, ...structuredClone(changes) };
    this.#tell();
    return this.#queue.run(async () => {
      this.#adopt(await this.#storage.mergeSettings(changes, this.#copy));
    });
  }

  /**
   * Moves settings that older versions kept in the webview's local storage into the document and
   * removes the five old keys. Runs after the storage has started.
   */
  async adoptLocalSettings(area: LocalSettingsArea | null | undefined): Promise<void> {
    if (area === null || area === undefined) return;
    const changes = legacyLocalChanges(this.#copy, (key) => {
      try {
        return area.getItem(key);
      } catch {
        return null;
      }
    });
    for (const key of Object.values(LEGACY_LOCAL_KEYS)) {
      try {
        area.removeItem(key);
      } catch {
        // A local storage that refuses is left as it is.
      }
    }
    if (Object.keys(changes).length > 0) await this.saveQuietly(changes);
  }

  /**
   * Inside the desktop shell, once per installation: low-power AI defaults that an older version
   * stored as 0 and false come back as 20 and true.
   */
  async restoreLowPowerDefaults(): Promise<void> {
    if (!this.#desktop) return;
    const restore = lowPowerRestore(this.#copy);
    if (restore === null) return;
    await this.saveQuietly(restore.changes);
    this.#log('debug', 'lowPower.defaults.restored', { keys: restore.restored });
  }
}
