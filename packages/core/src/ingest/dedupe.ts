// Folding clips that share content into one. The launch-time pass groups live clips by content hash
// (pictures by their pixels, and pictures from different devices by likeness), keeps the oldest of
// each group, folds the others' copy history, pins and collections into it and purges them. The sync
// layer's twin collapse folds the copy history of a losing twin into the survivor the same way.

import type { LamportClock } from '../records/clock.ts';
import { stampEdit, stampMembership } from '../records/stamping.ts';
import { isSyncable } from '../records/syncable.ts';
import type { ClipMeta, ClipRecord } from '../records/types.ts';
import type { ClipSummary, OutboxBody, Storage } from '../storage/types.ts';
import { copiedAtOf } from './capture-write.ts';

/** Pictures are compared by likeness only when their groups' oldest clips are at most this far apart. */
export const SIMILAR_WINDOW_MS = 60 * 60 * 1000;
/** Width-to-height ratios may differ by at most this share of the larger. */
export const RATIO_TOLERANCE = 0.01;
/** One fingerprint block: 96 × 96 pixels of three bytes. */
export const FINGERPRINT_BLOCK = 96 * 96 * 3;
const MAX_BYTE_DIFFERENCE = 12;
const MAX_MEAN_DIFFERENCE = 2.5;

export interface DedupeStats {
  readonly groups: number;
  readonly removed: number;
  readonly merged: number;
}

type PictureClip = ClipRecord | ClipSummary;

export interface DedupeOptions {
  readonly storage: Storage;
  readonly clock: LamportClock;
  readonly now?: () => string;
  /** A picture's pixel key from its full record. */
  readonly contentKey?: (clip: ClipRecord) => Promise<string | null>;
  /** A picture's pixel key from its summary (preferred: pictures are then listed without content). */
  readonly contentSummaryKey?: (clip: PictureClip) => Promise<string | null>;
  readonly imageFingerprint?: (clip: PictureClip) => Promise<Uint8Array | null>;
}

const NOTHING: DedupeStats = { groups: 0, removed: 0, merged: 0 };

/** Oldest first by `createdAt` (text order), then by id. */
export function byCreation(a: Pick<ClipRecord, 'createdAt' | 'id'>, b: Pick<ClipRecord, 'createdAt' | 'id'>): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** Width divided by height of "300x600" or "300 × 600", or undefined. */
export function aspectRatioOf(text: unknown): number | undefined {
  if (typeof text !== 'string') return undefined;
  const match = /^(\d+(?:\.\d+)?)\s*[x×]\s*(\d+(?:\.\d+)?)$/u.exec(text.trim());
  if (match === null) return undefined;
  const width = Number(match[1]);
  const height = Number(match[2]);
  return width > 0 && height > 0 ? width / height : undefined;
}

/** Whether some block position holds close blocks in both fingerprints. */
export function fingerprintsMatch(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length === 0 || a.length !== b.length || a.length % FINGERPRINT_BLOCK !== 0) return false;
  for (let start = 0; start < a.length; start += FINGERPRINT_BLOCK) {
    let sum = 0;
    let close = true;
    for (let i = start; i < start + FINGERPRINT_BLOCK; i += 1) {
      const difference = Math.abs(a[i]! - b[i]!);
      if (difference > MAX_BYTE_DIFFERENCE) {
        close = false;
        break;
      }
      sum += difference;
    }
    if (close && sum / FINGERPRINT_BLOCK <= MAX_MEAN_DIFFERENCE) return true;
  }
  return false;
}

const countOf = (meta: ClipMeta): number => (typeof meta.copyCount === 'number' ? meta.copyCount : 1);

/**
 * The survivor's meta with the losers' copy history folded in, or undefined when the survivor holds
 * the latest copy time itself (then the counts are not added either).
 */
export function mergedCopyMeta(survivor: ClipRecord, others: readonly ClipRecord[]): ClipMeta | undefined {
  const own = copiedAtOf(survivor);
  let latest = own;
  for (const other of others) {
    const at = copiedAtOf(other);
    if (at > latest) latest = at;
  }
  if (latest === own) return undefined;
  const copyCount = others.reduce((sum, other) => sum + countOf(other.meta), countOf(survivor.meta));
  return { ...survivor.meta, lastCopiedAt: latest, copyCount };
}

