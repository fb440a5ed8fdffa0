// What the library asks of its pictures module (thumbnails, picture bytes, pixel hashes) and what it
// hands the module when building it. `ClipPictures` implements it; the library holds a stand-in until
// one is handed in.

import type { ClipItem } from '../clips/clip-item.ts';
import type { BlobRef, ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { EnvelopeCodec, InvokeCommand, StorageLogger } from '../storage/seams.ts';

/** A picture's bytes with their media type. */
export interface PictureBytes {
  readonly bytes: Uint8Array;
  readonly mime: string;
}

/** "list": at most 128 pixels on the longer side; "card": at most 512. Always PNG. */
export type ThumbnailSize = 'list' | 'card';

/** What the repository gives its pictures module. */
export interface PictureHooks {
  readonly desktop: boolean;
  /** The back end's commands (pixel hashes, fingerprints); absent in a plain browser. */
  readonly invoke?: InvokeCommand;
  readonly codec: EnvelopeCodec;
  /** Loads this device's keys without creating any; fails when they are not set up. */
  readonly unlockKeys: () => Promise<void>;
  readonly engine: () => Promise<StorageEngine>;
  /** Picks up a key another window installed; never rejects. */
  readonly reloadGroupKey: () => Promise<boolean>;
  readonly loadedClip: (id: string) => ClipRecord | undefined;
  /** Asks the sync layer to fetch a blob again from a peer. */
  readonly requestBlob: (blobId: string) => void;
  /** Tells thumbnail listeners that a clip's pictures changed. */
  readonly notifyThumbnails: (clipId: string) => void;
  readonly log: StorageLogger;
  readonly now: () => number;
}

/** Pictures, thumbnails and their caches. Every operation answers null rather than failing, except where said. */
export interface LibraryPictures {
  /** Near-duplicate counts of the given clips (ids with a count above 0). */
  nearDuplicateCounts(clips: readonly ClipRecord[]): ReadonlyMap<string, number>;
  prewarmThumbnails(items: readonly ClipItem[]): void;
  dropThumbnailCaches(): void;
  thumbnail(clipId: string, size: ThumbnailSize): Promise<string | null>;
  cachedThumbnail(clipId: string, size: ThumbnailSize): string | null;
  imageBytes(clipId: string, options?: { readonly repair?: boolean }): Promise<PictureBytes | null>;
  imageDataUrl(clipId: string): Promise<string | null>;
  /** A data URL of the clip's picture that the clipboard can take; fails for a format it cannot convert. */
  clipboardImageDataUrl(clip: string | ClipRecord): Promise<string | null>;
  blobImageUrl(ref: BlobRef): Promise<string | null>;
  releaseImageCaches(): void;
  imageFailureReason(clipId: string): Promise<string | null>;
  /** Seals a link preview's picture as a blob; fails when it cannot be stored. */
  storeLinkImage(picture: PictureBytes): Promise<BlobRef>;
  pixelHashOf(clip: ClipRecord): Promise<string | null>;
  pictureFingerprintOf(clip: ClipRecord): Promise<Uint8Array | null>;
  /** Runs a de-duplication with the stored pixel-hash cache merged in, and stores the cache after. */
  withPixelHashCache<T>(run: () => Promise<T>): Promise<T>;
}
