// Keeping the blob store in step with the library: removing blobs that no record references, and
// re-sealing so that every reference to one blob agrees on its key and IV and uses the current key.
// Both read the library through the small query interfaces below (the storage layer offers them).

import type { BlobRef, ClipRecord } from '../records/types.ts';
import type { GroupKey } from '../keys/group-key.ts';
import { openBlob, storeBlob } from './blob-helpers.ts';
import { RECENT_WRITE_MS, type BlobStore } from './store.ts';

/** A clip's two thumbnail renderings. */
export interface ClipThumbnails {
  readonly clipId: string;
  readonly list?: BlobRef | null;
  readonly card?: BlobRef | null;
}

export interface ClipListFilter {
  readonly includeDeleted?: boolean;
  readonly includeExpired?: boolean;
}

/** The pictures of a stored link preview. */
export interface LinkPreviewBlobs {
  readonly image?: Pick<BlobRef, 'id'> | null;
  readonly favicon?: Pick<BlobRef, 'id'> | null;
}

/** What collection reads from the library. */
export interface BlobReferenceSource {
  /** Every blob id that clips reference, when the storage can answer it in one query. */
  referencedBlobIds?(): Promise<Iterable<string>>;
  listClipSummaries(filter: ClipListFilter): Promise<readonly Pick<ClipRecord, 'blob'>[]>;
  listClipThumbnails?(): Promise<readonly ClipThumbnails[]>;
  /** With `linkPictures`, the enrichments whose link preview refers to a picture (others may come too). */
  listClipAiEnrichments?(filter: { readonly linkPictures: true }): Promise<readonly { readonly link?: LinkPreviewBlobs | null }[]>;
}

/**
 * Deletes the stored blobs that nothing references: no clip (trashed and expired ones included), no
 * thumbnail, no link preview. A blob written in the last 10 minutes is spared even when unreferenced,
 * since its record may not be committed yet (a capture stores its picture first): the file's own
 * modification time tells, whichever window or restore wrote it, and a store without those times
 * goes by its own recent writes. Answers how many were deleted; a failed deletion ends the sweep
 * with its error.
 */
export async function collectUnreferencedBlobs(
  storage: BlobReferenceSource,
  store: BlobStore,
  options: { readonly now?: () => number } = {},
): Promise<number> {
  // Listed before the references are read: a blob whose record commits in between is then either
  // referenced or recently written.
  const stored: readonly { readonly id: string; readonly modifiedAt?: number }[] = store.listModified
    ? await store.listModified()
    : (await store.list()).map((id) => ({ id }));

  const referenced = new Set<string>();
  if (storage.referencedBlobIds) {
    for (const id of await storage.referencedBlobIds()) referenced.add(id);
  } else {
    for (const clip of await storage.listClipSummaries({ includeDeleted: true, includeExpired: true })) {
      if (clip.blob) referenced.add(clip.blob.id);
    }
  }
  for (const thumbnails of (await storage.listClipThumbnails?.()) ?? []) {
    if (thumbnails.list) referenced.add(thumbnails.list.id);
    if (thumbnails.card) referenced.add(thumbnails.card.id);
  }
  for (const enrichment of (await storage.listClipAiEnrichments?.({ linkPictures: true })) ?? []) {
    if (enrichment.link?.image) referenced.add(enrichment.link.image.id);
    if (enrichment.link?.favicon) referenced.add(enrichment.link.favicon.id);
  }

  const now = (options.now ?? Date.now)();
  let deleted = 0;
  const recent = (at: number | undefined): boolean => at !== undefined && now - at < RECENT_WRITE_MS;
  for (const { id, modifiedAt } of stored) {
    if (referenced.has(id)) continue;
    if (recent(modifiedAt) || recent(store.lastWriteAt?.(id))) continue;
    await store.delete(id);
    deleted += 1;
  }
  return deleted;
}

/** A stored enrichment as re-sealing reads it: the pictures of its link preview (other fields kept). */
export interface LinkPreviewEnrichment {
  readonly clipId: string;
  readonly link?: { readonly image?: BlobRef | null; readonly favicon?: BlobRef | null; readonly [key: string]: unknown } | null;
}

