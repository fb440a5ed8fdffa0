// The collection role of `MemoryStorage`.

import type { CollectionRecord } from '../../records/types.ts';
import type { CollectionStore, OutboxBody } from '../types.ts';
import type { MemoryTables } from './tables.ts';

export class MemoryCollectionStore implements CollectionStore {
  readonly #t: MemoryTables;

  constructor(tables: MemoryTables) {
    this.#t = tables;
  }

  async upsertCollection(collection: CollectionRecord): Promise<void> {
    this.#t.collections.set(collection.id, collection);
  }

  async commitCollectionMutation(collection: CollectionRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    this.#t.collections.set(collection.id, collection);
    for (const body of outboxBodies) this.#t.append(body);
  }

  async getCollection(id: string): Promise<CollectionRecord | null> {
    return this.#t.collections.get(id) ?? null;
  }

  async listCollections(): Promise<CollectionRecord[]> {
    return [...this.#t.collections.values()]
      .filter((collection) => collection.deletedAt === undefined)
      .sort((a, b) => a.order - b.order);
  }
}
