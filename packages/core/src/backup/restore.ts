// Restoring an opened archive into the library, by merge (add what is missing) or by replace (move the
// library to the trash first). What a replace moved away is remembered so that a failed replace can
// be put back.

import { openText, sealText } from '../keys/envelope.ts';
import type { ClipRecord, CollectionRecord, Envelope, Members } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import type { ArchiveFile } from './archive-files.ts';
import { DAMAGED, type LocatedBlob, type OpenedArchive } from './archive.ts';
import { restoreArchiveBlobs, throwIfAborted } from './commands.ts';
import type { BackupHooks, RestoreMode, RestoreResult } from './contract.ts';
import { isOutsideRetention, mergeLibrarySettings } from './settings.ts';

/** Clips are written this many per database batch. */
export const RESTORE_BATCH = 200;
/** Lookups in storage go this many ids at a time. */
const LOOKUP_BATCH = 500;

/** What a running replace moved away: the clips it trashed and the collections that were live. */
export interface Replaced {
  readonly clipIds: readonly string[];
  readonly collections: readonly CollectionRecord[];
}

/** The one running replace's record, owned by the manager. */
export interface ReplaceState {
  replaced: Replaced | null;
}

export interface RestoreContext {
  readonly host: BackupHooks;
  readonly engine: StorageEngine;
  readonly state: ReplaceState;
}

function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < items.length; at += size) out.push(items.slice(at, at + size));
  return out;
}

/** The clip with fresh stamps: its fields clock and each membership entry, in entry order. */
export function restamp(clip: ClipRecord, engine: Pick<StorageEngine, 'clock'>): ClipRecord {
  const fieldsClock = engine.clock.tick();
  const members: Record<string, Members[string]> = {};
  for (const [id, entry] of Object.entries(clip.members)) members[id] = { present: entry.present, clock: engine.clock.tick() };
  return { ...clip, fieldsClock, members };
}

/** Whether the record goes to the other devices. */
export function syncs(clip: Pick<ClipRecord, 'ephemeral' | 'meta'>): boolean {
  return !clip.ephemeral && (clip.meta as { localOnly?: unknown }).localOnly !== true;
}

/** Moves the library away for a replace: the clips to the trash, the live collections deleted. */
export async function clearForReplace({ host, engine, state }: RestoreContext): Promise<void> {
  const collections = await engine.storage.listCollections();
  const live = collections.filter((collection) => collection.deletedAt === undefined);
  state.replaced = { clipIds: [], collections: live };
  const clipIds = await host.clearAll();
  state.replaced = { clipIds, collections: live };
  for (const collection of live) {
    const now = host.now();
    await host.writeCollection({ ...collection, deletedAt: now, updatedAt: now, clock: engine.clock.tick() });
  }
}

/** Puts back what a replace moved away; clips the replace already wrote stay. */
export async function undoReplace({ host, engine }: Pick<RestoreContext, 'host' | 'engine'>, replaced: Replaced): Promise<void> {
  await host.restoreClips(replaced.clipIds);
  for (const collection of replaced.collections) {
    const { deletedAt: _deleted, ...live } = collection;
    await host.writeCollection({ ...live, updatedAt: host.now(), clock: engine.clock.tick() });
  }
  await host.refresh();
  host.flushSync();
}

/** The ids among `ids` that exist in storage, trashed ones included. */
async function existingIds(engine: StorageEngine, ids: readonly string[]): Promise<Set<string>> {
  const found = new Set<string>();
  for (const part of chunks(ids, LOOKUP_BATCH)) for (const clip of await engine.storage.getClips(part)) found.add(clip.id);
  return found;
}

async function liveHashes(engine: StorageEngine, hashes: readonly string[]): Promise<Set<string>> {
  const found = new Set<string>();
  for (const part of chunks([...new Set(hashes)], LOOKUP_BATCH)) {
    for (const clip of await engine.storage.findByHashes(part)) if (clip.deletedAt === undefined) found.add(clip.hash);
  }
  return found;
}

/** The envelope's text under the archive's key; a clip that does not open means a damaged archive. */
function openUnder(opened: OpenedArchive, envelope: Envelope): string {
  try {
    return openText(opened.group, envelope);
  } catch {
    throw new Error(DAMAGED);
  }
}

