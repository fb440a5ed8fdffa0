// One live clip list per window surface: it starts from the back end's start-up bundle, pages on
// demand, and keeps itself current from library change events. Every load takes a new generation;
// answers of older generations are dropped, so only the newest query, reload or page changes the list.

import { HELD_BODY_CHARS, HELD_PREVIEW_CHARS, withBoundedBody } from '../clips/clip-item.ts';
import { detachedText } from '../clips/clip-text.ts';
import type { ClipItem } from '../clips/clip-item.ts';
import { readLibraryChange } from '../clips/change-events.ts';
import { perfMark, perfMeasure } from '../platform/performance.ts';
import { clipItemFromNative } from './items.ts';
import type { NativeLibraryPort } from './port.ts';
import { SURFACE_CAPS } from './types.ts';
import type {
  BootstrapPayload,
  CardPreview,
  LibraryCounts,
  LibraryCursor,
  LibraryPage,
  LibraryQuery,
  LibrarySurface,
  NativeClipDetail,
  NativeClipSummary,
} from './types.ts';

export const LIST_PAGE_SIZE = 100;
export const CARD_PREVIEW_CHUNK = 400;
export const BOOTSTRAP_RETRIES = 3;
export const BOOTSTRAP_RETRY_STEP_MS = 120;
/** While the back end counts the library, its counters are read again this often until it is done. */
export const COUNTING_RECHECK_MS = 2000;

/** What a list needs of the window-wide native library. */
export interface ListHost {
  readonly port: NativeLibraryPort;
  enabled(surface: LibrarySurface): boolean;
  page(query: LibraryQuery): Promise<LibraryPage>;
  /** A change event reached a list: clear the detail cache and tell the change callbacks. */
  changed(ids: readonly string[] | null): void;
}

/** The key that tells two queries apart: the filters only, in a fixed order. */
export function queryKeyOf(query: LibraryQuery): string {
  return JSON.stringify({
    types: query.types ?? null,
    pinned: query.pinned ?? null,
    collectionId: query.collectionId ?? null,
    includeDeleted: query.includeDeleted ?? false,
  });
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((value, index) => value === b[index]);
  if (typeof a === 'object' && typeof b === 'object' && a !== null && b !== null) return JSON.stringify(a) === JSON.stringify(b);
  return false;
}

/** Field by field: lists element by element, objects by their JSON. */
function sameItem(a: ClipItem, b: ClipItem): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    if (!sameValue((a as unknown as Record<string, unknown>)[key], (b as unknown as Record<string, unknown>)[key])) return false;
  }
  return true;
}

function positionTime(item: ClipItem): string {
  return item.copiedAt || item.createdAt;
}

/** Newer copy time first; equal times: greater id first. Negative when `a` comes first. */
function compareByPosition(a: ClipItem, b: ClipItem): number {
  const at = positionTime(a);
  const bt = positionTime(b);
  if (at !== bt) return at > bt ? -1 : 1;
  if (a.id === b.id) return 0;
  return a.id > b.id ? -1 : 1;
}

/**
 * The item a list holds for a detail: a long text is not held, its detail is read on demand. A detail
 * asked with `heldChars` brings only the start of such a text, which stands in as the card preview.
 */
function heldItem(detail: NativeClipDetail, now: number): ClipItem {
  if (detail.contentCut !== true) return withBoundedBody(clipItemFromNative(detail, detail.content, now));
  const item = clipItemFromNative(detail, undefined, now);
  if (item.concealed === true) return item; // neither its text nor its length is shown
  return { ...item, cardPreview: detachedText(detail.content.slice(0, HELD_PREVIEW_CHARS)), charCount: detail.contentChars ?? detail.content.length };
}

function withoutUndefined<T extends object>(item: T): T {
  return Object.fromEntries(Object.entries(item).filter(([, value]) => value !== undefined)) as T;
}

export class LibraryList {
  readonly surface: LibrarySurface;
  private readonly host: ListHost;
  private records = new Map<string, ClipItem>();
  private ids: string[] = [];
  private snapshotItems: readonly ClipItem[] = [];
  private startedFlag = false;
  private failedFlag = false;
  private loadedFlag = false;
  private loadingMoreFlag = false;
  private hasMoreFlag = false;
  private cappedFlag = false;
  private attempt = 0;
  private cursorValue: LibraryCursor | null = null;
  private queryValue: LibraryQuery | undefined;
  private key: string | undefined;
  private generationValue = 0;
  private countsValue: LibraryCounts | undefined;
  private countingFlag = false;
  private recheckingCounts = false;
  private total: number | undefined;
  private collections: Readonly<Record<string, number>> = {};
  private readonly overrides = new Map<string, number>();
  private versionValue = 0;
  private listeningFlag = false;
  private listenRequested = false;
  private readonly previewing = new Set<string>();
  private readonly subscribers = new Set<() => void>();
  private starting: Promise<void> | undefined;
  private pagination: object | undefined;
  private reloading: Promise<void> | undefined;
  private reloadQueued: Promise<void> | undefined;