/** A page of the clips whose content is in a blob, in id order after `afterId`. */
export interface BlobClipPage extends ClipListFilter {
  readonly blobsOnly: true;
  readonly afterId: string;
  readonly limit: number;
}

/** Clips re-sealing reads per page. */
export const RESEAL_PAGE = 500;

/** What re-sealing reads and writes. */
export interface ResealStorage {
  listClips(filter: BlobClipPage): Promise<readonly ClipRecord[]>;
  getClip(id: string): Promise<ClipRecord | null>;
  upsertClip(record: ClipRecord): Promise<unknown>;
  listClipThumbnails?(): Promise<readonly ClipThumbnails[]>;
  saveClipThumbnails?(thumbnails: ClipThumbnails): Promise<unknown>;
  /** With `linkPictures`, the enrichments whose link preview refers to a picture (others may come too). */
  listClipAiEnrichments?(filter: { readonly linkPictures: true }): Promise<readonly LinkPreviewEnrichment[]>;
  saveClipAiEnrichment?(enrichment: LinkPreviewEnrichment): Promise<unknown>;
}

export interface ResealReport {
  readonly scanned: number;
  readonly migrated: number;
  readonly unreadable: number;
  readonly migratedClipIds: readonly string[];
}

export interface ResealProgress {
  readonly completed: number;
  readonly total: number;
}

export interface ResealOptions {
  readonly storage: ResealStorage;
  readonly blobStore: BlobStore;
  /** The current key. */
  readonly group: GroupKey;
  /** Every known key. */
  readonly groups: readonly GroupKey[];
  /** Asked before each blob; true ends the pass there. */
  readonly shouldStop?: () => boolean;
  readonly onProgress?: (progress: ResealProgress) => void;
}

type Reference =
  | { readonly kind: 'clip'; readonly clipId: string; readonly ref: BlobRef }
  | { readonly kind: 'list' | 'card'; readonly clipId: string; readonly ref: BlobRef }
  | { readonly kind: 'image' | 'favicon'; readonly clipId: string; readonly ref: BlobRef };

/** A link preview's picture reference, when it names a sealing (older records may hold less). */
function sealedRef(ref: BlobRef | null | undefined): BlobRef | undefined {
  return typeof ref?.id === 'string' && typeof ref.keyId === 'string' && typeof ref.iv === 'string' ? ref : undefined;
}

interface Sealing {
  readonly keyId: string;
  readonly iv: string;
}

const pairOf = (s: Sealing): string => `${s.keyId}\u0000${s.iv}`;

/**
 * Brings every blob whose references disagree (more than one key-and-IV pair) or use an older key to one
 * sealing under the current key. References are gathered from every clip, trashed, expired and
 * local-only ones too, from the thumbnails and from the link previews' pictures: a blob file that is
 * sealed again must not leave any record pointing at the old sealing, or that record's picture would
 * no longer open.
 *
 * One blob at a time: its canonical sealing is found (below) and every reference that differs takes it.
 * A blob that no known key opens is counted as unreadable and left alone. Storage errors end the pass.
 */
