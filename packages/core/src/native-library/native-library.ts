// The window-wide side of the back end's native library: pages, searches, clip details with a small
// cache and hover prefetch, card previews, and one live list per surface.

import type { ClipItem } from '../clips/clip-item.ts';
import { perfMark, perfMeasure } from '../platform/performance.ts';
import { linkPreviewRecordOf } from '../storage/link-record.ts';
import { clipItemFromNative } from './items.ts';
import { CARD_PREVIEW_CHUNK, LibraryList } from './library-list.ts';
import type { ListHost } from './library-list.ts';
import { shellPort } from './port.ts';
import type { NativeLibraryPort } from './port.ts';
import type { CardPreview, LibraryPage, LibraryQuery, LibrarySurface, NativeClipDetail, NativeClipSummary } from './types.ts';

/** The detail cache keeps at most 200 clips and at most DETAIL_CACHE_CHARS characters of their texts. */
export const DETAIL_CACHE_SIZE = 200;
export const DETAIL_CACHE_CHARS = 4 * 1024 * 1024;
export const SEARCH_DEFAULT_LIMIT = 80;
export const SEARCH_PAGE_MAX = 200;
export const SEARCH_CANCELLED = 'search cancelled';

/** A search's results, and whether only the newest matches were ranked ("showing the most recent matches"). */
export interface NativeSearchResult {
  readonly items: ClipItem[];
  readonly recentOnly: boolean;
}

export interface SearchOptions {
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly limit?: number;
  /** Exact words only: no abbreviations, no near spellings. */
  readonly keywordOnly?: boolean;
  readonly [other: string]: unknown;
}

export interface MutationBatch {
  readonly kind: 'moveToTrash' | 'restore' | 'setPinned';
  readonly ids: readonly string[];
  readonly deleted_at?: string;
  readonly pinned?: boolean;
}

export interface MutationResult {
  readonly changed: number;
  readonly revision: number;
}

/** Answers a clip id with the text of its blob, or nothing. */
export type BlobTextReader = (id: string) => Promise<string | undefined>;

export class NativeLibrary {
  readonly port: NativeLibraryPort;
  private readonly lists = new Map<LibrarySurface, LibraryList>();
  private readonly details = new Map<string, ClipItem>();
  private detailChars = 0;
  private readonly inFlight = new Map<string, Promise<ClipItem | null>>();
  private readonly callbacks = new Set<(ids: readonly string[] | null) => void>();
  private searchCounter = 0;
  private searching: string | undefined;
  private blobText: BlobTextReader | undefined;
  private readonly host: ListHost;

  constructor(port: NativeLibraryPort = shellPort) {
    this.port = port;
    this.host = {
      port,
      enabled: (surface) => this.enabled(surface),
      page: (query) => this.page(query),
      changed: (ids) => {
        this.details.clear();
        this.detailChars = 0;
        for (const callback of [...this.callbacks]) callback(ids);
      },
    };
  }

  /** The surface's list, created on first use. */
  list(surface: LibrarySurface): LibraryList {
    let list = this.lists.get(surface);
    if (list === undefined) {
      list = new LibraryList(surface, this.host);
      this.lists.set(surface, list);
    }
    return list;
  }

  /** Inside the desktop shell, unless the surface's switch is "0". */
  enabled(surface: string): boolean {
    return this.port.inShell() && this.port.switchValue(surface) !== '0';
  }

  /** Enabled, and the surface's list has not failed. */
  isActive(surface: LibrarySurface): boolean {
    return this.enabled(surface) && this.lists.get(surface)?.failed !== true;
  }

  setBlobTextReader(reader: BlobTextReader): void {
    this.blobText = reader;
  }

  page(query: LibraryQuery = {}): Promise<LibraryPage> {
    return this.port.call<LibraryPage>('library_page', { query });
  }

  /**
   * Full-text search, paged until `limit` items (80 by default) are collected. A newer search cancels
   * this one: the back end's statement stops, or this one fails before asking for another page.
   */
  async search(text: string, options: SearchOptions = {}): Promise<ClipItem[]> {
    return (await this.searchWithRanking(text, options)).items;
  }

  /** `search`, saying also whether only the newest matches were ranked (some page said `recentOnly`). */
  async searchWithRanking(text: string, options: SearchOptions = {}): Promise<NativeSearchResult> {
    this.searchCounter += 1;
    const requestId = `renderer-${this.searchCounter}`;
    if (this.searching !== undefined) {
      this.port.call('cancel_search', { requestId: this.searching }).catch(() => undefined);
    }
    this.searching = requestId;
    perfMark('search-start');
    try {
      const want = Math.max(1, Math.floor(options.limit ?? SEARCH_DEFAULT_LIMIT));
      const seen = new Set<string>();
      const found: NativeClipSummary[] = [];
      let received = 0;
      let cursor: LibraryPage['nextCursor'] = null;
      let recentOnly = false;
      for (;;) {
        const page: LibraryPage = await this.port.call<LibraryPage>('library_search', {
          query: { ...options, requestId, text, limit: Math.min(want - found.length, SEARCH_PAGE_MAX), offset: received, cursor },
        });
        received += page.items.length;
        recentOnly ||= page.recentOnly === true;
        for (const summary of page.items) {
          if (seen.has(summary.id)) continue;
          seen.add(summary.id);
          found.push(summary);
        }
        cursor = page.nextCursor;
        if (!page.hasMore || page.items.length === 0 || found.length >= want) break;
        if (this.searching !== requestId) throw new Error(SEARCH_CANCELLED);
      }
      const now = this.port.now();
      const items = await this.withCardPreviews(found.slice(0, want).map((summary) => clipItemFromNative(summary, undefined, now)));
      return { items, recentOnly };
    } finally {
      if (this.searching === requestId) this.searching = undefined;
      perfMark('search-end');
      perfMeasure('search', 'search-start', 'search-end');
    }
  }