  constructor(surface: LibrarySurface, host: ListHost) {
    this.surface = surface;
    this.host = host;
  }

  get snapshot(): readonly ClipItem[] { return this.snapshotItems; }
  get started(): boolean { return this.startedFlag; }
  get failed(): boolean { return this.failedFlag; }
  get loaded(): boolean { return this.loadedFlag; }
  get loadingMore(): boolean { return this.loadingMoreFlag; }
  get hasMore(): boolean { return this.hasMoreFlag; }
  /** More clips exist than the surface holds: the list stopped at its cap. */
  get capped(): boolean { return this.cappedFlag; }
  get bootstrapAttempt(): number { return this.attempt; }
  get cursor(): LibraryCursor | null { return this.cursorValue; }
  get query(): LibraryQuery | undefined { return this.queryValue; }
  get queryKey(): string | undefined { return this.key; }
  get generation(): number { return this.generationValue; }
  /** Undefined until read, and while the back end is still counting the library. */
  get counts(): LibraryCounts | undefined { return this.countsValue; }
  /** The back end is still counting the library: the counts and total are unknown meanwhile. */
  get counting(): boolean { return this.countingFlag; }
  get totalCount(): number | undefined { return this.total; }
  get collectionCounts(): Readonly<Record<string, number>> { return this.collections; }
  get version(): number { return this.versionValue; }
  get listening(): boolean { return this.listeningFlag; }

  private get cap(): number {
    return SURFACE_CAPS[this.surface];
  }

  /** Pages follow while the back end has more and the list has room; with no room, the list is capped. */
  private setMore(backEndHasMore: boolean): void {
    this.hasMoreFlag = backEndHasMore && this.ids.length < this.cap;
    this.cappedFlag = backEndHasMore && this.ids.length >= this.cap;
  }

  subscribe(callback: () => void): () => void {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  }

  private notify(): void {
    this.versionValue += 1;
    for (const callback of [...this.subscribers]) callback();
  }

  private rebuild(): void {
    this.snapshotItems = this.ids.map((id) => this.records.get(id)).filter((item): item is ClipItem => item !== undefined);
  }

  /** Starts the list once; a running start is shared. Does nothing when the surface is switched off. */
  async start(): Promise<void> {
    if (!this.host.enabled(this.surface)) return;
    if (this.starting !== undefined) return this.starting;
    if (this.startedFlag) return;
    this.startedFlag = true;
    if (this.surface === 'main' && this.total === undefined) {
      this.host.port.call<unknown>('library_total_count').then(
        (total) => {
          if (typeof total === 'number' && Number.isFinite(total)) this.total = total;
        },
        () => undefined,
      );
    }
    this.starting = this.bootstrap().finally(() => {
      this.starting = undefined;
    });
    return this.starting;
  }

  private async bootstrap(): Promise<void> {
    const { port } = this.host;
    perfMark(`${this.surface}:bootstrap-start`);
    this.listen();
    for (;;) {
      try {
        const payload = await port.call<BootstrapPayload>('app_bootstrap', { surface: this.surface });
        this.publish(payload.page.items, false, false);
        this.cursorValue = payload.page.nextCursor;
        this.setMore(payload.page.hasMore);
        this.takeCounters(payload);
        this.loadedFlag = true;
        this.attempt = 0;
        perfMark(`${this.surface}:bootstrap-end`);
        perfMeasure(`${this.surface}.bootstrap`, `${this.surface}:bootstrap-start`, `${this.surface}:bootstrap-end`);
        this.notify();
        return;
      } catch (error) {
        if (this.attempt < BOOTSTRAP_RETRIES) {
          this.attempt += 1;
          const inMs = BOOTSTRAP_RETRY_STEP_MS * this.attempt;
          port.log('debug', 'library.native.bootstrap.retry', { surface: this.surface, attempt: this.attempt, inMs });
          await port.sleep(inMs);
          continue;
        }
        const attempts = this.attempt + 1;
        // A later start gets its full retries again.
        this.attempt = 0;
        this.failedFlag = true;
        this.loadedFlag = true;
        this.startedFlag = false;
        this.records = new Map();
        this.ids = [];
        this.rebuild();
        port.log('warn', 'library.native.bootstrap.failed', { surface: this.surface, fallback: 'legacy', attempts }, error);
        this.notify();
        return;
      }
    }
  }