/** The envelope opened with the archive's key and sealed again under the current one. */
function resealUnder(engine: StorageEngine, opened: OpenedArchive, envelope: Envelope): Envelope {
  const sealed = sealText(engine.group, openUnder(opened, envelope));
  return { iv: sealed.iv, ciphertext: sealed.ciphertext, keyId: sealed.keyId };
}

/** Restores the archive's collections, pictures, clips and library settings into the library. */
export async function restoreArchive(
  context: RestoreContext,
  invoke: InvokeCommand,
  archive: ArchiveFile,
  opened: OpenedArchive,
  mode: RestoreMode,
  signal?: AbortSignal,
): Promise<RestoreResult> {
  const { host, engine } = context;
  const { manifest } = opened;
  const clips = manifest.clips as readonly ClipRecord[];
  let skipped = manifest.skippedSensitive;
  let skippedPictures = manifest.skippedPictures;
  let outsideRetention = 0;
  const settings = host.settings();
  const now = Date.parse(host.now());
  const ids = clips.map((clip) => clip.id);
  const purged = new Set(await engine.storage.purgedAmong(ids));
  const merging = mode === 'merge';
  const present = merging ? await existingIds(engine, ids) : new Set<string>();
  const hashesHere = merging ? await liveHashes(engine, clips.map((clip) => clip.hash)) : new Set<string>();

  const seen = new Set<string>();
  const selected: ClipRecord[] = [];
  for (const clip of clips) {
    throwIfAborted(signal);
    if (clip.blob !== undefined && !opened.blobs.has(clip.blob.id)) skippedPictures += 1;
    else if (purged.has(clip.id) || seen.has(clip.hash) || (merging && (present.has(clip.id) || hashesHere.has(clip.hash)))) skipped += 1;
    else if (isOutsideRetention(clip, settings.retentionDays, now)) outsideRetention += 1;
    else {
      selected.push(clip);
      seen.add(clip.hash);
    }
  }

  // Every selected clip opens before anything is written; an archive under a retired key is sealed
  // again under the current one, its rich text as well.
  const foreignKey = opened.group.id !== engine.group.id;
  const records = selected.map((clip) => {
    if (!foreignKey) {
      openUnder(opened, clip.content);
      return clip;
    }
    const content = resealUnder(engine, opened, clip.content);
    return clip.html === undefined ? { ...clip, content } : { ...clip, content, html: resealUnder(engine, opened, clip.html) };
  });

  throwIfAborted(signal);
  if (!merging) await clearForReplace(context);
  throwIfAborted(signal);

  let collections = 0;
  for (const collection of manifest.collections as readonly CollectionRecord[]) {
    if (merging) {
      if ((await engine.storage.getCollection(collection.id)) !== null) continue;
      await host.writeCollection(collection);
    } else {
      const { deletedAt: _deleted, ...live } = collection;
      await host.writeCollection({ ...live, updatedAt: host.now(), clock: engine.clock.tick() });
    }
    collections += 1;
  }

  const pictures = new Map<string, LocatedBlob>();
  for (const clip of records) {
    const located = clip.blob === undefined ? undefined : opened.blobs.get(clip.blob.id);
    if (located !== undefined) pictures.set(located.id, located);
  }
  if (pictures.size > 0) await restoreArchiveBlobs(invoke, archive.name, [...pictures.values()]);

  for (const [index, batch] of chunks(records, RESTORE_BATCH).entries()) {
    if (index > 0) throwIfAborted(signal);
    const written = merging ? batch : batch.map((clip) => restamp(clip, engine));
    await engine.storage.commitClipMutations(
      written,
      written.filter(syncs).map((clip) => ({ kind: 'clip', clip })),
    );
  }

  await host.refresh();
  const merged = mergeLibrarySettings(host.settings(), manifest.librarySettings);
  await host.commitSettings(merging ? merged : { ...merged, savedSearches: [...manifest.librarySettings.savedSearches] });
  host.emitSettings();
  host.flushSync();
  return { imported: selected.length, skipped, collections, skippedPictures, outsideRetention };
}
