// The collection role's contract.

import { beforeEach, describe, expect, it } from 'vitest';
import type { Storage } from '../../../src/storage/types.ts';
import { collectionRecord, day } from '../fixtures.ts';
import { freshStorage } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeCollectionContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, collections: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
    });

    it('lists live collections by order', async () => {
      await storage.upsertCollection(collectionRecord({ id: 'b', order: 2, description: 'two' }));
      await storage.upsertCollection(collectionRecord({ id: 'a', order: 1, localOnly: true }));
      await storage.upsertCollection(collectionRecord({ id: 'gone', order: 0, deletedAt: day(1) }));
      expect((await storage.listCollections()).map((c) => c.id)).toEqual(['a', 'b']);
      expect(await storage.getCollection('b')).toEqual(collectionRecord({ id: 'b', order: 2, description: 'two' }));
      expect(await storage.getCollection('a')).toEqual(collectionRecord({ id: 'a', order: 1, localOnly: true }));
      expect((await storage.getCollection('gone'))?.deletedAt).toBe(day(1));
    });
  });
}
