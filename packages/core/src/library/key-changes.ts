// What this window does when another window changed the keys: after blobs were sealed again it picks
// up the key, drops the thumbnails made under the old one and reloads the list; after the group key
// changed it picks up the key, redraws the pictures and (in the desktop shell) restarts sync.

import type { StorageLogger } from '../storage/seams.ts';
import type { LibraryPictures, SyncManager } from './contracts.ts';
import type { LibraryLists } from './lists.ts';
import type { WindowEngine } from './window-engine.ts';

export interface KeyChangesOptions {
  readonly desktop: boolean;
  readonly engine: Pick<WindowEngine, 'reloadGroupKey'>;
  readonly pictures: Pick<LibraryPictures, 'dropThumbnailCaches'>;
  readonly lists: Pick<LibraryLists, 'refresh' | 'notifyThumbnails'>;
  readonly sync: () => SyncManager;
  readonly log: StorageLogger;
}

export class KeyChanges {
  readonly #options: KeyChangesOptions;

  constructor(options: KeyChangesOptions) {
    this.#options = options;
  }

  async heardBlobsRekeyed(): Promise<void> {
    const { engine, pictures, lists, log } = this.#options;
    await engine.reloadGroupKey();
    pictures.dropThumbnailCaches();
    try {
      await lists.refresh();
    } catch (error) {
      log('warn', 'blobs.rekey.reload_failed', { error: String(error) });
    }
    lists.notifyThumbnails(undefined);
  }

  async heardGroupKeyChange(): Promise<void> {
    const { engine, lists, desktop, log } = this.#options;
    const changed = await engine.reloadGroupKey();
    lists.notifyThumbnails(undefined);
    if (changed && desktop) {
      await this.#options
        .sync()
        .restart('group-key-changed')
        .catch((error: unknown) => {
          log('error', 'sync.start.failed', { reason: 'group-key-changed', error: String(error) });
        });
    }
  }
}