  /** Installs the change listener once; a failure to install is ignored. */
  private listen(): void {
    if (this.listenRequested) return;
    this.listenRequested = true;
    this.host.port.listenChanges((payload) => this.onChange(payload)).then(
      () => {
        this.listeningFlag = true;
      },
      () => {
        this.listenRequested = false;
      },
    );
  }

  private onChange(payload: unknown): void {
    const change = readLibraryChange(payload);
    this.host.changed(change.ids.length > 0 ? change.ids : null);
    if (change.scope !== 'clips') return;
    if (change.operation === 'membership') {
      if (change.origin === this.surface) return;
      void this.targeted(change.ids);
    } else if (change.operation === 'upsert' && change.ids.length > 0) {
      void this.targeted(change.ids);
    } else {
      void this.reload();
    }
  }

  private async targeted(ids: readonly string[]): Promise<void> {
    await this.refreshItems(ids);
    await this.reloadCounts();
  }

  /** Replaces (or appends to) the list with summaries, keeping unchanged items' objects. */
  publish(summaries: readonly NativeClipSummary[], append: boolean, notify: boolean): void {
    const now = this.host.port.now();
    const made = new Map<string, ClipItem>();
    for (const summary of summaries) {
      let item = clipItemFromNative(summary, undefined, now);
      const old = this.records.get(item.id);
      if (old !== undefined) {
        item = withoutUndefined<ClipItem>({ ...item, body: old.body, cardPreview: old.cardPreview, link: item.link ?? old.link });
        if (sameItem(item, old)) item = old;
      }
      made.set(item.id, item);
    }
    const fresh = [...made.keys()];
    const ids = [...new Set(append ? [...this.ids, ...fresh] : fresh)].slice(0, this.cap);
    const records = new Map<string, ClipItem>();
    for (const id of ids) {
      const item = made.get(id) ?? this.records.get(id);
      if (item !== undefined) records.set(id, item);
    }
    this.ids = ids;
    this.records = records;
    this.rebuild();
    if (notify) this.notify();
    if (this.surface !== 'main') void this.previewCards(fresh.filter((id) => records.has(id)));
  }

  /** Fills short card previews (and stored link previews) of held items without text. */
  async previewCards(ids: readonly string[]): Promise<void> {
    const candidates = ids.filter((id) => {
      const item = this.records.get(id);
      return item !== undefined && item.body === undefined && item.cardPreview === undefined && item.concealed !== true && !this.previewing.has(id);
    });
    if (candidates.length === 0) return;
    for (const id of candidates) this.previewing.add(id);
    const answers = new Map<string, CardPreview>();
    const chunks: string[][] = [];
    for (let start = 0; start < candidates.length; start += CARD_PREVIEW_CHUNK) chunks.push(candidates.slice(start, start + CARD_PREVIEW_CHUNK));
    await Promise.all(
      chunks.map((chunk) =>
        this.host.port.call<readonly CardPreview[]>('clip_card_previews', { ids: chunk }).then(
          (previews) => {
            for (const preview of previews) answers.set(preview.id, preview);
          },
          () => undefined,
        ),
      ),
    );
    for (const id of candidates) this.previewing.delete(id);
    let changed = false;
    for (const [id, answer] of answers) {
      const item = this.records.get(id);
      if (item !== undefined && item.link === undefined && answer.link !== undefined && answer.link !== null) {
        this.records.set(id, { ...item, link: answer.link });
        changed = true;
      }
    }
    for (const id of candidates) {
      const item = this.records.get(id);
      if (item === undefined || item.body !== undefined) continue;
      const text = answers.get(id)?.preview ?? '';
      if (text !== '' && item.cardPreview !== text) {
        this.records.set(id, { ...item, cardPreview: text });
        changed = true;
      } else if (text === '' && item.cardPreview === undefined) {
        this.records.set(id, { ...item, cardPreview: '' });
        changed = true;
      }
    }
    if (changed) {
      this.rebuild();
      this.notify();
    }
  }

