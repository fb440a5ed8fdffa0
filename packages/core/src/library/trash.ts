// Clips leave the library in three steps: the trash (a synced field edit that can be undone),
// purging (the row goes and the id is recorded, so other devices drop it too), and retention (old
// and expired clips removed on each device by itself, with no purge record). Also the storage
// figures the settings screens show and the clean-up they offer.

import { collectUnreferencedBlobs } from '../blobs/library-blobs.ts';
import { stampRestore, stampTrash } from '../records/stamping.ts';
import type { ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { DerivedCleanup, StorageUsage } from '../storage/types.ts';
import { commitClips, distinctIds, isoNow, openContent, walkClips } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';
import { utf8Length } from '../blobs/blob-helpers.ts';

const HOUR_MS = 60 * 60 * 1000;
const DAY_MS = 24 * HOUR_MS;
/** A trashed clip is purged 720 hours (30 days) after it was trashed. */
export const TRASH_WINDOW_MS = 720 * HOUR_MS;

export interface CleanupResult extends DerivedCleanup {
  /** Blob files deleted because nothing refers to them. */
  readonly blobs: number;
}

export class TrashOperations {
  readonly #host: EditHost;

  constructor(host: EditHost) {
    this.#host = host;
  }

  /**
   * Moves clips to the trash in one storage batch (outbox entries for the syncable ones), takes them
   * out of this window's list into its trash, pushes sync and announces "delete". Each id is taken
   * from the given clips, else the loaded ones, else storage; missing and already trashed ones are
   * skipped. Answers the ids moved.
   */
  async remove(ids: readonly string[], given: readonly ClipRecord[] = []): Promise<string[]> {
    const wanted = distinctIds(ids);
    if (wanted.length === 0) return [];
    const engine = await this.#host.engine();
    const byId = new Map(given.map((clip) => [clip.id, clip]));
    const unknown = wanted.filter((id) => !byId.has(id) && this.#host.library.clip(id) === undefined);
    for (const clip of unknown.length === 0 ? [] : await engine.storage.getClips(unknown)) byId.set(clip.id, clip);
    const now = isoNow(this.#host);
    const trashed = wanted.flatMap((id) => {
      const clip = byId.get(id) ?? this.#host.library.clip(id);
      return clip === undefined || clip.deletedAt !== undefined ? [] : [stampTrash(clip, engine.clock.tick(), now)];
    });
    if (trashed.length === 0) return [];
    await commitClips(engine, trashed);
    await this.#host.library.moveToTrash(trashed);
    this.#host.pushSync();
    const moved = trashed.map((clip) => clip.id);
    await this.#host.broadcastClips(moved, 'delete');
    return moved;
  }

  /**
   * Takes trashed clips out of the trash in one batch; they join this window's list (unless they
   * have expired) and leave its trash; sync is pushed, the other windows hear "upsert" and
   * embeddings are backfilled. Answers the ids restored.
   */
  async restore(ids: readonly string[]): Promise<string[]> {
    const wanted = distinctIds(ids);
    if (wanted.length === 0) return [];
    const engine = await this.#host.engine();
    const now = isoNow(this.#host);
    const restored = (await engine.storage.getClips(wanted))
      .filter((clip) => clip.deletedAt !== undefined)
      .map((clip) => stampRestore(clip, engine.clock.tick(), now));
    if (restored.length === 0) return [];
    await commitClips(engine, restored);
    await this.#host.library.restoreFromTrash(restored);
    this.#host.pushSync();
    const back = restored.map((clip) => clip.id);
    await this.#host.broadcastClips(back, 'upsert');
    void this.#host.backfillEmbeddings().catch(() => undefined);
    return back;
  }

  /**
   * Deletes trashed clips for good (a live clip among the ids is left alone). Every given id leaves
   * the trash snapshot; the other windows hear "delete" for the purged ones; unreferenced blob files
   * are deleted in the background.
   */
  async purge(ids: readonly string[]): Promise<void> {
    const wanted = distinctIds(ids);
    if (wanted.length === 0) return;
    const engine = await this.#host.engine();
    const trashed = (await engine.storage.getClips(wanted)).filter((clip) => clip.deletedAt !== undefined).map((clip) => clip.id);
    if (trashed.length > 0) {
      await engine.storage.deleteClips(trashed);
      this.#host.pushSync();
    }
    this.#host.library.dropFromTrash(wanted);
    if (trashed.length > 0) await this.#host.broadcastClips(trashed, 'delete');
    void this.#pruneBlobs(engine);
  }

  /**
   * Empties the trash: every trashed clip, not only the pages this window has read, is deleted for good
   * in one storage batch. The other windows reload; unreferenced blob files are deleted in the
   * background.
   */
  async purgeAll(): Promise<void> {
    const engine = await this.#host.engine();
    const purged = await engine.storage.purgeTrash();
    this.#host.library.clearTrash();
    if (purged > 0) {
      this.#host.pushSync();
      // Which clips went is not listed: the other windows read their lists and trash again.
      await this.#host.broadcastClips([], 'delete');
    }
    void this.#pruneBlobs(engine);
  }

  /** Moves every clip that is not trashed (expired ones too) to the trash, 200 at a time; answers the ids. */
  async clearAll(): Promise<string[]> {
    const engine = await this.#host.engine();
    const moved: string[] = [];
    await walkClips(engine.storage, { includeExpired: true }, async (page) => {
      moved.push(...(await this.remove(page.map((clip) => clip.id), page)));
    });
    return moved;
  }

  /**
   * Purges clips trashed 720 hours ago or earlier and announces them ("delete"); answers how many. A
   * failure is logged "trash.sweep.failed" and counts as none.
   */
  async sweepExpiredTrash(): Promise<number> {
    let ids: string[];
    try {
      const engine = await this.#host.engine();
      ids = await engine.storage.listTrashedBefore(new Date(this.#host.now() - TRASH_WINDOW_MS).toISOString());
      if (ids.length > 0) await engine.storage.deleteClips(ids);
    } catch (error) {
      this.#host.log('warn', 'trash.sweep.failed', { error: String(error) });
      return 0;
    }
    if (ids.length > 0) {
      this.#host.library.dropFromTrash(ids);
      this.#host.pushSync();
      await this.#host.broadcastClips(ids, 'delete');
    }
    return ids.length;
  }

  /**
   * Retention: expired clips (trashed or not) and, with `retentionDays` above 0, live unpinned
   * clips older than that are removed with their derived rows (no purge record: each device applies
   * its own retention), the outbox is trimmed and the other windows reload; then the trash is swept and unreferenced blob
   * files deleted (failures there ignored).
   */
  async pruneHistory(): Promise<void> {
    const engine = await this.#host.engine();
    const days = this.#host.settings().retentionDays;
    const removed = await engine.storage.prune({
      ...(days > 0 ? { maxAgeMs: days * DAY_MS } : {}),
      now: isoNow(this.#host),
    });
    if (removed > 0) {
      await this.#host.library.refreshTrash();
      // Which clips went is not known here: the other windows reload.
      await this.#host.broadcastClips([], 'reset');
    }
    await this.sweepExpiredTrash();
    await this.#pruneBlobs(engine);
  }

  async #pruneBlobs(engine: StorageEngine): Promise<number> {
    try {
      return await collectUnreferencedBlobs(engine.storage, engine.blobStore, { now: () => this.#host.now() });
    } catch {
      return 0;
    }
  }

  /** Live, unpinned clips created more than `days` days ago (0 for days of 0 or less). */
  async clipsOutsideRetention(days: number): Promise<number> {
    if (!(days > 0)) return 0;
    const { storage } = await this.#host.engine();
    const span = days * DAY_MS;
    const now = isoNow(this.#host);
    if (storage.countOutsideRetention !== undefined) return storage.countOutsideRetention(span, now);
    const before = this.#host.now() - span;
    return (await storage.listClipSummaries()).filter((clip) => !clip.pinned && Date.parse(clip.createdAt) < before).length;
  }

  /** Bytes by kind over every clip, trashed and expired ones included. */
  async storageUsage(): Promise<StorageUsage> {
    const engine = await this.#host.engine();
    if (engine.storage.storageUsage !== undefined) return engine.storage.storageUsage();
    const byType: Record<string, { clips: number; bytes: number }> = {};
    let totalBytes = 0;
    await walkClips(engine.storage, { includeDeleted: true, includeExpired: true }, async (page) => {
      for (const clip of page) {
        const bytes = clip.blob?.bytes ?? utf8Length(openContent(engine, this.#host.codec, clip) ?? '');
        const entry = (byType[clip.type] ??= { clips: 0, bytes: 0 });
        entry.clips += 1;
        entry.bytes += bytes;
        totalBytes += bytes;
      }
    });
    return { totalBytes, byType };
  }

  /**
   * Prunes, removes derived rows of missing or concealed clips, deletes unreferenced blob files and
   * reloads the list.
   */
  async cleanupStorage(): Promise<CleanupResult> {
    await this.pruneHistory();
    const engine = await this.#host.engine();
    let derived: DerivedCleanup = { enrichment: 0, search: 0, embeddings: 0 };
    try {
      derived = await engine.storage.garbageCollectDerived();
    } catch (error) {
      this.#host.log('warn', 'library.derived.failed', { error: String(error) });
    }
    const blobs = await this.#pruneBlobs(engine);
    await this.#host.refresh();
    return { blobs, ...derived };
  }
}