/** Folds copy history, pins and collections of the losers into the survivor; undefined when unchanged. */
export function mergeIntoSurvivor(survivor: ClipRecord, losers: readonly ClipRecord[], clock: LamportClock, now: string): ClipRecord | undefined {
  let clip = survivor;
  let changed = false;
  const meta = mergedCopyMeta(survivor, losers);
  if (meta !== undefined) {
    clip = stampEdit(clip, { meta }, clock.tick(), now);
    changed = true;
  }
  if (!clip.pinned && losers.some((loser) => loser.pinned)) {
    clip = stampEdit(clip, { pinned: true }, clock.tick(), now);
    changed = true;
  }
  const wanted = new Set<string>();
  for (const loser of losers) for (const id of loser.collectionIds) if (!clip.collectionIds.includes(id)) wanted.add(id);
  for (const id of [...wanted].sort()) {
    clip = stampMembership(clip, id, true, clock.tick(), now);
    changed = true;
  }
  return changed ? clip : undefined;
}

async function writeSurvivor(storage: Storage, clip: ClipRecord): Promise<void> {
  const outbox: OutboxBody[] = isSyncable(clip) ? [{ kind: 'clip', clip }] : [];
  if (typeof storage.commitClipMutations === 'function') {
    await storage.commitClipMutations([clip], outbox);
    return;
  }
  const legacy = storage as Pick<Storage, 'upsertClip' | 'enqueueOutboxMany'>;
  await legacy.upsertClip(clip);
  if (outbox.length > 0) await legacy.enqueueOutboxMany(outbox);
}

/**
 * Folds a losing sync twin's copy history into the survivor and writes it; answers the written
 * survivor, or undefined when it is gone, trashed, or already holds the latest copy.
 */
export async function collapseTwin(
  storage: Storage,
  clock: LamportClock,
  survivorId: string,
  loser: ClipRecord,
  now: string = new Date().toISOString(),
): Promise<ClipRecord | undefined> {
  const survivor = await storage.getClip(survivorId);
  if (survivor === null || survivor.deletedAt !== undefined) return undefined;
  const meta = mergedCopyMeta(survivor, [loser]);
  if (meta === undefined) return undefined;
  const written = stampEdit(survivor, { meta }, clock.tick(), now);
  await writeSurvivor(storage, written);
  return written;
}

/**
 * Joins groups whose oldest pictures look alike and came from different devices within an hour of
 * each other. Groups are changed in place: a joined group's members move into the group at the root
 * of its set, and the joined group disappears.
 */
export async function mergeSimilarImages(
  groups: Map<string, PictureClip[]>,
  fingerprint: (clip: PictureClip) => Promise<Uint8Array | null>,
): Promise<void> {
  interface Candidate {
    readonly key: string;
    readonly representative: PictureClip;
    readonly device: string;
    readonly ratio: number;
    readonly time: number;
  }
  const candidates: Candidate[] = [];
  for (const [key, members] of groups) {
    const representative = [...members].sort(byCreation)[0];
    if (representative === undefined || representative.type !== 'image') continue;
    const device = representative.meta.sourceDevice;
    const ratio = aspectRatioOf(representative.meta.dimensions);
    const time = Date.parse(representative.createdAt);
    if (typeof device !== 'string' || device === '' || ratio === undefined || Number.isNaN(time)) continue;
    candidates.push({ key, representative, device, ratio, time });
  }
  if (candidates.length < 2) return;
  candidates.sort((a, b) => a.time - b.time || (a.key < b.key ? -1 : 1));

  const parent = candidates.map((_, index) => index);
  const devices = candidates.map((candidate) => new Set([candidate.device]));
  const root = (index: number): number => {
    let at = index;
    while (parent[at] !== at) at = parent[at]!;
    return at;
  };
  const prints = new Map<number, Uint8Array | null>();
  const printOf = async (index: number): Promise<Uint8Array | null> => {
    if (!prints.has(index)) prints.set(index, await fingerprint(candidates[index]!.representative).catch(() => null));
    return prints.get(index) ?? null;
  };

  for (let a = 0; a < candidates.length; a += 1) {
    const first = candidates[a]!;
    for (let b = a + 1; b < candidates.length; b += 1) {
      const second = candidates[b]!;
      if (second.time - first.time > SIMILAR_WINDOW_MS) break;
      if (Math.abs(first.ratio - second.ratio) > RATIO_TOLERANCE * Math.max(first.ratio, second.ratio)) continue;
      const rootA = root(a);
      const rootB = root(b);
      if (rootA === rootB) continue;
      if ([...devices[rootB]!].some((device) => devices[rootA]!.has(device))) continue;
      const [printA, printB] = [await printOf(a), await printOf(b)];
      if (printA === null || printB === null || !fingerprintsMatch(printA, printB)) continue;
      parent[rootB] = rootA;
      for (const device of devices[rootB]!) devices[rootA]!.add(device);
    }
  }
  candidates.forEach((candidate, index) => {
    const top = root(index);
    if (top === index) return;
    const target = groups.get(candidates[top]!.key);
    const moving = groups.get(candidate.key);
    if (target === undefined || moving === undefined) return;
    target.push(...moving);
    groups.delete(candidate.key);
  });
}