  /** Shows the list for a query: a new query replaces the items with its first page. */
  async setQuery(query: LibraryQuery): Promise<void> {
    await this.start();
    const key = queryKeyOf(query);
    if (key === this.key) return;
    const { cursor: _cursor, ...rest } = query;
    this.queryValue = { ...rest, limit: LIST_PAGE_SIZE };
    this.key = key;
    const generation = this.newGeneration();
    this.cursorValue = null;
    this.hasMoreFlag = false;
    this.cappedFlag = false;
    this.loadedFlag = false;
    this.notify();
    try {
      const page = await this.host.page(this.queryValue);
      if (generation !== this.generationValue) return;
      this.publish(page.items, false, false);
      this.cursorValue = page.nextCursor;
      this.setMore(page.hasMore);
      this.failedFlag = false;
    } catch (error) {
      if (generation === this.generationValue) {
        this.failedFlag = true;
        this.host.port.log('warn', 'library.native.query.failed', { surface: this.surface }, error);
      }
    } finally {
      if (generation === this.generationValue) {
        this.loadedFlag = true;
        this.notify();
      }
    }
  }

  /** A new generation: answers of earlier loads, and the page being loaded, no longer count. */
  private newGeneration(): number {
    this.generationValue += 1;
    this.pagination = undefined;
    this.loadingMoreFlag = false;
    return this.generationValue;
  }

  /** Appends the next page; its failure reaches the caller. */
  async loadMore(): Promise<void> {
    if (this.loadingMoreFlag || !this.hasMoreFlag || this.cursorValue === null) return;
    const token = {};
    this.pagination = token;
    const generation = this.generationValue;
    this.loadingMoreFlag = true;
    this.notify();
    try {
      const page = await this.host.page({ ...this.queryValue, cursor: this.cursorValue, limit: LIST_PAGE_SIZE });
      if (generation === this.generationValue) {
        this.publish(page.items, true, false);
        this.cursorValue = page.nextCursor;
        this.setMore(page.hasMore);
      }
    } finally {
      if (generation === this.generationValue && this.pagination === token) {
        this.loadingMoreFlag = false;
        this.notify();
      }
    }
  }

  /** Reads the list again as far as it reached. One runs at a time; calls meanwhile share one more run. */
  reload(): Promise<void> {
    if (this.reloading === undefined) {
      this.reloading = this.runReload().finally(() => {
        this.reloading = undefined;
      });
      return this.reloading;
    }
    this.reloadQueued ??= this.reloading.then(() => {
      this.reloadQueued = undefined;
      return this.reload();
    });
    return this.reloadQueued;
  }

  private async runReload(): Promise<void> {
    const { port } = this.host;
    this.listen();
    const generation = this.newGeneration();
    const counters = port.call<BootstrapPayload>('app_bootstrap', { surface: this.surface }).catch(() => undefined);
    const base = this.queryValue ?? {};
    try {
      const want = Math.max(this.ids.length, base.limit ?? LIST_PAGE_SIZE);
      const collected: NativeClipSummary[] = [];
      let cursor: LibraryCursor | null = null;
      let last: LibraryPage | undefined;
      for (;;) {
        const page: LibraryPage = await this.host.page({ ...base, limit: LIST_PAGE_SIZE, ...(cursor === null ? {} : { cursor }) });
        if (generation !== this.generationValue) return;
        collected.push(...page.items);
        last = page;
        cursor = page.nextCursor;
        if (collected.length >= want || !page.hasMore || cursor === null) break;
      }
      this.publish(collected, false, false);
      this.cursorValue = last.nextCursor;
      this.setMore(last.hasMore);
      this.failedFlag = false;
      this.loadedFlag = true;
    } catch (error) {
      if (generation !== this.generationValue) return;
      this.failedFlag = true;
      port.log('warn', 'library.native.reload.failed', { surface: this.surface }, error);
    }
    const payload = await counters;
    if (generation !== this.generationValue) return;
    if (payload !== undefined) this.takeCounters(payload);
    this.notify();
  }

  private belongs(detail: NativeClipDetail, item: ClipItem): boolean {
    const query = this.queryValue ?? {};
    if (query.includeDeleted !== true && item.deletedAt !== undefined) return false;
    if (query.pinned !== undefined && detail.pinned !== query.pinned) return false;
    if (query.collectionId !== undefined && !detail.collectionIds.includes(query.collectionId)) return false;
    if (query.types !== undefined && !query.types.includes(detail.type)) return false;
    return true;
  }

