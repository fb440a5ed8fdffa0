// The window's way to its storage engine: the keys are hydrated (created on a new installation)
// before the engine is first made, and a key that another window installed is picked up and handed
// to the storage. The storage layer's switches (full-text bodies, embeddings) follow the settings.

import type { SettingsDocument } from '../settings/document.ts';
import type { EngineProvider, StorageEngine } from '../storage/engine.ts';
import type { StorageLogger } from '../storage/seams.ts';
import type { RepositoryKeys } from './group-keys.ts';

export interface WindowEngineOptions {
  readonly keys: RepositoryKeys;
  readonly engine: EngineProvider;
  readonly log: StorageLogger;
}

export class WindowEngine {
  readonly #options: WindowEngineOptions;
  #engineValue: StorageEngine | undefined;

  constructor(options: WindowEngineOptions) {
    this.#options = options;
  }

  // -------------------------------------------------------------------------------------------
  // Key hydration and the engine

  /** The window's storage engine; the keys are unlocked first. */
  async engine(): Promise<StorageEngine> {
    if (this.#engineValue !== undefined) return this.#engineValue;
    await this.#options.keys.hydrateKeys();
    this.#engineValue ??= await this.#options.engine.getEngine();
    return this.#engineValue;
  }

  /** The engine once made (synchronous reads of loaded clips). */
  engineIfReady(): StorageEngine | undefined {
    return this.#engineValue;
  }

  /** Loads this device's keys without creating any; fails when they are not set up. */
  unlockKeys(): Promise<void> {
    return this.#options.keys.hydrateKeys({ create: false });
  }

  /** Picks up a key another window installed; true when the current key changed. Never rejects. */
  async reloadGroupKey(): Promise<boolean> {
    try {
      return await this.#reload();
    } catch (error) {
      this.#options.log('warn', 'keys.reload.failed', { error: String(error) });
      return false;
    }
  }

  /**
   * As `reloadGroupKey`, failing when the keys cannot be read (capture reports the failure itself).
   * Until the engine is made the keys are loaded first: on a first start they are still being made,
   * and a copy taken then waits for them instead of finding no key.
   */
  async reloadGroupKeyOrFail(): Promise<boolean> {
    if (this.#engineValue === undefined) await this.engine();
    return this.#reload();
  }

  async #reload(): Promise<boolean> {
    const { keys } = this.#options;
    const changed = await keys.reloadGroupKey();
    if (changed) this.#engineValue?.storage.setActiveGroupKey(keys.getGroupKey());
    return changed;
  }

  // -------------------------------------------------------------------------------------------
  // Switches of the storage layer

  /** The full-text switch and the embedding switch, handed to the storage layer. */
  applySwitches(settings: SettingsDocument): void {
    const engine = this.#engineValue;
    if (engine === undefined) return;
    this.#options.engine.setFullTextBodies(settings.fullTextSearchEnabled);
    engine.storage.setEmbeddingsEnabled?.(settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled);
  }
}