function isLive(clip: Pick<ClipRecord, 'deletedAt' | 'expiresAt'>, nowIso: string): boolean {
  return clip.deletedAt === undefined && (clip.expiresAt === undefined || clip.expiresAt > nowIso);
}

/** Whether the survivor would keep content for good: it syncs and does not expire. */
const lasting = (clip: ClipRecord): boolean => isSyncable(clip) && clip.expiresAt === undefined && !clip.ephemeral;

/** Clips read per page by the launch-time pass, and clips folded per batch. */
export const DEDUPE_PAGE = 500;
/** Duplicate hashes looked up per batch (each may stand for many clips, read in full). */
export const HASH_BATCH = 100;

/** What the pass keeps of a live picture between reading it and grouping: no content, no preview. */
function pictureEntry(clip: PictureClip): ClipSummary {
  const { sourceDevice, dimensions } = clip.meta;
  return {
    id: clip.id,
    type: clip.type,
    hash: clip.hash,
    createdAt: clip.createdAt,
    updatedAt: clip.updatedAt,
    ...(clip.blob === undefined ? {} : { blob: clip.blob }),
    meta: { ...(sourceDevice === undefined ? {} : { sourceDevice }), ...(dimensions === undefined ? {} : { dimensions }) },
    preview: '',
    title: '',
    pinned: clip.pinned,
    sensitive: clip.sensitive,
    ephemeral: clip.ephemeral,
    collectionIds: [],
    fieldsClock: clip.fieldsClock,
    members: {},
  };
}

/** Walks the clips of a filter in id order, a page at a time (summaries, or records when `full`). */
async function walkPages(
  storage: Storage,
  filter: { readonly types?: readonly string[] },
  full: boolean,
  visit: (page: readonly PictureClip[]) => Promise<void>,
): Promise<void> {
  let afterId = '';
  for (;;) {
    const query = { ...filter, afterId, limit: DEDUPE_PAGE };
    const page: readonly PictureClip[] = full ? await storage.listClips(query) : await storage.listClipSummaries(query);
    if (page.length === 0) return;
    afterId = page[page.length - 1]!.id;
    await visit(page);
  }
}

/**
 * The launch-time duplicate pass; answers its statistics. It holds one batch of duplicates at a
 * time, and of the pictures only what grouping them needs: texts group by hash, so each batch of
 * duplicate hashes is folded on its own; pictures group by pixels and likeness across the library,
 * so they are grouped first from compact entries and then folded group by group.
 */