  /** Where an item goes in list order. */
  private sortedPosition(item: ClipItem): number {
    let low = 0;
    let high = this.ids.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const held = this.records.get(this.ids[middle] ?? '');
      if (held !== undefined && compareByPosition(held, item) < 0) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  private removeId(id: string): void {
    const index = this.ids.indexOf(id);
    if (index >= 0) this.ids.splice(index, 1);
    this.records.delete(id);
  }

  /** Reads the named clips again and puts each in, moves it, or takes it out of the list. */
  async refreshItems(ids: readonly string[]): Promise<void> {
    const { port } = this.host;
    const unique = [...new Set(ids)];
    const details = await Promise.all(
      // A list holds no long text, so only as much as it would hold comes over.
      unique.map((id) => port.call<NativeClipDetail | null>('clip_detail', { id, heldChars: HELD_BODY_CHARS }).catch(() => null)),
    );
    const now = port.now();
    let changed = false;
    for (const detail of details) {
      if (detail === null || detail === undefined) continue;
      const item = heldItem(detail, now);
      const old = this.records.get(item.id);
      if (!this.belongs(detail, item)) {
        if (old !== undefined) {
          this.removeId(item.id);
          changed = true;
        }
        continue;
      }
      if (old !== undefined) {
        changed = true;
        this.records.set(item.id, item);
        if (positionTime(old) === positionTime(item)) continue;
        this.removeId(item.id);
      }
      const position = this.sortedPosition(item);
      // Past the last held item while more pages exist: the clip comes with a later page.
      if (position >= this.ids.length && (this.hasMoreFlag || this.cappedFlag)) continue;
      this.ids.splice(position, 0, item.id);
      this.records.set(item.id, item);
      changed = true;
    }
    if (this.ids.length > this.cap) {
      while (this.ids.length > this.cap) this.records.delete(this.ids.pop() ?? '');
      this.setMore(true);
    } else if (this.cappedFlag) {
      // Room again (a clip left): the next page can follow.
      this.setMore(true);
    }
    if (changed) {
      this.rebuild();
      this.notify();
    }
  }

  /** Reads the counters again; a failure leaves them as they were. */
  async reloadCounts(): Promise<void> {
    const payload = await this.host.port.call<BootstrapPayload>('app_bootstrap', { surface: this.surface }).catch(() => undefined);
    if (payload === undefined) return;
    this.takeCounters(payload);
    this.notify();
  }

  private takeCounters(payload: BootstrapPayload): void {
    if (payload.counting === true) {
      // A part count is never shown as the library's: unknown until the back end is done.
      this.countingFlag = true;
      this.countsValue = undefined;
      this.total = undefined;
      void this.recheckCounts();
      return;
    }
    this.countingFlag = false;
    this.countsValue = payload.counts;
    this.total = payload.counts.total;
    const merged: Record<string, number> = { ...payload.collectionCounts };
    for (const [id, count] of this.overrides) {
      if (count === (payload.collectionCounts[id] ?? 0)) this.overrides.delete(id);
      else merged[id] = count;
    }
    this.collections = merged;
  }

  /** Reads the counters again every COUNTING_RECHECK_MS while the back end is counting; one loop at a time. */
  private async recheckCounts(): Promise<void> {
    if (this.recheckingCounts) return;
    this.recheckingCounts = true;
    try {
      while (this.countingFlag) {
        await this.host.port.sleep(COUNTING_RECHECK_MS);
        await this.reloadCounts();
      }
    } finally {
      this.recheckingCounts = false;
    }
  }

  adjustCollectionCount(id: string, delta: number): void {
    if (delta === 0) return;
    const next = Math.max(0, (this.collections[id] ?? 0) + delta);
    this.overrides.set(id, next);
    this.collections = { ...this.collections, [id]: next };
    this.notify();
  }

  setPinned(id: string, pinned: boolean): void {
    const item = this.records.get(id);
    if (item === undefined) return;
    if (item.pinned !== pinned && this.countsValue !== undefined) {
      this.countsValue = { ...this.countsValue, pinned: Math.max(0, this.countsValue.pinned + (pinned ? 1 : -1)) };
    }
    this.records.set(id, { ...item, pinned, favorite: pinned });
    this.rebuild();
    this.notify();
  }

  /** Replaces a held item with a loaded one (with its text, unless that is long: see `withBoundedBody`). */
  hydrate(item: ClipItem): void {
    if (!this.records.has(item.id)) return;
    this.records.set(item.id, withBoundedBody(item));
    this.rebuild();
    this.notify();
  }

  hydrated(id: string): boolean {
    return this.records.get(id)?.body !== undefined;
  }

  async syncAfterCapture(): Promise<void> {
    if (!this.listeningFlag) await this.reload();
  }
}
