// Actions on many selected clips at once: pin, expire, file in or take out of a collection, conceal
// or reveal, keep on this device only, move to the trash. Each edits the clips that would change
// under the stamping rules, commits them in one storage batch, refreshes and announces them, pushes
// sync, and answers a sentence for the undo bar with, where it makes sense, the undo itself.

import { isSyncable } from '../records/syncable.ts';
import { stampEdit, stampMembership } from '../records/stamping.ts';
import type { ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { LibraryChangeOperation } from '../clips/change-events.ts';
import { countPhrase } from '../clips/clip-text.ts';
import { concealChanges, revealChanges } from '../clips/conceal.ts';
import { commitClips, distinctIds, isoNow, readClipText } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';
import type { TrashOperations } from './trash.ts';

export interface BulkResult {
  /** How many clips changed. */
  readonly changed: number;
  /** The sentence of the undo bar. */
  readonly label: string;
  readonly note?: string;
  /** Concealed, but some derived data could not be deleted yet. */
  readonly incomplete?: true;
  /** Undoes the change; absent when there is nothing to undo or no undo. */
  readonly revert?: () => Promise<unknown>;
}

export const REVEAL_REFUSED_NOTE = 'Authentication is required before a clip stops being a secret.';
export const CONCEALED_NOTE = 'Previews, AI data and edit history for those clips were removed. Revealing them again cannot bring that back.';
export const CONCEAL_INCOMPLETE_NOTE =
  'These clips are concealed, but some of their previews, AI data or edit history could not be deleted yet. Vondo will finish removing them.';

export class BulkActions {
  readonly #host: EditHost;
  readonly #trash: TrashOperations;

  constructor(host: EditHost, trash: TrashOperations) {
    this.#host = host;
    this.#trash = trash;
  }

  /** The distinct clips of the ids, from memory, else storage; missing ones dropped. */
  async #load(engine: StorageEngine, ids: readonly string[]): Promise<ClipRecord[]> {
    const wanted = distinctIds(ids);
    const found = new Map<string, ClipRecord>();
    for (const id of wanted) {
      const loaded = this.#host.library.clip(id);
      if (loaded !== undefined) found.set(id, loaded);
    }
    const missing = wanted.filter((id) => !found.has(id));
    for (const clip of missing.length === 0 ? [] : await engine.storage.getClips(missing)) found.set(clip.id, clip);
    return wanted.flatMap((id) => found.get(id) ?? []);
  }

  async #commit(engine: StorageEngine, changed: readonly ClipRecord[], operation: LibraryChangeOperation): Promise<void> {
    if (changed.length === 0) return;
    await commitClips(engine, changed);
    await this.#host.publishClipChanges(
      changed.map((clip) => clip.id),
      operation,
    );
    this.#host.pushSync();
  }

  #edit(engine: StorageEngine, clip: ClipRecord, changes: Parameters<typeof stampEdit>[1]): ClipRecord {
    return stampEdit(clip, changes, engine.clock.tick(), isoNow(this.#host));
  }

  async bulkSetPinned(ids: readonly string[], pinned: boolean): Promise<BulkResult> {
    const engine = await this.#host.engine();
    const changed = (await this.#load(engine, ids)).filter((clip) => clip.pinned !== pinned).map((clip) => this.#edit(engine, clip, { pinned }));
    await this.#commit(engine, changed, 'upsert');
    const changedIds = changed.map((clip) => clip.id);
    return {
      changed: changed.length,
      label: `${pinned ? 'Pinned' : 'Unpinned'} ${countPhrase(changed.length)}`,
      ...(changed.length > 0 ? { revert: () => this.bulkSetPinned(changedIds, !pinned) } : {}),
    };
  }

  /** Sets or removes the expiry; undo gives each clip back its own earlier expiry. */
  async bulkSetExpiry(ids: readonly string[], expiresAt: string | undefined | null): Promise<BulkResult> {
    const at = expiresAt ?? undefined;
    const engine = await this.#host.engine();
    const before = (await this.#load(engine, ids)).filter((clip) => clip.expiresAt !== at);
    const earlier = new Map(before.map((clip) => [clip.id, clip.expiresAt]));
    const changed = before.map((clip) => this.#edit(engine, clip, { expiresAt: at }));
    await this.#commit(engine, changed, 'upsert');
    const phrase = countPhrase(changed.length);
    return {
      changed: changed.length,
      label: at === undefined ? `Expiry removed from ${phrase}` : `${phrase} set to expire`,
      ...(changed.length > 0 ? { revert: () => this.#restoreExpiries(earlier) } : {}),
    };
  }

  async #restoreExpiries(earlier: ReadonlyMap<string, string | undefined>): Promise<void> {
    const engine = await this.#host.engine();
    const clips = await this.#load(engine, [...earlier.keys()]);
    const changed = clips
      .filter((clip) => clip.expiresAt !== earlier.get(clip.id))
      .map((clip) => this.#edit(engine, clip, { expiresAt: earlier.get(clip.id) }));
    await this.#commit(engine, changed, 'upsert');
  }

  /**
   * Files clips in a collection or takes them out (membership only). Added to a local-only
   * collection, clips become local-only, and stay so after an undo; the note says so.
   */
  async bulkSetCollection(ids: readonly string[], collectionId: string, present: boolean): Promise<BulkResult> {
    const engine = await this.#host.engine();
    const collection = await engine.storage.getCollection(collectionId);
    const makesLocal = present && collection?.localOnly === true;
    const now = isoNow(this.#host);
    let madeLocal = 0;
    const changed = (await this.#load(engine, ids))
      .filter((clip) => (clip.members[collectionId]?.present === true) !== present)
      .map((clip) => {
        const member = stampMembership(clip, collectionId, present, engine.clock.tick(), now);
        if (!makesLocal || member.meta.localOnly === true) return member;
        madeLocal += 1;
        return this.#edit(engine, member, { meta: { ...member.meta, localOnly: true } });
      });
    await this.#commit(engine, changed, 'membership');
    const name = collection?.name ?? 'collection';
    const phrase = countPhrase(changed.length);
    const changedIds = changed.map((clip) => clip.id);
    return {
      changed: changed.length,
      label: present ? `Added ${phrase} to ${name}` : `Removed ${phrase} from ${name}`,
      ...(madeLocal > 0
        ? { note: `${countPhrase(madeLocal)} stayed marked "this device only". Undo does not put private content back into sync.` }
        : {}),
      ...(changed.length > 0 ? { revert: () => this.bulkSetCollection(changedIds, collectionId, !present) } : {}),
    };
  }

  /**
   * Conceals or reveals. A reveal needs the reveal check first; refused, nothing changes. Concealing
   * deletes the clips' AI data and conflict backups (the storage batch removes their full-text and
   * vector rows); when that deletion fails, derived rows of concealed clips are swept instead and
   * the result is marked incomplete.
   */
  async bulkSetSensitive(ids: readonly string[], sensitive: boolean): Promise<BulkResult> {
    const engine = await this.#host.engine();
    const clips = await this.#load(engine, ids);
    const changing = clips.filter((clip) => clip.sensitive !== sensitive);
    if (!sensitive && changing.length > 0 && !(await this.#host.authorizeReveal())) {
      return { changed: 0, label: `${countPhrase(changing.length)} stayed concealed`, note: REVEAL_REFUSED_NOTE };
    }
    const changed: ClipRecord[] = [];
    for (const clip of changing) {
      const changes = sensitive ? concealChanges(clip) : revealChanges(clip, (await readClipText(engine, this.#host.codec, clip)) ?? '');
      changed.push(this.#edit(engine, clip, changes));
    }
    const phrase = countPhrase(changed.length);
    if (!sensitive) {
      await this.#commit(engine, changed, 'upsert');
      return { changed: changed.length, label: `Revealed ${phrase}` };
    }

    await commitClips(engine, changed);
    let incomplete = false;
    try {
      for (const clip of clips) {
        await engine.storage.deleteClipAiEnrichment(clip.id);
        await engine.storage.deleteClipRevisions(clip.id);
      }
    } catch (error) {
      incomplete = true;
      this.#host.log('warn', 'library.conceal.derived_failed', { error: String(error) });
      await engine.storage.garbageCollectDerived().catch(() => undefined);
    }
    await this.#host.publishClipChanges(clips.map((clip) => clip.id));
    this.#host.pushSync();
    const note = incomplete ? CONCEAL_INCOMPLETE_NOTE : changed.length > 0 ? CONCEALED_NOTE : undefined;
    return {
      changed: changed.length,
      label: `Concealed ${phrase}`,
      ...(note === undefined ? {} : { note }),
      ...(incomplete ? { incomplete: true as const } : {}),
    };
  }

  /** Keeps clips on this device only (no outbox entries); notes those that had likely synced already. */
  async bulkSetLocalOnly(ids: readonly string[]): Promise<BulkResult> {
    const engine = await this.#host.engine();
    const changing = (await this.#load(engine, ids)).filter((clip) => clip.meta.localOnly !== true);
    const synced = changing.filter((clip) => this.hasLikelySynced(clip.id)).length;
    const changed = changing.map((clip) => this.#edit(engine, clip, { meta: { ...clip.meta, localOnly: true } }));
    await this.#commit(engine, changed, 'upsert');
    return {
      changed: changed.length,
      label: `${countPhrase(changed.length)} kept on this device only`,
      ...(synced > 0
        ? { note: `${countPhrase(synced)} had already synced. This stops future changes leaving; it does not recall what already did.` }
        : {}),
    };
  }

  /** Moves clips to the trash; undo restores them. */
  async bulkRemove(ids: readonly string[]): Promise<BulkResult> {
    const moved = await this.#trash.remove(ids);
    return {
      changed: moved.length,
      label: moved.length === 1 ? 'Clip moved to Trash' : `${moved.length.toLocaleString()} clips moved to Trash`,
      ...(moved.length > 0 ? { revert: () => this.#trash.restore(moved) } : {}),
    };
  }

  /**
   * Whether a clip has probably reached another device: loaded, syncable, its newest version
   * delivered, and another device paired.
   */
  hasLikelySynced(id: string): boolean {
    const clip = this.#host.library.clip(id);
    if (clip === undefined || !isSyncable(clip) || this.#host.library.isPending(id)) return false;
    return this.#host.devices().some((device) => !device.isCurrent && device.paired);
  }
}