export async function dedupeClips(options: DedupeOptions): Promise<DedupeStats> {
  const { storage, clock } = options;
  const nowIso = options.now?.() ?? new Date().toISOString();
  const stored = await storage.getSettings();
  if (stored !== null && (stored as { duplicateBehavior?: unknown }).duplicateBehavior !== 'bump') return NOTHING;

  const keyOf = options.contentSummaryKey ?? (options.contentKey as ((clip: PictureClip) => Promise<string | null>) | undefined);
  // Pictures, each with its grouping key, listed without content where a summary serves.
  const pictures: { readonly clip: ClipSummary; readonly key: string }[] = [];
  if (keyOf !== undefined) {
    await walkPages(storage, { types: ['image'] }, options.contentSummaryKey === undefined, async (page) => {
      for (const clip of page) {
        if (clip.type !== 'image' || !isLive(clip, nowIso)) continue;
        const pixels = await keyOf(clip).catch(() => null);
        pictures.push({ clip: pictureEntry(clip), key: typeof pixels === 'string' && pixels !== '' ? `pixels:${pixels}` : clip.hash });
      }
    });
  }
  const picturesGrouped = pictures.length >= 2;

  const totals = { groups: 0, removed: 0, merged: 0 };
  /** Folds groups; members that are summaries are read in full first. */
  const fold = async (groups: readonly (readonly PictureClip[])[]): Promise<void> => {
    const multi = groups.filter((members) => members.length > 1);
    if (multi.length === 0) return;
    const unread = multi.flatMap((members) => members.filter((clip) => !('content' in clip)).map((clip) => clip.id));
    const records = new Map<string, ClipRecord>();
    for (const members of multi) for (const clip of members) if ('content' in clip) records.set(clip.id, clip);
    if (unread.length > 0) for (const clip of await storage.getClips(unread)) records.set(clip.id, clip);
    const losers: string[] = [];
    for (const members of multi) {
      const loaded = members.map((clip) => records.get(clip.id)).filter((clip): clip is ClipRecord => clip !== undefined);
      if (loaded.length < 2) continue;
      totals.groups += 1;
      loaded.sort(byCreation);
      // The oldest lasting clip survives, so a purge never removes the only copy that syncs and stays.
      const keeper = loaded.find(lasting) ?? loaded[0]!;
      const others = loaded.filter((clip) => clip !== keeper);
      const changed = mergeIntoSurvivor(keeper, others, clock, nowIso);
      if (changed !== undefined) {
        await writeSurvivor(storage, changed);
        totals.merged += 1;
      }
      losers.push(...others.map((clip) => clip.id));
    }
    if (losers.length > 0) await storage.deleteClips(losers);
    totals.removed += losers.length;
  };
  /** Folds groups in batches of about a page of clips. */
  const foldInBatches = async (groups: readonly (readonly PictureClip[])[]): Promise<void> => {
    let batch: (readonly PictureClip[])[] = [];
    let size = 0;
    for (const members of groups) {
      if (members.length < 2) continue;
      batch.push(members);
      size += members.length;
      if (size >= DEDUPE_PAGE) {
        await fold(batch);
        batch = [];
        size = 0;
      }
    }
    await fold(batch);
  };

  // Texts and the rest: equal hashes, a batch of hashes at a time (pictures are grouped below when
  // there are two or more; otherwise a picture can only join its own hash's group).
  const textGroups = async (hashes: readonly string[]): Promise<void> => {
    const groups = new Map<string, PictureClip[]>();
    const found = (await storage.findByHashes(hashes)).filter((clip) => isLive(clip, nowIso) && !(picturesGrouped && clip.type === 'image'));
    for (const clip of found.sort(byCreation)) {
      const group = groups.get(clip.hash);
      if (group === undefined) groups.set(clip.hash, [clip]);
      else group.push(clip);
    }
    await foldInBatches([...groups.values()]);
  };
  if (typeof storage.duplicateContentHashes === 'function') {
    const hashes = await storage.duplicateContentHashes();
    for (let at = 0; at < hashes.length; at += HASH_BATCH) await textGroups(hashes.slice(at, at + HASH_BATCH));
  } else {
    const counts = new Map<string, number>();
    await walkPages(storage, {}, false, async (page) => {
      for (const clip of page) if (isLive(clip, nowIso)) counts.set(clip.hash, (counts.get(clip.hash) ?? 0) + 1);
    });
    const hashes = [...counts].filter(([, count]) => count > 1).map(([hash]) => hash);
    for (let at = 0; at < hashes.length; at += HASH_BATCH) await textGroups(hashes.slice(at, at + HASH_BATCH));
  }

  if (picturesGrouped) {
    const groups = new Map<string, PictureClip[]>();
    pictures.sort((a, b) => byCreation(a.clip, b.clip));
    for (const { clip, key } of pictures) {
      const group = groups.get(key);
      if (group === undefined) groups.set(key, [clip]);
      else group.push(clip);
    }
    pictures.length = 0;
    if (options.imageFingerprint !== undefined) await mergeSimilarImages(groups, options.imageFingerprint);
    await foldInBatches([...groups.values()]);
  }
  return totals.groups === 0 ? NOTHING : { ...totals };
}
