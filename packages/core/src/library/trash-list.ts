// The trash as a window holds it: the newest pages of trashed clips, newest deletion first, never the
// whole trash. More pages load as the user scrolls; a reload reads again as far as the list reached.
// A search narrows the pages to the matching clips, found by the storage across the whole trash.
// Every load takes a new generation, and answers of older ones are dropped.

import type { ClipItem } from '../clips/clip-item.ts';
import type { TrashCursor, TrashPageRequest } from '../storage/types.ts';
import { trashMatches, trashNeedle } from '../storage/types.ts';
import { Snapshot } from './snapshot.ts';

/** Trashed clips read per page. */
export const TRASH_PAGE_SIZE = 100;
/** Trashed clips read per page when every match is gathered ("Select all"). */
export const TRASH_ID_PAGE = 1000;

/** Whether older trashed clips remain to be read, and whether a page of them is being read. */
export interface TrashPaging {
  readonly hasMore: boolean;
  readonly loadingMore: boolean;
}

/** Newest deletion first; equal times: greater id first (the storage's trash order). */
export function compareTrash(a: ClipItem, b: ClipItem): number {
  const at = a.deletedAt ?? '';
  const bt = b.deletedAt ?? '';
  if (at !== bt) return at < bt ? 1 : -1;
  return a.id === b.id ? 0 : a.id < b.id ? 1 : -1;
}

function cursorOf(item: ClipItem | undefined): TrashCursor | undefined {
  return item?.deletedAt === undefined ? undefined : { deletedAt: item.deletedAt, id: item.id };
}

export class TrashList {
  readonly items = new Snapshot<readonly ClipItem[]>([]);
  readonly paging = new Snapshot<TrashPaging>({ hasMore: false, loadingMore: false });
  readonly #read: (request: TrashPageRequest) => Promise<ClipItem[]>;
  #generation = 0;
  #loadingMore: Promise<void> | undefined;
  #needle = '';

  /** `read` answers a page of the trash as items, in the trash order. */
  constructor(read: (request: TrashPageRequest) => Promise<ClipItem[]>) {
    this.#read = read;
  }

  #setPaging(hasMore: boolean, loadingMore: boolean): void {
    const now = this.paging.get();
    if (now.hasMore !== hasMore || now.loadingMore !== loadingMore) this.paging.set({ hasMore, loadingMore });
  }

  #request(limit: number, after: TrashCursor | undefined): TrashPageRequest {
    return { limit, ...(after === undefined ? {} : { after }), ...(this.#needle === '' ? {} : { query: this.#needle }) };
  }

  /** The search in force (trimmed, lower case); '' for the whole trash. */
  get query(): string {
    return this.#needle;
  }

  /** Holds the trashed clips that match `query` from now on ('' for all), read again from the first page. */
  search(query: string): Promise<void> {
    const needle = trashNeedle(query);
    if (needle === this.#needle) return Promise.resolve();
    this.#needle = needle;
    return this.#readFirst(TRASH_PAGE_SIZE);
  }

  /**
   * The ids of every trashed clip that matches the search in force, read and unread, newest deletion
   * first, gathered in bounded pages. Rejects when a page cannot be read.
   */
  async matchingIds(): Promise<string[]> {
    const ids: string[] = [];
    let after: TrashCursor | undefined;
    for (;;) {
      const page = await this.#read(this.#request(TRASH_ID_PAGE, after));
      for (const item of page) ids.push(item.id);
      if (page.length < TRASH_ID_PAGE) return ids;
      after = cursorOf(page[page.length - 1]);
      if (after === undefined) return ids;
    }
  }

  /** Reads the trash again from its newest clip, as many pages as the list held (one at least). */
  reload(): Promise<void> {
    return this.#readFirst(Math.max(TRASH_PAGE_SIZE, this.items.get().length));
  }

  async #readFirst(want: number): Promise<void> {
    const generation = ++this.#generation;
    this.#loadingMore = undefined;
    const collected: ClipItem[] = [];
    let hasMore = true;
    while (collected.length < want) {
      const after = cursorOf(collected[collected.length - 1]);
      const page = await this.#read(this.#request(TRASH_PAGE_SIZE, after));
      if (generation !== this.#generation) return;
      collected.push(...page);
      if (page.length < TRASH_PAGE_SIZE) {
        hasMore = false;
        break;
      }
    }
    this.items.set(collected);
    this.#setPaging(hasMore, false);
  }

  /** Appends the next page; one at a time (a call meanwhile shares it). Its failure reaches the caller. */
  loadMore(): Promise<void> {
    if (!this.paging.get().hasMore) return Promise.resolve();
    if (this.#loadingMore !== undefined) return this.#loadingMore;
    const running: Promise<void> = this.#readMore().finally(() => {
      if (this.#loadingMore === running) this.#loadingMore = undefined;
    });
    this.#loadingMore = running;
    return running;
  }

  async #readMore(): Promise<void> {
    const generation = this.#generation;
    const held = this.items.get();
    const after = cursorOf(held[held.length - 1]);
    this.#setPaging(true, true);
    try {
      const page = await this.#read(this.#request(TRASH_PAGE_SIZE, after));
      if (generation !== this.#generation) return;
      const known = new Set(held.map((item) => item.id));
      this.items.set([...held, ...page.filter((item) => !known.has(item.id))]);
      this.#setPaging(page.length === TRASH_PAGE_SIZE, false);
    } catch (error) {
      if (generation === this.#generation) this.#setPaging(true, false);
      throw error;
    }
  }

  /**
   * Clips just trashed head the list, which keeps its length (a page at least): those that no longer fit
   * come with a later page.
   */
  add(added: readonly ClipItem[]): void {
    const fresh = added.filter((item) => trashMatches(item, this.#needle));
    if (fresh.length === 0) return;
    const ids = new Set(fresh.map((item) => item.id));
    const held = this.items.get();
    const merged = [...fresh, ...held.filter((item) => !ids.has(item.id))].sort(compareTrash);
    const room = Math.max(TRASH_PAGE_SIZE, held.length);
    this.items.set(merged.slice(0, room));
    if (merged.length > room) this.#setPaging(true, this.paging.get().loadingMore);
  }

  /** Restored or purged clips leave the list; a list left shorter than a page reads on to fill it. */
  drop(ids: readonly string[]): void {
    const gone = new Set(ids);
    const held = this.items.get();
    if (!held.some((item) => gone.has(item.id))) return;
    const kept = held.filter((item) => !gone.has(item.id));
    this.items.set(kept);
    if (this.paging.get().hasMore && kept.length < TRASH_PAGE_SIZE) void this.reload().catch(() => undefined);
  }

  /** The trash was emptied: nothing left to hold or read. */
  clear(): void {
    this.#generation += 1;
    this.#loadingMore = undefined;
    this.items.set([]);
    this.#setPaging(false, false);
  }
}