  private async withCardPreviews(items: ClipItem[]): Promise<ClipItem[]> {
    const wanted = items.filter((item) => item.body === undefined && item.cardPreview === undefined && item.concealed !== true).map((item) => item.id);
    if (wanted.length === 0) return items;
    const answers = new Map<string, CardPreview>();
    const chunks: string[][] = [];
    for (let start = 0; start < wanted.length; start += CARD_PREVIEW_CHUNK) chunks.push(wanted.slice(start, start + CARD_PREVIEW_CHUNK));
    await Promise.all(
      chunks.map((ids) =>
        this.port.call<readonly CardPreview[]>('clip_card_previews', { ids }).then(
          (previews) => {
            for (const preview of previews) answers.set(preview.id, preview);
          },
          () => undefined,
        ),
      ),
    );
    return items.map((item) => {
      const answer = answers.get(item.id);
      if (answer === undefined) return item;
      let next = item;
      if (item.body === undefined) next = { ...next, cardPreview: answer.preview };
      const link = item.link === undefined ? linkPreviewRecordOf(answer.link) : undefined;
      if (link !== undefined) next = { ...next, link };
      return next;
    });
  }

  /** One clip with its text, or null for an unknown id. Every list holding it takes the new item. */
  async detail(id: string): Promise<ClipItem | null> {
    const detail = await this.port.call<NativeClipDetail | null>('clip_detail', { id });
    if (detail === null || detail === undefined) return null;
    let body = detail.content;
    // A file's and a long text's content is in their blob; a picture's blob holds no text.
    if (detail.type !== 'image' && detail.content === '' && detail.blob !== null && this.blobText !== undefined) {
      const text = await this.blobText(id).catch(() => undefined);
      if (text !== undefined) body = text;
    }
    const item = clipItemFromNative(detail, body, this.port.now());
    for (const list of this.lists.values()) list.hydrate(item);
    this.cacheDetail(item);
    return item;
  }

  /** Newest last; the oldest leave while the cache is over its count or its characters. */
  private cacheDetail(item: ClipItem): void {
    this.forgetDetail(item.id);
    const chars = item.body?.length ?? 0;
    if (chars > DETAIL_CACHE_CHARS) return;
    this.details.set(item.id, item);
    this.detailChars += chars;
    while (this.details.size > DETAIL_CACHE_SIZE || this.detailChars > DETAIL_CACHE_CHARS) {
      const oldest = this.details.keys().next().value;
      if (oldest === undefined) break;
      this.forgetDetail(oldest);
    }
  }

  private forgetDetail(id: string): void {
    const held = this.details.get(id);
    if (held === undefined) return;
    this.detailChars -= held.body?.length ?? 0;
    this.details.delete(id);
  }

  /** A detail ahead of need (hover): cached, already held with text (null), in flight, or loaded now. */
  prefetch(id: string): Promise<ClipItem | null> {
    const cached = this.details.get(id);
    if (cached !== undefined) return Promise.resolve(cached);
    for (const list of this.lists.values()) if (list.hydrated(id)) return Promise.resolve(null);
    const running = this.inFlight.get(id);
    if (running !== undefined) return running;
    const load = this.detail(id)
      .catch(() => null)
      .finally(() => this.inFlight.delete(id));
    this.inFlight.set(id, load);
    return load;
  }

  hydratedClip(id: string): ClipItem | undefined {
    return this.details.get(id);
  }

  /** Calls `callback` with the ids of every library change (null: everything may have changed). */
  onChange(callback: (ids: readonly string[] | null) => void): () => void {
    this.callbacks.add(callback);
    return () => this.callbacks.delete(callback);
  }

  previewMainCards(ids: readonly string[]): Promise<void> {
    return this.list('main').previewCards(ids);
  }

  mutate(batch: MutationBatch): Promise<MutationResult> {
    return this.port.call<MutationResult>('mutate_clips', { batch });
  }

  optimisticPinned(id: string, pinned: boolean): void {
    for (const list of this.lists.values()) list.setPinned(id, pinned);
  }

  adjustCollectionCount(id: string, delta: number): void {
    this.list('main').adjustCollectionCount(id, delta);
  }

  refreshMainItems(ids: readonly string[]): Promise<void> {
    return this.list('main').refreshItems(ids);
  }

  reloadMainCounts(): Promise<void> {
    return this.list('main').reloadCounts();
  }

  reloadMain(): Promise<void> {
    return this.list('main').reload();
  }

  syncMainAfterCapture(): Promise<void> {
    return this.list('main').syncAfterCapture();
  }
}