export async function resealBlobs(options: ResealOptions): Promise<ResealReport> {
  const { storage, blobStore, group, groups } = options;
  const keys = groups.some((key) => key.id === group.id) ? [...groups] : [group, ...groups];

  const thumbnails = (await storage.listClipThumbnails?.()) ?? [];
  const enrichments = storage.saveClipAiEnrichment ? ((await storage.listClipAiEnrichments?.({ linkPictures: true })) ?? []) : [];

  const byBlob = new Map<string, Reference[]>();
  const gather = (reference: Reference): void => {
    const list = byBlob.get(reference.ref.id);
    if (list) list.push(reference);
    else byBlob.set(reference.ref.id, [reference]);
  };
  // Only the clips with a blob, a page at a time; of each only its reference is kept.
  let afterId = '';
  for (;;) {
    const page = await storage.listClips({ includeDeleted: true, includeExpired: true, blobsOnly: true, afterId, limit: RESEAL_PAGE });
    if (page.length === 0) break;
    afterId = page[page.length - 1]!.id;
    for (const clip of page) if (clip.blob) gather({ kind: 'clip', clipId: clip.id, ref: clip.blob });
  }
  for (const t of thumbnails) {
    if (t.list) gather({ kind: 'list', clipId: t.clipId, ref: t.list });
    if (t.card) gather({ kind: 'card', clipId: t.clipId, ref: t.card });
  }
  for (const e of enrichments) {
    for (const kind of ['image', 'favicon'] as const) {
      const ref = sealedRef(e.link?.[kind]);
      if (ref) gather({ kind, clipId: e.clipId, ref });
    }
  }

  const pending = [...byBlob.entries()].filter(
    ([, references]) =>
      references.some((r) => r.ref.keyId !== group.id) || new Set(references.map((r) => pairOf(r.ref))).size > 1,
  );
  if (pending.length === 0) return { scanned: 0, migrated: 0, unreadable: 0, migratedClipIds: [] };

  // The latest version of each record, so that two changes to one record do not undo each other
  // (a clip is read again as stored when its reference changes).
  const thumbnailsById = new Map(thumbnails.map((t) => [t.clipId, t]));
  const enrichmentsById = new Map(enrichments.map((e) => [e.clipId, e]));

  let scanned = 0;
  let migrated = 0;
  let unreadable = 0;
  const migratedClipIds = new Set<string>();
  for (const [index, [, references]] of pending.entries()) {
    if (options.shouldStop?.()) break;
    scanned += references.length;
    const canonical = await canonicalSealing(references, blobStore, group, keys);
    if (!canonical) {
      unreadable += references.length;
    } else {
      for (const reference of references) {
        if (pairOf(reference.ref) === pairOf(canonical)) continue;
        const ref = { ...reference.ref, keyId: canonical.keyId, iv: canonical.iv };
        if (reference.kind === 'clip') {
          const stored = await storage.getClip(reference.clipId);
          if (stored?.blob?.id !== reference.ref.id) continue;
          await storage.upsertClip({ ...stored, blob: ref });
        } else if (reference.kind === 'list' || reference.kind === 'card') {
          const saved = { ...(thumbnailsById.get(reference.clipId) as ClipThumbnails), [reference.kind]: ref };
          await storage.saveClipThumbnails?.(saved);
          thumbnailsById.set(saved.clipId, saved);
        } else {
          const enrichment = enrichmentsById.get(reference.clipId) as LinkPreviewEnrichment;
          const saved = { ...enrichment, link: { ...enrichment.link, [reference.kind]: ref } };
          await storage.saveClipAiEnrichment?.(saved);
          enrichmentsById.set(saved.clipId, saved);
        }
        migrated += 1;
        migratedClipIds.add(reference.clipId);
      }
    }
    options.onProgress?.({ completed: index + 1, total: pending.length });
  }
  return { scanned, migrated, unreadable, migratedClipIds: [...migratedClipIds] };
}

/**
 * The sealing all references of one blob should carry. References are tried best first: under the
 * current key (a clip's own reference ranks after the thumbnails and link pictures when there are
 * any, since those use the deterministic IV), then under other keys; each key-and-IV pair once. The
 * first that opens wins; unless it already uses the current key, the plaintext is stored again under
 * the current key (deterministic IV exactly when thumbnails or link pictures share the blob) and that
 * new sealing wins.
 */
async function canonicalSealing(
  references: readonly Reference[],
  store: BlobStore,
  group: GroupKey,
  keys: readonly GroupKey[],
): Promise<Sealing | null> {
  const withThumbnails = references.some((r) => r.kind !== 'clip');
  const rank = (r: Reference): number => {
    if (r.ref.keyId !== group.id) return 2;
    return r.kind === 'clip' && withThumbnails ? 1 : 0;
  };
  const ordered = references.map((r, at) => ({ r, at, rank: rank(r) })).sort((a, b) => a.rank - b.rank || a.at - b.at);
  const tried = new Set<string>();
  for (const { r, rank: level } of ordered) {
    const pair = pairOf(r.ref);
    if (tried.has(pair)) continue;
    tried.add(pair);
    const plaintext = await openBlob(store, keys, r.ref);
    if (!plaintext) continue;
    if (level === 0) return { keyId: r.ref.keyId, iv: r.ref.iv };
    const stored = await storeBlob(store, group, plaintext, r.ref.mime, {
      overwrite: true,
      deterministicIv: withThumbnails,
    });
    return { keyId: stored.keyId, iv: stored.iv };
  }
  return null;
}
