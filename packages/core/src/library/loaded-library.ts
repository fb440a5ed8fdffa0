// The part of the library a window holds in memory: the newest clips as list items, the records of
// those that are small with their enrichments and pending flags, the collections with their counts
// and the pages of the trash read so far. Memory does not grow with the library: every window holds at most `limit()` items
// (the strip 80, every other window 100; the main window pages the rest through the native list),
// records only of listed clips whose sealed text is at most HELD_RECORD_CHARS, and items carry a
// body only up to HELD_BODY_CHARS (`withBoundedBody`: a longer text keeps a preview, its text is read
// on demand). A clip that is not held is read from storage by whoever needs it. Loads and refreshes
// run one after another, in the order they were asked for, so a later read always lands after an
// earlier one.

import { openBlobText, utf8Length } from '../blobs/blob-helpers.ts';
import { CLIP_NOT_HERE_YET } from './retype.ts';
import { sealedLength } from '../keys/envelope.ts';
import { SerialQueue } from '../queues/serial-queue.ts';
import type { ClipRecord, CollectionRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { EnvelopeCodec } from '../storage/seams.ts';
import type { ClipEnrichment, HeldClip, Storage } from '../storage/types.ts';
import { compareListItems, HELD_BODY_CHARS, recordHtml, recordPlainText, withBoundedBody } from '../clips/clip-item.ts';
import type { ClipItem, ClipItemBuilders, ItemBuildContext } from '../clips/clip-item.ts';
import type { LibraryPictures } from './contracts.ts';
import { Snapshot } from './snapshot.ts';
import { TrashList } from './trash-list.ts';
import type { TrashPaging } from './trash-list.ts';

/** The paste strip keeps the newest 80 clips. */
export const STRIP_LIST_LIMIT = 80;
/** The main window keeps the newest 100 while the back end's native list shows the library. */
export const NATIVE_MAIN_LIST_LIMIT = 100;
/** Every other window keeps the newest 100 too; older clips are read from storage when asked for. */
export const WINDOW_LIST_LIMIT = 100;
/** A record is held while its sealed text and HTML are at most this many characters together. */
export const HELD_RECORD_CHARS = 32 * 1024;

/** A collection as the windows show it. */
export interface CollectionView {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
  readonly order: number;
  readonly localOnly: boolean;
  /** Live clips that are members (the whole library's count, not only the listed ones). */
  readonly count: number;
}

export interface LoadedLibraryOptions {
  readonly label: string;
  readonly engine: () => Promise<StorageEngine>;
  /** The engine once made (synchronous reads of loaded clips). */
  readonly engineIfReady: () => StorageEngine | undefined;
  readonly builders: ClipItemBuilders;
  readonly codec: EnvelopeCodec;
  readonly pictures: LibraryPictures;
  /** The platform a clip came from, by its device name and source application. */
  readonly sourcePlatform: (deviceName: unknown, sourceApp: unknown) => string;
  readonly concealByDefault: () => boolean;
  readonly nativeListActive: () => boolean;
  /** Called after every change of the list, with the new items (the paste-stack projection). */
  readonly listChanged: (items: readonly ClipItem[], changed?: readonly string[] | null) => void;
  /**
   * Live members per collection id, counted over the whole library; undefined when the back end
   * cannot answer (the counts are then read from storage).
   */
  readonly collectionCounts?: () => Promise<Readonly<Record<string, number>> | undefined>;
  readonly now: () => number;
}

function sealedChars(record: ClipRecord): number {
  // Measured without sealing: a record read from storage is sealed only when something needs it.
  return sealedLength(record.content) + (record.html === undefined ? 0 : sealedLength(record.html));
}

/** Whether the window may hold the record itself (its sealed text is small). */
function holdable(record: ClipRecord): boolean {
  return sealedChars(record) <= HELD_RECORD_CHARS;
}


/** A text kind whose text lives in its blob: pictures and files keep other bytes there. */
function keepsTextInBlob(clip: ClipRecord): clip is ClipRecord & { readonly blob: NonNullable<ClipRecord['blob']> } {
  return clip.blob !== undefined && clip.type !== 'image' && clip.type !== 'file';
}

function isExpired(clip: Pick<ClipRecord, 'expiresAt'>, nowMs: number): boolean {
  return clip.expiresAt !== undefined && Date.parse(clip.expiresAt) <= nowMs;
}

function sameCounts(a: Readonly<Record<string, number>>, b: Readonly<Record<string, number>>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

function withoutUnsynced(item: ClipItem): ClipItem {
  const { unsynced: _unsynced, ...rest } = item;
  return rest;
}

export class LoadedLibrary {
  readonly items = new Snapshot<readonly ClipItem[]>([]);
  readonly collections = new Snapshot<readonly CollectionView[]>([]);
  readonly #trash: TrashList;
  readonly #options: LoadedLibraryOptions;
  readonly #queue = new SerialQueue();
  #byId = new Map<string, ClipRecord>();
  #enrichmentById = new Map<string, ClipEnrichment>();
  #pending = new Set<string>();
  #nearDuplicates: ReadonlyMap<string, number> = new Map();
  #liveCollections: readonly CollectionRecord[] = [];
  #memberCounts: Readonly<Record<string, number>> = {};
  #counting: Promise<void> | undefined;
  #countAgain = false;

  constructor(options: LoadedLibraryOptions) {
    this.#options = options;
    this.#trash = new TrashList(async (request) => {
      const engine = await this.#options.engine();
      const trashed = await engine.storage.listTrashPage(request);
      return trashed.map((clip) => this.#options.builders.summaryFromRecord(clip, this.#context(engine, clip)));
    });
  }

  /** The trash as far as it was read: trashed clips, newest deletion first (see `TrashList`). */
  get trash(): Snapshot<readonly ClipItem[]> {
    return this.#trash.items;
  }

  /** Whether older trashed clips remain to be read, and whether they are being read. */
  get trashPaging(): Snapshot<TrashPaging> {
    return this.#trash.paging;
  }

  /** A held clip record (do not change it); undefined for a clip this window does not hold. */
  clip(id: string): ClipRecord | undefined {
    return this.#byId.get(id);
  }

  /** The held records: at most `limit()` of them. */
  clips(): IterableIterator<ClipRecord> {
    return this.#byId.values();
  }

  /** The listed item of a clip, if it is listed. */
  item(id: string): ClipItem | undefined {
    return this.items.get().find((item) => item.id === id);
  }

  /** How many records this window holds (never more than `limit()`). */
  get heldCount(): number {
    return this.#byId.size;
  }

  /** How many clips ids are pending delivery to a peer. */
  get pendingCount(): number {
    return this.#pending.size;
  }

  /** How many clips this window lists: the strip 80, the main window over the native list 100, others 100. */
  limit(): number {
    if (this.#options.label === 'strip') return STRIP_LIST_LIMIT;
    if (this.#lean()) return NATIVE_MAIN_LIST_LIMIT;
    return WINDOW_LIST_LIMIT;
  }

  /** The strip and the main window over the native list read their items without enrichments, thumbnails or pending ids. */
  #lean(): boolean {
    const { label } = this.#options;
    return label === 'strip' || (label === 'main' && this.#options.nativeListActive());
  }

  #context(engine: StorageEngine, record: Pick<ClipRecord, 'meta'>): ItemBuildContext {
    return {
      group: engine.group,
      source: this.#options.sourcePlatform(record.meta.sourceDevice, record.meta.sourceApp),
      concealByDefault: this.#options.concealByDefault(),
      codec: this.#options.codec,
    };
  }

  /** `textChars`: the whole text's length when `record` holds only its start. */
  #item(engine: StorageEngine, record: ClipRecord, textChars?: number): ClipItem {
    const context = this.#context(engine, record);
    const item = withBoundedBody(
      this.#options.builders.fromRecord(record, textChars === undefined ? context : { ...context, textChars }, this.#enrichmentById.get(record.id)),
    );
    const near = this.#nearDuplicates.get(record.id) ?? 0;
    const unsynced = this.#pending.has(record.id);
    if (near <= 0 && !unsynced) return item;
    return { ...item, ...(unsynced ? { unsynced: true } : {}), ...(near > 0 ? { nearDuplicateCount: near } : {}) };
  }

  /** Keeps the records and enrichments of the listed clips only, and of those only the small records. */
  #keepHeld(records: Iterable<ClipRecord>, listed: readonly ClipItem[]): void {
    const shown = new Set(listed.map((item) => item.id));
    const held = new Map<string, ClipRecord>();
    for (const record of records) if (shown.has(record.id) && holdable(record)) held.set(record.id, record);
    this.#byId = held;
    for (const id of [...this.#enrichmentById.keys()]) if (!shown.has(id)) this.#enrichmentById.delete(id);
  }

  #collectionViews(): CollectionView[] {
    return this.#liveCollections.map((collection) => ({
      id: collection.id,
      name: collection.name,
      icon: collection.icon,
      color: collection.color,
      order: collection.order,
      localOnly: collection.localOnly === true,
      count: this.#memberCounts[collection.id] ?? 0,
    }));
  }

  /**
   * Publishes the list and the collections. `countsMayChange` says whether a collection's members may
   * have changed (a membership of the clips involved, or a clip whose membership before is unknown);
   * the members are counted again only then, and only while there are collections.
   */
  #publish(items: readonly ClipItem[], countsMayChange = true, changed: readonly string[] | null = []): void {
    this.items.set(items);
    this.#options.listChanged(items, changed);
    // The strip does not load collections.
    if (this.#options.label !== 'strip') {
      this.collections.set(this.#collectionViews());
      if (countsMayChange && this.#liveCollections.length > 0) void this.#recount();
    }
  }

  /**
   * Counts the collections' members again over the whole library, then publishes the collections.
   * One count runs at a time; asks meanwhile share one more run. Never rejects.
   */
  #recount(): Promise<void> {
    if (this.#counting !== undefined) {
      this.#countAgain = true;
      return this.#counting;
    }
    this.#counting = (async () => {
      do {
        this.#countAgain = false;
        try {
          const counts = await this.#readMemberCounts();
          if (!sameCounts(counts, this.#memberCounts)) {
            this.#memberCounts = counts;
            this.collections.set(this.#collectionViews());
          }
        } catch {
          // The counts stay as they were; the next change counts again.
        }
      } while (this.#countAgain);
    })().finally(() => {
      this.#counting = undefined;
    });
    return this.#counting;
  }

  async #readMemberCounts(): Promise<Readonly<Record<string, number>>> {
    const answered = await this.#options.collectionCounts?.().catch(() => undefined);
    if (answered !== undefined) return answered;
    const { storage } = await this.#options.engine();
    const counts: Record<string, number> = {};
    for (const collection of this.#liveCollections) {
      const members = await storage.listClipSummaries({ collectionId: collection.id });
      if (members.length > 0) counts[collection.id] = members.length;
    }
    return counts;
  }

  /** Resolves once the collection counts asked for so far have been read (tests and screens that need them settled). */
  settledCounts(): Promise<void> {
    return this.#counting ?? Promise.resolve();
  }

  /**
   * Loads the list: the newest clips up to the window's limit; the strip and the main window over the
   * native list without enrichments, thumbnails or pending ids, other windows with them.
   */
  refresh(): Promise<void> {
    return this.#queue.run(() => this.#load());
  }

  async #load(): Promise<void> {
    const engine = await this.#options.engine();
    const { storage } = engine;
    const lean = this.#lean();
    const [clips, pending, collections] = await Promise.all([
      storage.listClips({ limit: this.limit() }),
      lean ? Promise.resolve([]) : storage.pendingClipIds(),
      this.#options.label === 'strip' ? Promise.resolve(undefined) : storage.listCollections(),
    ]);
    const enrichments = lean ? [] : await this.#enrichmentsOf(storage, clips.map((clip) => clip.id));
    this.#enrichmentById = new Map(enrichments.map((enrichment) => [enrichment.clipId, enrichment]));
    this.#pending = new Set(pending);
    if (collections !== undefined) this.#liveCollections = collections;
    this.#nearDuplicates = this.#options.pictures.nearDuplicateCounts(clips);
    const items = clips.map((clip) => this.#item(engine, clip)).sort(compareListItems);
    this.#keepHeld(clips, items);
    this.#publish(items, true, null);
    if (!lean) this.#options.pictures.prewarmThumbnails(items);
  }

  /**
   * Reads the named clips again: trashed, expired and vanished (purged) ones leave the list, the
   * others replace or join their items; the list is sorted again and cut to the window's limit.
   */
  refreshClipIds(ids: readonly string[]): Promise<void> {
    const unique = [...new Set(ids.filter((id) => typeof id === 'string' && id !== ''))];
    if (unique.length === 0) return Promise.resolve();
    return this.#queue.run(() => this.#refreshIds(unique));
  }

  async #refreshIds(ids: readonly string[]): Promise<void> {
    const engine = await this.#options.engine();
    const { storage } = engine;
    const lean = this.#lean();
    const [held, enrichments, pending] = await Promise.all([
      this.#heldClips(storage, ids, lean),
      lean ? Promise.resolve([]) : this.#enrichmentsOf(storage, ids),
      lean ? Promise.resolve(undefined) : storage.pendingClipIds(),
    ]);
    const records = held.map((clip) => clip.record);
    const fullChars = new Map(held.flatMap((clip) => (clip.fullChars === undefined ? [] : [[clip.record.id, clip.fullChars] as const])));
    if (pending !== undefined) this.#pending = new Set(pending);
    for (const id of ids) this.#enrichmentById.delete(id);
    for (const enrichment of enrichments) this.#enrichmentById.set(enrichment.clipId, enrichment);

    const named = new Set(ids);
    const found = new Map(records.map((record) => [record.id, record]));
    const listed = new Map(this.items.get().map((item) => [item.id, item]));
    const countsMayChange = ids.some((id) => {
      const before = listed.get(id);
      return before === undefined || before.collectionIds.length > 0 || (found.get(id)?.collectionIds.length ?? 0) > 0;
    });
    const now = this.#options.now();
    const kept = new Map(this.#byId);
    const items = this.items.get().filter((item) => !named.has(item.id));
    for (const id of ids) {
      const record = found.get(id);
      kept.delete(id);
      if (record === undefined || record.deletedAt !== undefined || isExpired(record, now)) continue;
      const chars = fullChars.get(id);
      if (chars === undefined) {
        kept.set(id, record);
        items.push(this.#item(engine, record));
      } else {
        // Only the start of a long text was read: the item shows it as its preview, and the record
        // is not kept (whatever needs the clip reads it whole).
        items.push(this.#item(engine, record, chars));
      }
    }
    items.sort(compareListItems);
    const shown = items.slice(0, this.limit());
    this.#keepHeld(kept.values(), shown);
    this.#publish(shown, countsMayChange, ids);
  }

  /**
   * The named clips. A lean list holds no long text, so where the storage can cut one it reads only
   * one more character than an item holds (the item then keeps a preview of it, see `withBoundedBody`).
   */
  async #heldClips(storage: Storage, ids: readonly string[], lean: boolean): Promise<HeldClip[]> {
    if (lean && storage.getHeldClips !== undefined) return storage.getHeldClips(ids, HELD_BODY_CHARS + 1);
    return (await storage.getClips(ids)).map((record) => ({ record }));
  }

  async #enrichmentsOf(storage: Storage, ids: readonly string[]): Promise<ClipEnrichment[]> {
    if (ids.length === 0) return [];
    if (storage.getClipAiEnrichments !== undefined) return storage.getClipAiEnrichments(ids);
    const found = await Promise.all(ids.map((id) => storage.getClipAiEnrichment(id)));
    return found.filter((enrichment): enrichment is ClipEnrichment => enrichment !== null);
  }

  /** Reloads the trash from its newest clip, as many pages as were read (one at least). */
  refreshTrash(): Promise<void> {
    return this.#trash.reload();
  }

  /** Reads the next page of the trash. */
  loadMoreTrash(): Promise<void> {
    return this.#trash.loadMore();
  }

  /** Narrows the held trash to the clips matching `query` across the whole trash ('' for all). */
  searchTrash(query: string): Promise<void> {
    return this.#trash.search(query);
  }

  /** The ids of every trashed clip matching the trash search in force, read or not. */
  trashMatchingIds(): Promise<string[]> {
    return this.#trash.matchingIds();
  }

  /** The trash was emptied. */
  clearTrash(): void {
    this.#trash.clear();
  }

  /** The `unsynced` flags follow the pending ids (windows that read them); notifies on change. */
  async refreshUnsynced(): Promise<void> {
    if (this.#lean()) return;
    await this.#queue.run(async () => {
      const { storage } = await this.#options.engine();
      const pending = new Set(await storage.pendingClipIds());
      this.#pending = pending;
      let changed = false;
      const items = this.items.get().map((item) => {
        const flag = pending.has(item.id);
        if ((item.unsynced === true) === flag) return item;
        changed = true;
        return flag ? { ...item, unsynced: true } : withoutUnsynced(item);
      });
      if (changed) {
        this.items.set(items);
        this.#options.listChanged(items);
      }
    });
  }

  // -------------------------------------------------------------------------------------------
  // Moves in and out of the trash

  /** Whether a clip's newest version is still waiting for delivery to a peer. */
  isPending(id: string): boolean {
    return this.#pending.has(id);
  }

  /** Near-duplicate counts taken again over the held clips; items whose count changed are rebuilt. */
  #recountNearDuplicates(engine: StorageEngine, items: readonly ClipItem[]): ClipItem[] {
    const before = this.#nearDuplicates;
    this.#nearDuplicates = this.#options.pictures.nearDuplicateCounts([...this.#byId.values()]);
    return items.map((item) => {
      if ((before.get(item.id) ?? 0) === (this.#nearDuplicates.get(item.id) ?? 0)) return item;
      const record = this.#byId.get(item.id);
      return record === undefined ? item : this.#item(engine, record);
    });
  }

  /**
   * Clips just moved to the trash: they leave the list (collection counts follow) and join the
   * pending ids; the others' near-duplicate counts are taken again; they head the trash, which stays
   * ordered by `deletedAt`, newest first. A list that was full reads its newest clips again, so
   * older clips move up into the places that were freed.
   */
  moveToTrash(trashed: readonly ClipRecord[]): Promise<void> {
    return this.#queue.run(async () => {
      const engine = await this.#options.engine();
      const ids = new Set(trashed.map((clip) => clip.id));
      const wasFull = this.items.get().length >= this.limit();
      for (const id of ids) {
        this.#byId.delete(id);
        if (!this.#lean()) this.#pending.add(id);
      }
      const items = this.#recountNearDuplicates(engine, this.items.get().filter((item) => !ids.has(item.id)));
      const fresh = trashed.map((clip) => this.#item(engine, clip));
      this.#trash.add(fresh);
      this.#publish(items, trashed.some((clip) => clip.collectionIds.length > 0));
      if (wasFull && items.length < this.limit()) void this.refresh();
    });
  }

  /**
   * Clips just taken out of the trash: those not expired join the list, restored pinned ones first,
   * then the other pinned ones, restored unpinned ones, the other unpinned ones; all leave the trash.
   */
  restoreFromTrash(restored: readonly ClipRecord[]): Promise<void> {
    return this.#queue.run(async () => {
      const engine = await this.#options.engine();
      const now = this.#options.now();
      const ids = new Set(restored.map((clip) => clip.id));
      const held = new Map(this.#byId);
      const back: ClipItem[] = [];
      for (const clip of restored) {
        if (!this.#lean()) this.#pending.add(clip.id);
        if (isExpired(clip, now)) continue;
        held.set(clip.id, clip);
        back.push(this.#item(engine, clip));
      }
      back.sort(compareListItems);
      const others = this.items.get().filter((item) => !ids.has(item.id));
      const items = [
        ...back.filter((item) => item.pinned),
        ...others.filter((item) => item.pinned),
        ...back.filter((item) => !item.pinned),
        ...others.filter((item) => !item.pinned),
      ].slice(0, this.limit());
      this.#keepHeld(held.values(), items);
      const recounted = this.#recountNearDuplicates(engine, items);
      this.#trash.drop([...ids]);
      this.#publish(recounted, restored.some((clip) => clip.collectionIds.length > 0));
    });
  }

  /** Purged clips leave the trash and the enrichment cache. */
  dropFromTrash(ids: readonly string[]): void {
    const gone = new Set(ids);
    for (const id of gone) this.#enrichmentById.delete(id);
    this.#trash.drop(ids);
  }

  /** Items for the ids, in their order; clips that are not loaded are read; trashed ones left out. */
  async clipItems(ids: readonly string[]): Promise<ClipItem[]> {
    const loaded = new Map(this.items.get().map((item) => [item.id, item]));
    const missing = ids.filter((id) => !loaded.has(id));
    const engine = await this.#options.engine();
    const read = missing.length === 0 ? [] : await engine.storage.getClips(missing);
    for (const record of read) {
      if (record.deletedAt === undefined) loaded.set(record.id, this.#item(engine, record));
    }
    return ids.flatMap((id) => {
      const item = loaded.get(id);
      return item === undefined ? [] : [item];
    });
  }

  /** The first n items, or the n newest clips from storage when fewer are loaded. */
  async recentClips(n: number): Promise<ClipItem[]> {
    const items = this.items.get();
    if (items.length >= n) return items.slice(0, n);
    const engine = await this.#options.engine();
    const clips = await engine.storage.listClips({ limit: n });
    return clips.map((clip) => this.#item(engine, clip));
  }

  /** The item with the latest copy time among those that pass the filter. */
  latest(filter: (item: ClipItem) => boolean = () => true): ClipItem | undefined {
    let best: ClipItem | undefined;
    for (const item of this.items.get()) {
      if (filter(item) && (best === undefined || item.copiedAt > best.copiedAt)) best = item;
    }
    return best;
  }

  /** Source applications, device names and collections of the loaded items, for search plans. */
  recallVocabulary(): { apps: string[]; devices: string[]; collections: { id: string; name: string }[] } {
    const apps = new Set<string>();
    const devices = new Set<string>();
    for (const item of this.items.get()) {
      if (item.sourceApp !== undefined && item.sourceApp !== '') apps.add(item.sourceApp);
      if (item.deviceName !== undefined && item.deviceName !== '') devices.add(item.deviceName);
    }
    return {
      apps: [...apps],
      devices: [...devices],
      collections: this.collections.get().map(({ id, name }) => ({ id, name })),
    };
  }

  // -------------------------------------------------------------------------------------------
  // Plain text of clips

  /** The text of a loaded clip under the current key; "" when not loaded or it does not open. */
  plaintext(id: string): string {
    const clip = this.#byId.get(id);
    const engine = this.#options.engineIfReady();
    return clip === undefined || engine === undefined ? '' : recordPlainText(clip, engine.group, this.#options.codec);
  }

  /**
   * As `plaintext`, loading the clip from storage when needed. A text kept in a blob (one over the
   * offload size) is the blob's text; a blob that is not on this device fails with CLIP_NOT_HERE_YET,
   * so that no caller copies or pastes an empty text in its place. `held` is the whole text the caller
   * already read from that blob (a hydrated item's body): when its size is the blob's, it is the answer
   * and the blob (up to the largest clip) is not read and opened a second time.
   */
  async plaintextOf(id: string, held?: string): Promise<string> {
    const engine = await this.#options.engine();
    const clip = await this.#loadedOrStored(engine, id);
    if (clip === undefined) return '';
    if (!keepsTextInBlob(clip)) return recordPlainText(clip, engine.group, this.#options.codec);
    if (held !== undefined && held !== '' && utf8Length(held) === clip.blob.bytes) return held;
    const text = await openBlobText(engine.blobStore, engine.groups, clip.blob).catch(() => null);
    if (text === null) throw new Error(CLIP_NOT_HERE_YET);
    return text;
  }

  htmlFlavor(id: string): string | undefined {
    const clip = this.#byId.get(id);
    const engine = this.#options.engineIfReady();
    return clip === undefined || engine === undefined ? undefined : recordHtml(clip, engine.group, this.#options.codec);
  }

  async htmlFlavorOf(id: string): Promise<string | undefined> {
    const engine = await this.#options.engine();
    const clip = await this.#loadedOrStored(engine, id);
    return clip === undefined ? undefined : recordHtml(clip, engine.group, this.#options.codec);
  }

  async #loadedOrStored(engine: StorageEngine, id: string): Promise<ClipRecord | undefined> {
    return this.#byId.get(id) ?? (await engine.storage.getClip(id)) ?? undefined;
  }

  /**
   * The texts of several clips joined with a blank line: a concealed clip as "[concealed " and its
   * reason (or "secret") and "]", a clip with a blob as the blob's text; missing, trashed and empty
   * ones are skipped.
   */
  async plaintextOfMany(ids: readonly string[]): Promise<string> {
    const engine = await this.#options.engine();
    const parts: string[] = [];
    for (const id of ids) {
      const clip = await this.#loadedOrStored(engine, id);
      if (clip === undefined || clip.deletedAt !== undefined) continue;
      let part: string;
      if (clip.sensitive) {
        const reason = typeof clip.meta.sensitiveReason === 'string' && clip.meta.sensitiveReason !== '' ? clip.meta.sensitiveReason : 'secret';
        part = `[concealed ${reason}]`;
      } else if (clip.blob !== undefined) {
        part = (await openBlobText(engine.blobStore, engine.groups, clip.blob)) ?? '';
      } else {
        part = recordPlainText(clip, engine.group, this.#options.codec);
      }
      if (part !== '') parts.push(part);
    }
    return parts.join('\n\n');
  }

  /**
   * The text of a clip's blob, for the native list's detail of file clips; undefined for a missing
   * or concealed clip or one without a blob.
   */
  async blobTextOf(id: string): Promise<string | undefined> {
    const engine = await this.#options.engine();
    const clip = await this.#loadedOrStored(engine, id);
    if (clip === undefined || clip.sensitive || clip.blob === undefined) return undefined;
    return (await openBlobText(engine.blobStore, engine.groups, clip.blob)) ?? undefined;
  }
}
