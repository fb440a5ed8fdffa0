// The window's settings and what changing one does: the settings store keeps the document and tells
// the other windows; this service acts on a change (retention prunes, switches reach the storage
// layer, sync restarts), keeps the ignore rules, the switch for copying clips from other devices, and
// the two sync preferences.

import { createIgnoreRuleEdits } from '../capture/ignore-rule-edits.ts';
import type { IgnoreRuleEdits, InstalledAppsProvider, NewIgnoreRule } from '../capture/ignore-rule-edits.ts';
import type { IgnoreRule } from '../capture/ignore-types.ts';
import { mergeOverDefaults } from '../settings/document.ts';
import type { SettingsDocument } from '../settings/document.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import type { LocalSettingsArea, SettingsStore } from '../settings/settings-store.ts';
import type { LibraryMaintenance, SemanticIndexManager, SyncManager, SyncPreferences } from './contracts.ts';
import type { LibraryLists } from './lists.ts';
import { AUTO_COPY_KEY, autoCopyAllowed } from './remote-changes.ts';
import type { WindowEngine } from './window-engine.ts';
import type { WindowEvents } from './window-events.ts';

/** The webview's local storage as the repository uses it. */
export interface LocalArea extends LocalSettingsArea {
  setItem(key: string, value: string): void;
  clear(): void;
}

export interface LibrarySettingsOptions {
  readonly label: string;
  readonly store: SettingsStore;
  readonly events: Pick<WindowEvents, 'emit'>;
  readonly engine: WindowEngine;
  readonly lists: Pick<LibraryLists, 'refresh' | 'refreshListAndTrash'>;
  readonly maintenance: () => LibraryMaintenance;
  readonly semanticIndex: () => SemanticIndexManager;
  readonly sync: () => SyncManager;
  /** Resolves once the window's library has started. */
  readonly whenStarted: () => Promise<void>;
  readonly localStorage: LocalArea | null | undefined;
  readonly newId: () => string;
}

export class LibrarySettings {
  readonly #options: LibrarySettingsOptions;
  readonly #ignoreRules: IgnoreRuleEdits;
  #freshInstall = false;

  constructor(options: LibrarySettingsOptions) {
    this.#options = options;
    this.#ignoreRules = createIgnoreRuleEdits({
      settings: {
        ignoreRules: () => this.snapshot().ignoreRules as readonly IgnoreRule[],
        saveIgnoreRules: (rules) => this.updateSetting('ignoreRules', rules),
      },
      freshInstall: {
        take: () => {
          const fresh = this.#freshInstall;
          this.#freshInstall = false;
          return fresh;
        },
      },
      newId: options.newId,
    });
  }

  subscribe = (listener: () => void) => this.#options.store.subscribe(listener);
  snapshot = (): SettingsDocument => this.#options.store.snapshot();
  /** Whether the stored settings have been read; before that `snapshot` answers the defaults. */
  loaded = (): boolean => this.#options.store.loaded();

  /** At start: whether no settings document was stored yet (the ignore rules are seeded once then). */
  noteFreshInstall(fresh: boolean): void {
    this.#freshInstall = fresh;
  }

  /** The full-text switch and the embedding switch of the settings in force, handed to the storage layer. */
  applySwitches(): void {
    this.#options.engine.applySwitches(this.snapshot());
  }

  /** Reads the stored document again (with its load correction) and answers the settings in force. */
  async getSettings(): Promise<SettingsDocument> {
    await this.#options.store.reload();
    return this.snapshot();
  }

  /**
   * Changes one setting (saved whole, announced to the other windows), then acts on it: retention
   * prunes and reloads; the conceal default reloads; the AI switches hand the embedding switch to the
   * storage and backfill when both are on; local-only mode restarts sync; full pictures are fetched;
   * full-text search rebuilds the search index.
   */
  async updateSetting(key: string, value: unknown): Promise<void> {
    const { store, lists } = this.#options;
    await store.updateSetting(key, value);
    const settings = this.snapshot();
    switch (key) {
      case 'retentionDays':
        await this.#options.maintenance().pruneHistory();
        await lists.refresh();
        break;
      case 'concealSecretsByDefault':
        await lists.refreshListAndTrash();
        break;
      case 'aiEmbeddingsEnabled':
      case 'aiEnrichmentEnabled':
        this.applySwitches();
        if (settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled) await this.#options.semanticIndex().backfill();
        break;
      case 'localOnlyMode':
        await this.#options.sync().restart('local-only');
        break;
      case 'downloadFullImages':
        if (value !== false) this.#options.sync().prefetchImages();
        break;
      case 'fullTextSearchEnabled': {
        this.applySwitches();
        const { storage } = await this.#options.engine.engine();
        await storage.rebuildSearchIndex?.();
        break;
      }
      default:
        break;
    }
  }

  /** Tells the other windows that the settings changed. */
  broadcast(): Promise<void> {
    return this.#options.events.emit(WINDOW_EVENTS.settings, { origin: this.#options.label });
  }

  // -------------------------------------------------------------------------------------------
  // Ignore rules

  /** Seeds ignore rules for the password managers found, once, on a fresh install. */
  async seedIgnoreRules(listInstalledApps: InstalledAppsProvider): Promise<void> {
    await this.#options.whenStarted();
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

  // -------------------------------------------------------------------------------------------
  // Copying clips from other devices (a switch of this computer, kept in local storage)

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
  // Sync preferences

  /** The two sync switches from the stored document (the settings in force when none is stored). */
  async getSyncPreferences(): Promise<SyncPreferences> {
    let document = this.snapshot();
    try {
      const { storage } = await this.#options.engine.engine();
      const stored = await storage.getSettings();
      if (stored !== null) document = mergeOverDefaults(stored).document;
    } catch {
      // The settings in force answer.
    }
    return { p2pSyncEnabled: document.p2pSyncEnabled, relaySyncEnabled: document.relaySyncEnabled };
  }

  async setSyncPreference(key: keyof SyncPreferences, value: boolean): Promise<true> {
    if (key !== 'p2pSyncEnabled' && key !== 'relaySyncEnabled') throw new RangeError(`Unknown sync preference "${String(key)}".`);
    await this.#options.store.updateSetting(key, value);
    await this.#options.sync().restart('sync-preference');
    return true;
  }
}
