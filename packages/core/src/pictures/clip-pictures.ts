// The picture side of a window's library: reading a picture clip's bytes (asking a peer for a blob
// that does not open, at most every 30 seconds per blob), thumbnails in two sizes rendered once and
// stored sealed, the object-URL caches that show them, the data URLs handed to the clipboard, the
// sentences that explain a picture that does not show, link-preview pictures stored as blobs, and
// the back end's pixel hashes and fingerprints that de-duplication compares.
//
// Every operation degrades to nothing rather than raising, except `clipboardImageDataUrl` for a
// format that can be neither taken as it is nor converted.

import { openBlob, storeBlob, storeBlobUnlessSame } from '../blobs/blob-helpers.ts';
import { base64Decode } from '../keys/bytes.ts';
import { recordPlainText } from '../clips/clip-item.ts';
import type { ClipItem } from '../clips/clip-item.ts';
import type { LibraryPictures, PictureBytes, PictureHooks, ThumbnailSize } from './contract.ts';
import { ConcurrencyGate } from '../queues/concurrency-gate.ts';
import type { BlobRef, ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { ClipThumbnails } from '../storage/types.ts';
import { browserPictureCodec, convertToPng, renderThumbnail } from './codec.ts';
import type { PictureCodec } from './codec.ts';
import {
  imageDataUrl,
  isTakenAsIs,
  parseDimensions,
  parseImageDataUrl,
  sniffImageMime,
  unopenableFormatSentence,
} from './formats.ts';
import { nearDuplicateCounts } from './hashes.ts';
import { LruCache, URL_CACHE_ENTRIES, browserObjectUrls } from './url-cache.ts';
import type { ObjectUrls } from './url-cache.ts';

/** The longer side of each thumbnail size, in pixels. */
export const THUMBNAIL_SIDES: Readonly<Record<ThumbnailSize, number>> = { list: 128, card: 512 };
/** At most this many thumbnails render at once in a window. */
export const THUMBNAIL_RENDERS = 2;
/** A blob is asked of a peer again at most this often. */
export const REPAIR_INTERVAL_MS = 30_000;

export const PICTURE_NOT_HERE = 'This picture hasn’t reached this computer yet. It will appear once a device that has it is online.';
export const PICTURE_KEY_GONE = 'This picture is locked with a key this computer no longer has. It opens on a device that still has it.';
export const PICTURE_DAMAGED = 'This picture’s file is damaged on this computer. Vondo will fetch it again from another device.';

export interface ClipPicturesOptions extends PictureHooks {
  /** Picture decoding; the web engine's by default. */
  readonly decoder?: PictureCodec;
  /** `URL.createObjectURL` by default. */
  readonly urls?: ObjectUrls;
  /** Resolves at the window's next idle moment (after 200 ms where the window cannot tell). */
  readonly idle?: () => Promise<void>;
}

/** The window's next idle moment, or 200 ms from now where there is no idle callback. */
export function nextIdleMoment(): Promise<void> {
  const request = (globalThis as { requestIdleCallback?: (callback: () => void) => unknown }).requestIdleCallback;
  return new Promise((resolve) => {
    if (typeof request === 'function') request(() => resolve());
    else setTimeout(resolve, 200);
  });
}

const SIZES: readonly ThumbnailSize[] = ['list', 'card'];
const otherSize = (size: ThumbnailSize): ThumbnailSize => (size === 'list' ? 'card' : 'list');

export class ClipPictures implements LibraryPictures {
  readonly #options: ClipPicturesOptions;
  readonly #codec: PictureCodec;
  readonly #urls: ObjectUrls;
  readonly #idle: () => Promise<void>;
  /** Thumbnail URLs by clip id and size. */
  readonly #thumbnailUrls: LruCache<string>;
  /** Picture URLs by blob id; the pending result is cached, a failed one dropped. */
  readonly #pictureUrls: LruCache<Promise<string | null>>;
  readonly #resolving = new Map<string, Promise<string | null>>();
  readonly #gate = new ConcurrencyGate(THUMBNAIL_RENDERS);
  readonly #repairs = new Map<string, number>();
  readonly #pixelHashes = new Map<string, string | null>();
  /** Thumbnail records by clip id (`thumbnailsById`). */
  readonly #records = new Map<string, ClipThumbnails>();
  /** Full list loads so far; a prewarm pass stops when it changes. */
  #loads = 0;
  #loadedItems: readonly ClipItem[] = [];
  #prewarming = false;

  constructor(options: ClipPicturesOptions) {
    this.#options = options;
    this.#codec = options.decoder ?? browserPictureCodec;
    const urls = options.urls ?? browserObjectUrls;
    this.#urls = urls;
    this.#idle = options.idle ?? nextIdleMoment;
    this.#thumbnailUrls = new LruCache(URL_CACHE_ENTRIES, (url) => urls.revoke(url));
    this.#pictureUrls = new LruCache(URL_CACHE_ENTRIES, (pending) => {
      void pending.then((url) => {
        if (url !== null) urls.revoke(url);
      });
    });
  }

  async #engine(): Promise<StorageEngine> {
    await this.#options.unlockKeys();
    return this.#options.engine();
  }

  async #clip(engine: StorageEngine, id: string): Promise<ClipRecord | null> {
    return this.#options.loadedClip(id) ?? (await engine.storage.getClip(id));
  }

  // -------------------------------------------------------------------------------------------
  // Near duplicates

  nearDuplicateCounts(clips: readonly ClipRecord[]): ReadonlyMap<string, number> {
    return nearDuplicateCounts(clips);
  }

  // -------------------------------------------------------------------------------------------
  // Picture bytes

  /**
   * The picture of a picture clip: its blob opened (after reloading the group key when the blob's
   * key is unknown), else the data URL its text holds. A blob that does not open asks a peer for it
   * when `repair` is on.
   */
  async imageBytes(clipId: string, options: { readonly repair?: boolean } = {}): Promise<PictureBytes | null> {
    try {
      const engine = await this.#engine();
      const clip = await this.#clip(engine, clipId);
      if (clip === null || clip.type !== 'image') return null;
      if (clip.blob !== undefined) return await this.#blobPicture(engine, clip, clip.blob, options.repair ?? true);
      await this.#options.reloadGroupKey();
      const parsed = parseImageDataUrl(recordPlainText(clip, engine.group, this.#options.codec).trim());
      return parsed === undefined ? null : { bytes: parsed.bytes, mime: parsed.mime };
    } catch {
      return null;
    }
  }

  async #blobPicture(engine: StorageEngine, clip: ClipRecord, ref: BlobRef, repair: boolean): Promise<PictureBytes | null> {
    if (!engine.groups.some((key) => key.id === ref.keyId)) await this.#options.reloadGroupKey();
    const bytes = await openBlob(engine.blobStore, engine.groups, ref);
    if (bytes === null) {
      if (repair) this.#requestRepair(ref.id);
      return null;
    }
    const mime = typeof clip.meta.mime === 'string' && clip.meta.mime !== '' ? clip.meta.mime : 'image/png';
    return { bytes, mime: sniffImageMime(bytes) ?? mime };
  }

  #requestRepair(blobId: string): void {
    const now = this.#options.now();
    const last = this.#repairs.get(blobId);
    if (last !== undefined && now - last < REPAIR_INTERVAL_MS) return;
    this.#repairs.set(blobId, now);
    try {
      this.#options.requestBlob(blobId);
    } catch {
      // A repair that cannot be asked for now is asked again after the interval.
    }
  }

  async imageDataUrl(clipId: string): Promise<string | null> {
    const picture = await this.imageBytes(clipId);
    return picture === null ? null : imageDataUrl(picture.bytes, picture.mime);
  }

  /**
   * A data URL in a format the clipboard takes: the picture itself, or it converted to PNG. A picture
   * that can be neither fails with a sentence naming its format.
   */
  async clipboardImageDataUrl(clip: string | ClipRecord): Promise<string | null> {
    const picture = await this.imageBytes(typeof clip === 'string' ? clip : clip.id);
    if (picture === null) return null;
    if (isTakenAsIs(picture.mime)) return imageDataUrl(picture.bytes, picture.mime);
    const png = await convertToPng(this.#codec, picture.bytes, picture.mime);
    if (png === null) throw new Error(unopenableFormatSentence(picture.mime));
    return imageDataUrl(png, 'image/png');
  }

  /** Why a picture clip's picture does not show, or null when nothing keeps it from showing. */
  async imageFailureReason(clipId: string): Promise<string | null> {
    try {
      const engine = await this.#engine();
      await this.#options.reloadGroupKey();
      const clip = await this.#clip(engine, clipId);
      if (clip === null || clip.type !== 'image' || clip.blob === undefined) return null;
      if (!(await engine.blobStore.has(clip.blob.id))) return PICTURE_NOT_HERE;
      const picture = await this.#blobPicture(engine, clip, clip.blob, false);
      if (picture === null) return clip.blob.keyId !== engine.group.id ? PICTURE_KEY_GONE : PICTURE_DAMAGED;
      if (isTakenAsIs(picture.mime)) return null;
      return (await convertToPng(this.#codec, picture.bytes, picture.mime)) === null ? unopenableFormatSentence(picture.mime) : null;
    } catch {
      return null;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Picture URLs

  /** An object URL of a blob's picture, cached by blob id; null (and not cached) when it does not open. */
  blobImageUrl(ref: BlobRef): Promise<string | null> {
    const cached = this.#pictureUrls.get(ref.id);
    if (cached !== undefined) return cached;
    const pending = (async () => {
      const engine = await this.#engine();
      const bytes = await openBlob(engine.blobStore, engine.groups, ref);
      return bytes === null ? null : this.#urls.create(bytes, ref.mime ?? 'image/png');
    })().catch(() => null);
    this.#pictureUrls.set(ref.id, pending);
    void pending.then((url) => {
      if (url === null && this.#pictureUrls.peek(ref.id) === pending) this.#pictureUrls.delete(ref.id, true);
    });
    return pending;
  }

  releaseImageCaches(): void {
    this.#thumbnailUrls.clear();
    this.#pictureUrls.clear();
  }

  /** After blobs were sealed again: thumbnail records and URLs are read anew. */
  dropThumbnailCaches(): void {
    this.#thumbnailUrls.clear();
    this.#records.clear();
  }

  /** Seals a link preview's picture as a blob with the deterministic IV. */
  async storeLinkImage(picture: PictureBytes): Promise<BlobRef> {
    const engine = await this.#engine();
    return storeBlob(engine.blobStore, engine.group, picture.bytes, picture.mime, { deterministicIv: true });
  }

  // -------------------------------------------------------------------------------------------
  // Thumbnails

  cachedThumbnail(clipId: string, size: ThumbnailSize): string | null {
    return this.#thumbnailUrls.get(`${clipId}:${size}`) ?? null;
  }

  /** A URL of the clip's thumbnail of that size, or null. Concurrent requests share one resolution. */
  thumbnail(clipId: string, size: ThumbnailSize): Promise<string | null> {
    const key = `${clipId}:${size}`;
    const cached = this.#thumbnailUrls.get(key);
    if (cached !== undefined) return Promise.resolve(cached);
    const running = this.#resolving.get(key);
    if (running !== undefined) return running;
    const resolution = this.#resolveThumbnail(clipId, size)
      .catch(() => null)
      .finally(() => this.#resolving.delete(key));
    this.#resolving.set(key, resolution);
    return resolution;
  }

  async #resolveThumbnail(clipId: string, size: ThumbnailSize): Promise<string | null> {
    const engine = await this.#engine();
    await this.#options.reloadGroupKey();
    const record = await this.#record(engine, clipId);
    const stored = record?.[size];
    if (stored) {
      const bytes = await openBlob(engine.blobStore, engine.groups, stored);
      if (bytes !== null) return this.#cacheThumbnail(clipId, size, bytes, stored.mime ?? 'image/png');
    }
    const clip = await this.#clip(engine, clipId);
    if (clip === null || clip.type !== 'image') return null;
    const picture = await this.imageBytes(clipId);
    if (picture === null) return null;
    const png = await this.#render(clip, picture, size);
    if (png === null) return isTakenAsIs(picture.mime) ? imageDataUrl(picture.bytes, picture.mime) : null;
    await this.#save(engine, clip, size, png).catch((error: unknown) => {
      this.#options.log('debug', 'thumbnail.save.failed', { size, error: String(error) });
    });
    const url = this.#cacheThumbnail(clipId, size, png, 'image/png');
    const other = otherSize(size);
    if (!this.#records.get(clipId)?.[other]) {
      void this.#idle()
        .then(() => this.#renderAndSave(engine, clip, picture, other))
        .catch(() => undefined);
    }
    return url;
  }

  #cacheThumbnail(clipId: string, size: ThumbnailSize, bytes: Uint8Array, mime: string): string {
    const url = this.#urls.create(bytes, mime);
    this.#thumbnailUrls.set(`${clipId}:${size}`, url);
    return url;
  }

  async #record(engine: StorageEngine, clipId: string): Promise<ClipThumbnails | undefined> {
    const known = this.#records.get(clipId);
    if (known !== undefined) return known;
    const stored = await engine.storage.getClipThumbnails(clipId);
    if (stored !== null) this.#records.set(clipId, stored);
    return stored ?? undefined;
  }

  #render(clip: ClipRecord, picture: PictureBytes, size: ThumbnailSize): Promise<Uint8Array | null> {
    return this.#gate.run(() =>
      renderThumbnail(this.#codec, picture.bytes, picture.mime, THUMBNAIL_SIDES[size], parseDimensions(clip.meta.dimensions)),
    );
  }

  /**
   * Stores a rendering: the clip's own blob when the bytes are the same, else a blob sealed with the
   * deterministic IV (replacing an earlier file); then the record, the cached URL of that size is
   * dropped and thumbnail listeners hear of the clip.
   */
  async #save(engine: StorageEngine, clip: ClipRecord, size: ThumbnailSize, png: Uint8Array): Promise<void> {
    const ref = await storeBlobUnlessSame(engine.blobStore, engine.group, png, 'image/png', clip.blob);
    const record: ClipThumbnails = { ...(this.#records.get(clip.id) ?? { clipId: clip.id }), clipId: clip.id, [size]: ref };
    await engine.storage.saveClipThumbnails(record);
    this.#records.set(clip.id, record);
    this.#thumbnailUrls.delete(`${clip.id}:${size}`);
    this.#options.notifyThumbnails(clip.id);
  }

  async #renderAndSave(engine: StorageEngine, clip: ClipRecord, picture: PictureBytes, size: ThumbnailSize): Promise<void> {
    const png = await this.#render(clip, picture, size);
    if (png !== null) await this.#save(engine, clip, size, png);
  }

  /**
   * After a full list load: when the window is idle, renders and stores the missing thumbnails of
   * the loaded pictures, one clip per idle moment, until a pass ends with no newer load.
   */
  prewarmThumbnails(items: readonly ClipItem[]): void {
    this.#loads += 1;
    this.#loadedItems = items;
    if (this.#prewarming) return;
    this.#prewarming = true;
    void this.#prewarm().finally(() => {
      this.#prewarming = false;
    });
  }

  async #prewarm(): Promise<void> {
    let load: number;
    do {
      load = this.#loads;
      await this.#idle();
      try {
        await this.#prewarmPass(load);
      } catch (error) {
        this.#options.log('debug', 'thumbnail.prewarm.failed', { error: String(error) });
      }
    } while (load !== this.#loads);
  }

  async #prewarmPass(load: number): Promise<void> {
    const engine = await this.#engine();
    const pictures = this.#loadedItems
      .map((item) => this.#options.loadedClip(item.id))
      .filter((clip): clip is ClipRecord => clip !== undefined && clip.type === 'image' && clip.blob !== undefined);
    if (pictures.length === 0) return;
    const records = await engine.storage.getClipThumbnailsMany(pictures.map((clip) => clip.id));
    for (const clip of pictures) this.#records.delete(clip.id);
    for (const record of records) this.#records.set(record.clipId, record);

    for (const clip of pictures) {
      if (this.#loads !== load) return;
      const record = this.#records.get(clip.id);
      const missing = SIZES.filter((size) => !record?.[size]);
      if (missing.length === 0) continue;
      const picture = await this.imageBytes(clip.id, { repair: false });
      if (picture !== null) {
        for (const size of missing) await this.#renderAndSave(engine, clip, picture, size).catch(() => undefined);
      }
      await this.#idle();
    }
  }

  // -------------------------------------------------------------------------------------------
  // Pixel hashes and fingerprints (de-duplication)

  /** The back end's pixel hash of a picture clip, cached by blob id (also when there is none); null outside the shell. */
  async pixelHashOf(clip: ClipRecord): Promise<string | null> {
    const { invoke } = this.#options;
    if (!this.#options.desktop || invoke === undefined) return null;
    const blobId = clip.blob?.id;
    if (blobId !== undefined && this.#pixelHashes.has(blobId)) return this.#pixelHashes.get(blobId) ?? null;
    let hash: string | null = null;
    try {
      const picture = await this.imageBytes(clip.id, { repair: false });
      if (picture !== null) {
        const reply = await invoke('image_pixel_hash_of', picture.bytes);
        hash = typeof reply === 'string' && reply !== '' ? reply : null;
      }
    } catch {
      return null;
    }
    if (blobId !== undefined) this.#pixelHashes.set(blobId, hash);
    return hash;
  }

  /** The back end's fingerprint of a picture clip's picture, or null (always outside the shell). */
  async pictureFingerprintOf(clip: ClipRecord): Promise<Uint8Array | null> {
    const { invoke } = this.#options;
    if (!this.#options.desktop || invoke === undefined) return null;
    try {
      const picture = await this.imageBytes(clip.id, { repair: false });
      if (picture === null) return null;
      const reply = await invoke('image_fingerprint_of', picture.bytes);
      return typeof reply === 'string' && reply !== '' ? base64Decode(reply) : null;
    } catch {
      return null;
    }
  }

  /**
   * Runs a de-duplication with the stored pixel hashes merged into this window's (entries already
   * known are kept), then stores them again; storage failures are ignored.
   */
  async withPixelHashCache<T>(run: () => Promise<T>): Promise<T> {
    const { storage } = await this.#engine();
    try {
      const stored = (await storage.loadImagePixelHashes?.()) ?? {};
      for (const [blobId, hash] of Object.entries(stored)) {
        if (!this.#pixelHashes.has(blobId) && (typeof hash === 'string' || hash === null)) this.#pixelHashes.set(blobId, hash);
      }
    } catch {
      // The window's own hashes still serve.
    }
    try {
      return await run();
    } finally {
      await storage.saveImagePixelHashes?.(Object.fromEntries(this.#pixelHashes)).catch(() => undefined);
    }
  }
}
