// The window's lists and the snapshots the screens read: the list items, whether the first load has
// finished, the collections with their counts, the trash, and the thumbnail signal; the reads over
// loaded and stored clips (items, recent clips, texts); the refreshes, and announcing this window's
// clip writes to the other windows.
//
// Every snapshot is replaced, never mutated, and its listeners are called after each replacement.
// The subscribe and read functions are bound, so a screen can hand them on as they are.

import type { ClipItem } from '../clips/clip-item.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import type { ClipRecord } from '../records/types.ts';
import type { CollectionView, LoadedLibrary } from './loaded-library.ts';
import { Signal, Snapshot } from './snapshot.ts';
import type { TrashPaging } from './trash-list.ts';
import type { WindowEvents } from './window-events.ts';

export interface LibraryListsOptions {
  readonly library: LoadedLibrary;
  readonly events: Pick<WindowEvents, 'broadcastClips'>;
}

export class LibraryLists {
  readonly #library: LoadedLibrary;
  readonly #events: Pick<WindowEvents, 'broadcastClips'>;
  readonly #loaded = new Snapshot(false);
  readonly #thumbnails = new Signal<string | undefined>();

  constructor(options: LibraryListsOptions) {
    this.#library = options.library;
    this.#events = options.events;
  }

  // -------------------------------------------------------------------------------------------
  // Snapshots

  subscribe = (listener: () => void) => this.#library.items.subscribe(listener);
  getSnapshot = (): readonly ClipItem[] => this.#library.items.get();
  subscribeLoaded = (listener: () => void) => this.#loaded.subscribe(listener);
  getLoaded = (): boolean => this.#loaded.get();
  subscribeCollections = (listener: () => void) => this.#library.collections.subscribe(listener);
  getCollections = (): readonly CollectionView[] => this.#library.collections.get();
  subscribeTrash = (listener: () => void) => this.#library.trash.subscribe(listener);
  getTrashSnapshot = (): readonly ClipItem[] => this.#library.trash.get();
  subscribeTrashPaging = (listener: () => void) => this.#library.trashPaging.subscribe(listener);
  getTrashPaging = (): TrashPaging => this.#library.trashPaging.get();
  /** Thumbnail listeners receive a clip id, or undefined for "any clip". */
  subscribeThumbnail = (listener: (clipId: string | undefined) => void) => this.#thumbnails.subscribe(listener);

  /** The first load has finished (the start sets it once). */
  markLoaded(): void {
    this.#loaded.set(true);
  }

  /** Resolves once the first load has finished. */
  whenLoaded(): Promise<void> {
    if (this.#loaded.get()) return Promise.resolve();
    return new Promise((resolve) => {
      const stop = this.#loaded.subscribe(() => {
        if (!this.#loaded.get()) return;
        stop();
        resolve();
      });
    });
  }

  /** Tells thumbnail listeners that a clip's pictures changed (undefined: any clip). */
  notifyThumbnails(clipId?: string): void {
    this.#thumbnails.emit(clipId);
  }

  /** How many clip records this window holds in memory (at most its list limit). */
  get heldCount(): number {
    return this.#library.heldCount;
  }

  /** Held clip records by id (the window's in-memory view; do not change them); undefined when not held. */
  loadedClip(id: string): ClipRecord | undefined {
    return this.#library.clip(id);
  }

  // -------------------------------------------------------------------------------------------
  // Refreshes and announcements

  /** Reloads the list (`refresh`). */
  reloadLibrary(): Promise<void> {
    return this.refresh();
  }

  /** Loads the list from storage (see `LoadedLibrary.refresh`). */
  refresh(): Promise<void> {
    return this.#library.refresh();
  }

  async refreshListAndTrash(): Promise<void> {
    await this.refresh();
    await this.refreshTrash();
  }

  /** Reads the named clips again and updates their items (see `LoadedLibrary.refreshClipIds`). */
  refreshClipIds(ids: readonly string[]): Promise<void> {
    return this.#library.refreshClipIds(ids);
  }

  /** Reloads the trash: trashed clips, newest deletion first, as many pages as were read. */
  refreshTrash(): Promise<void> {
    return this.#library.refreshTrash();
  }

  /** Reads the next page of the trash. */
  loadMoreTrash(): Promise<void> {
    return this.#library.loadMoreTrash();
  }

  /** Searches the whole trash: the held pages become those of the matching clips ('' for every clip). */
  searchTrash(query: string): Promise<void> {
    return this.#library.searchTrash(query);
  }

  /** The ids of every trashed clip matching the trash search, read or not ("Select all"). */
  trashMatchingIds(): Promise<string[]> {
    return this.#library.trashMatchingIds();
  }

  /** Refreshes the named clips in this window, then tells the other windows. */
  async publishClipChanges(ids: readonly string[], operation: LibraryChangeOperation = 'upsert'): Promise<void> {
    await this.refreshClipIds(ids);
    await this.broadcastClips(ids, operation);
  }

  /** Announces clip writes of this window (desktop only; failures ignored). */
  broadcastClips(ids: readonly string[], operation: LibraryChangeOperation): Promise<void> {
    return this.#events.broadcastClips(ids, operation);
  }

  // -------------------------------------------------------------------------------------------
  // Reads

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

  /** The text of a loaded clip under the current key; "" when not loaded or it does not open. */
  plaintext(id: string): string {
    return this.#library.plaintext(id);
  }

  /** As `plaintext`, loading the clip from storage when needed; `held`: the blob's text the caller has. */
  plaintextOf(id: string, held?: string): Promise<string> {
    return this.#library.plaintextOf(id, held);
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
}
