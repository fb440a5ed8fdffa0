// What the library's edit modules (single-clip and collection edits, bulk actions, trash and
// retention, repairs) use of the repository, and the steps they share: the outbox entries of a
// write, one storage batch per write, and reading a clip's text.

import { openBlobText } from '../blobs/blob-helpers.ts';
import { isSyncable } from '../records/syncable.ts';
import type { ClipRecord, CollectionRecord, DeviceRecord, OutboxEntry } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { EnvelopeCodec, InvokeCommand, StorageLogger } from '../storage/seams.ts';
import type { ClipFilter, Storage, StoredSettings } from '../storage/types.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import type { LoadedLibrary } from './loaded-library.ts';

export interface EditHost {
  /** Inside the desktop shell (the one-time repairs run only there). */
  readonly desktop: boolean;
  readonly codec: EnvelopeCodec;
  /** The window's in-memory view of the library. */
  readonly library: LoadedLibrary;
  engine(): Promise<StorageEngine>;
  /** Milliseconds since the epoch. */
  now(): number;
  /** A new version-7 UUID. */
  newId(): string;
  settings(): SettingsDocument;
  /** Writes settings keys without announcing them (the repair markers). */
  saveSettingsQuietly(changes: StoredSettings): Promise<void>;
  /** This device's name, for `meta.sourceDevice`. */
  deviceName(): string;
  devices(): readonly DeviceRecord[];
  /** Refreshes the ids in this window, then tells the other windows. */
  publishClipChanges(ids: readonly string[], operation?: LibraryChangeOperation): Promise<void>;
  broadcastClips(ids: readonly string[], operation: LibraryChangeOperation): Promise<void>;
  /** Reloads the window's list. */
  refresh(): Promise<void>;
  /** Sends pending changes soon; not awaited. */
  pushSync(): void;
  /** The reveal check; false when refused or failing. */
  authorizeReveal(): Promise<boolean>;
  /** Embeds clips that have no vector yet, when allowed. */
  backfillEmbeddings(): Promise<void>;
  /** The shell's command function (desktop only). */
  readonly invoke?: InvokeCommand | undefined;
  readonly log: StorageLogger;
}

export function isoNow(host: Pick<EditHost, 'now'>): string {
  return new Date(host.now()).toISOString();
}

/** One outbox entry per clip that may leave this device. */
export function clipOutbox(clips: readonly ClipRecord[]): OutboxEntry[] {
  return clips.filter(isSyncable).map((clip) => ({ kind: 'clip', clip }));
}

/** Writes the clips and the outbox entries of the syncable ones in one storage batch. */
export async function commitClips(engine: StorageEngine, clips: readonly ClipRecord[], withOutbox = true): Promise<void> {
  if (clips.length === 0) return;
  await engine.storage.commitClipMutations(clips, withOutbox ? clipOutbox(clips) : []);
}

/** Writes a collection with its outbox entry in one batch. */
export async function commitCollection(engine: StorageEngine, collection: CollectionRecord): Promise<void> {
  await engine.storage.commitCollectionMutation(collection, [{ kind: 'collection', collection }]);
}

/** The content opened under the current key; undefined when it does not open. */
export function openContent(engine: StorageEngine, codec: EnvelopeCodec, clip: Pick<ClipRecord, 'content'>): string | undefined {
  try {
    return codec.openText(engine.group, clip.content);
  } catch {
    return undefined;
  }
}

/**
 * A clip's text: its blob's text when its content lives in a blob (a picture's blob holds the
 * picture, so a picture's text is its content), else its content. Undefined when it cannot be read.
 */
export async function readClipText(engine: StorageEngine, codec: EnvelopeCodec, clip: ClipRecord): Promise<string | undefined> {
  if (clip.blob !== undefined && clip.type !== 'image') {
    return (await openBlobText(engine.blobStore, engine.groups, clip.blob)) ?? undefined;
  }
  return openContent(engine, codec, clip);
}

/** The distinct non-empty ids, in their first order. */
export function distinctIds(ids: readonly string[]): string[] {
  return [...new Set(ids.filter((id) => typeof id === 'string' && id !== ''))];
}

/** Clips read a page at a time when the whole library is walked. */
export const PAGE_SIZE = 200;

/**
 * Walks the clips of a filter in id order, a page of 200 at a time: each page starts after the
 * last id of the one before, and an empty page ends the walk.
 */
export async function walkClips(
  storage: Pick<Storage, 'listClips'>,
  filter: Omit<ClipFilter, 'afterId' | 'limit' | 'offset'>,
  visit: (page: readonly ClipRecord[]) => Promise<void>,
): Promise<void> {
  let afterId = '';
  for (;;) {
    const page = await storage.listClips({ ...filter, afterId, limit: PAGE_SIZE });
    if (page.length === 0) return;
    afterId = page[page.length - 1]!.id;
    await visit(page);
  }
}
