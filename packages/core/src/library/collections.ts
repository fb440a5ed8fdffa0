// Collections: creating, renaming, restyling, deleting (the member clips lose their membership),
// keeping one on this device only (its clips become local-only) and duplicating one. Every write
// of a collection goes with its outbox entry in one batch, then the whole list reloads, the other
// windows hear "reset" and sync is pushed.

import { nextStamp } from '../records/clock.ts';
import { stampEdit, stampMembership } from '../records/stamping.ts';
import { DEFAULT_COLLECTION_COLOR, DEFAULT_COLLECTION_ICON, nextCollectionOrder } from '../records/types.ts';
import type { ClipRecord, CollectionRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import { copyName } from '../clips/clip-text.ts';
import { commitClips, commitCollection, isoNow, walkClips } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';

export const COLLECTION_NAME_REQUIRED = 'A collection needs a name.';

/** Adds clips to a collection or takes them out (the bulk action). */
export type SetCollection = (ids: readonly string[], collectionId: string, present: boolean) => Promise<unknown>;

function requireName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') throw new Error(COLLECTION_NAME_REQUIRED);
  return trimmed;
}

export class CollectionEdits {
  readonly #host: EditHost;
  readonly #setCollection: SetCollection;

  constructor(host: EditHost, setCollection: SetCollection) {
    this.#host = host;
    this.#setCollection = setCollection;
  }

  /** Writes the collection, reloads the list, announces "reset" and pushes sync. */
  async #write(engine: StorageEngine, collection: CollectionRecord): Promise<void> {
    await commitCollection(engine, collection);
    await this.#host.refresh();
    await this.#host.broadcastClips([], 'reset');
    this.#host.pushSync();
  }

  async #live(engine: StorageEngine, id: string): Promise<CollectionRecord | undefined> {
    const collection = await engine.storage.getCollection(id);
    return collection === null || collection.deletedAt !== undefined ? undefined : collection;
  }

  /** The collection stamped with a fresh clock at now. */
  #touched(engine: StorageEngine, collection: CollectionRecord, changes: Partial<CollectionRecord>): CollectionRecord {
    return { ...collection, ...changes, updatedAt: isoNow(this.#host), clock: nextStamp(engine.clock.tick(), collection.clock) };
  }

  async createCollection(name: string, icon: string = DEFAULT_COLLECTION_ICON, color: string = DEFAULT_COLLECTION_COLOR): Promise<string> {
    const trimmed = requireName(name);
    const engine = await this.#host.engine();
    const collection: CollectionRecord = {
      id: this.#host.newId(),
      name: trimmed,
      icon,
      color,
      order: nextCollectionOrder(await engine.storage.listCollections()),
      updatedAt: isoNow(this.#host),
      clock: engine.clock.tick(),
    };
    await this.#write(engine, collection);
    return collection.id;
  }

  async renameCollection(id: string, name: string): Promise<void> {
    const trimmed = requireName(name);
    const engine = await this.#host.engine();
    const collection = await this.#live(engine, id);
    if (collection === undefined) return;
    await this.#write(engine, this.#touched(engine, collection, { name: trimmed }));
  }

  async updateCollectionAppearance(id: string, icon: string, color: string): Promise<void> {
    const engine = await this.#host.engine();
    const collection = await this.#live(engine, id);
    if (collection === undefined || (collection.icon === icon && collection.color === color)) return;
    await this.#write(engine, this.#touched(engine, collection, { icon, color }));
  }

  /** Every live member loses its membership (one batch), then the collection becomes a tombstone. */
  async deleteCollection(id: string): Promise<void> {
    const engine = await this.#host.engine();
    const collection = await this.#live(engine, id);
    if (collection === undefined) return;
    const now = isoNow(this.#host);
    const members = await engine.storage.listClips({ collectionId: id });
    const released = members.map((clip) =>
      stampEdit(stampMembership(clip, id, false, engine.clock.tick(), now), {}, engine.clock.tick(), now),
    );
    await commitClips(engine, released);
    await this.#write(engine, this.#touched(engine, collection, { deletedAt: now }));
  }

  /**
   * Keeps a collection on this device only. Turning it on first makes every live member clip
   * local-only (no outbox entries: they no longer leave the device); turning it off changes no clip.
   */
  async setCollectionLocalOnly(id: string, on: boolean): Promise<void> {
    const engine = await this.#host.engine();
    const collection = await this.#live(engine, id);
    if (collection === undefined || (collection.localOnly === true) === on) return;
    if (on) {
      const now = isoNow(this.#host);
      const members = await engine.storage.listClips({ collectionId: id });
      const kept = members
        .filter((clip) => clip.meta.localOnly !== true)
        .map((clip) => stampEdit(clip, { meta: { ...clip.meta, localOnly: true } }, engine.clock.tick(), now));
      await commitClips(engine, kept, false);
    }
    const { localOnly: _localOnly, ...rest } = collection;
    await this.#write(engine, this.#touched(engine, on ? { ...rest, localOnly: true } : rest, {}));
  }

  /**
   * A copy of a collection under the next free copy name, with the same look, local-only when the
   * source is, holding every clip of the source (expired ones too).
   */
  async duplicateCollection(id: string): Promise<string | undefined> {
    const engine = await this.#host.engine();
    const source = await this.#live(engine, id);
    if (source === undefined) return undefined;
    const names = (await engine.storage.listCollections()).map((collection) => collection.name);
    const copy: CollectionRecord = {
      id: this.#host.newId(),
      name: copyName(source.name, names, this.#host.now()),
      icon: source.icon,
      color: source.color,
      order: nextCollectionOrder(await engine.storage.listCollections()),
      ...(source.localOnly === true ? { localOnly: true as const } : {}),
      updatedAt: isoNow(this.#host),
      clock: engine.clock.tick(),
    };
    await this.#write(engine, copy);
    await walkClips(engine.storage, { collectionId: id, includeExpired: true }, async (page: readonly ClipRecord[]) => {
      await this.#setCollection(
        page.map((clip) => clip.id),
        copy.id,
        true,
      );
    });
    return copy.id;
  }
}
