// The sync role's contract: the outbox, purge records and the version bookkeeping of sync.

import { beforeEach, describe, expect, it } from 'vitest';
import type { ClipRecord } from '../../../src/records/types.ts';
import type { Storage } from '../../../src/storage/types.ts';
import type { SyncRecordRef } from '../../../src/storage/sync-statements.ts';
import { clipRecord, collectionRecord, day, fakeCodec, KEY, plainClip, stamp } from '../fixtures.ts';
import { clipBody, freshStorage } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeSyncContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, sync: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
    });

    const open = (record: ClipRecord | null): string | undefined =>
      record === null ? undefined : fakeCodec.openText(KEY, record.content);

    async function seedLibrary(): Promise<void> {
      await storage.upsertCollection(collectionRecord({ id: 'col-b', updatedAt: day(2) }));
      await storage.upsertCollection(collectionRecord({ id: 'col-a', updatedAt: day(1) }));
      await storage.upsertClips([
        clipRecord({ id: 'clip-3', createdAt: day(3) }),
        clipRecord({ id: 'clip-1', createdAt: day(1) }),
        clipRecord({ id: 'clip-2', createdAt: day(1) }),
      ]);
    }

    it('numbers every record when an origin is set up: collections first, then clips by creation', async () => {
      await seedLibrary();
      await storage.ensureSyncOrigin('O');
      const versions = await storage.listSyncVersions('O', 0, 100, 100);
      expect(versions.map((v) => [v.kind, v.id, v.seq])).toEqual([
        ['collection', 'col-a', 1],
        ['collection', 'col-b', 2],
        ['clip', 'clip-1', 3],
        ['clip', 'clip-2', 4],
        ['clip', 'clip-3', 5],
      ]);
      expect(await storage.syncVector()).toEqual({ O: 5 });
      expect(await storage.syncSeededThrough()).toBe(5);
      expect(await storage.pendingClipIds()).toEqual([]);
      // Asking again changes nothing.
      await storage.ensureSyncOrigin('O');
      expect(await storage.syncVector()).toEqual({ O: 5 });
    });

    it('sets up an empty library with no vector entry', async () => {
      await storage.ensureSyncOrigin('O');
      expect(await storage.syncVector()).toEqual({});
      expect(await storage.syncSeededThrough()).toBe(0);
    });

    it('stamps each clip or collection change with the next own number', async () => {
      await seedLibrary();
      await storage.ensureSyncOrigin('O');
      const fresh = clipRecord({ id: 'clip-new', createdAt: day(9) });
      await storage.commitCapture(fresh, [clipBody(fresh)]);
      const edited = clipRecord({ id: 'clip-1', text: 'edited', createdAt: day(1) });
      await storage.commitClipMutations([edited], [clipBody(edited)]);
      const collection = collectionRecord({ id: 'col-a', name: 'Renamed' });
      await storage.commitCollectionMutation(collection, [{ kind: 'collection', collection }]);
      await storage.enqueueOutbox({ kind: 'purge', id: 'x' });
      const versions = await storage.listSyncVersions('O', 5, 100, 100);
      expect(versions.map((v) => [v.kind, v.id, v.seq])).toEqual([
        ['clip', 'clip-new', 6],
        ['clip', 'clip-1', 7],
        ['collection', 'col-a', 8],
      ]);
      expect(await storage.syncVector()).toEqual({ O: 8 });
      expect(await storage.pendingClipIds()).toEqual(['clip-new', 'clip-1']);
      expect(open(await storage.getClip('clip-1'))).toBe('edited');
    });

    it('switches to a known origin from its vector entry', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions: [], vector: { P: 40 } });
      await storage.ensureSyncOrigin('P');
      expect(await storage.syncSeededThrough()).toBe(0);
      const fresh = clipRecord({ id: 'c' });
      await storage.commitCapture(fresh, [clipBody(fresh)]);
      expect((await storage.getSyncVersions([{ kind: 'clip', id: 'c' }]))[0]).toEqual({
        kind: 'clip',
        id: 'c',
        origin: 'P',
        seq: 41,
      });
    });

    it('records deliveries and answers each peer backlog', async () => {
      await storage.ensureSyncOrigin('O');
      for (const id of ['a', 'b', 'c']) {
        const record = clipRecord({ id });
        await storage.commitCapture(record, [clipBody(record)]);
      }
      await storage.markSyncDelivered('O', 2, 'peer1');
      await storage.markSyncDelivered('O', 1, 'peer1');
      await storage.markSyncDelivered('X', 3, 'peer2');
      expect(await storage.syncPeerBacklog()).toEqual({ peer1: 1 });
      expect(await storage.pendingClipIds()).toEqual(['c']);
    });

    it('records purges with the next own numbers', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions: [], vector: { O: 10 } });
      await storage.recordPurged(['X', 'Y', 'X']);
      const versions = await storage.getSyncVersions([
        { kind: 'purge', id: 'X' },
        { kind: 'purge', id: 'Y' },
      ]);
      expect(versions.map((v) => [v.id, v.seq]).sort()).toEqual([
        ['X', 11],
        ['Y', 12],
      ]);
      expect(await storage.syncVector()).toEqual({ O: 12 });
      await storage.recordPurged(['Z'], Date.now(), 'local');
      expect(await storage.isPurged('Z')).toBe(true);
      expect(await storage.getSyncVersions([{ kind: 'purge', id: 'Z' }])).toEqual([]);
    });

    it('commits a received batch: records, purges, versions raised only upwards, the own counter raised', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.upsertClip(clipRecord({ id: 'doomed' }));
      await storage.commitSyncBatch({
        clips: [plainClip({ id: 'in', text: 'received', htmlText: '<p>received</p>' })],
        collections: [collectionRecord({ id: 'col-in' })],
        purges: ['doomed'],
        versions: [
          { kind: 'clip', id: 'in', origin: 'P', seq: 7 },
          { kind: 'clip', id: 'in', origin: 'O', seq: 3 },
          { kind: 'purge', id: 'doomed', origin: 'P', seq: 8 },
        ],
        vector: { P: 8 },
      });
      await storage.commitSyncBatch({
        clips: [],
        collections: [],
        purges: [],
        versions: [{ kind: 'clip', id: 'in', origin: 'P', seq: 5 }],
        vector: { P: 6 },
      });
      const stored = await storage.getClip('in');
      expect(open(stored)).toBe('received');
      expect(fakeCodec.openText(KEY, stored!.html!)).toBe('<p>received</p>');
      expect(await storage.getCollection('col-in')).not.toBeNull();
      expect(await storage.getClip('doomed')).toBeNull();
      expect(await storage.isPurged('doomed')).toBe(true);
      const versions = await storage.getSyncVersions([{ kind: 'clip', id: 'in' }]);
      expect(versions.map((v) => [v.origin, v.seq]).sort()).toEqual([
        ['O', 3],
        ['P', 7],
      ]);
      expect(await storage.syncVector()).toEqual({ P: 8 });
      // Local stamping continues after the highest own number seen.
      const fresh = clipRecord({ id: 'mine' });
      await storage.commitCapture(fresh, [clipBody(fresh)]);
      expect((await storage.getSyncVersions([{ kind: 'clip', id: 'mine' }]))[0]?.seq).toBe(4);
    });

    it('lists versions of a range by number, at most the limit', async () => {
      await storage.ensureSyncOrigin('O');
      const versions = Array.from({ length: 10 }, (_, i) => ({ kind: 'clip' as const, id: `r${i}`, origin: 'P', seq: i + 1 }));
      await storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions, vector: {} });
      const range = await storage.listSyncVersions('P', 2, 8, 3);
      expect(range.map((v) => v.seq)).toEqual([3, 4, 5]);
      const some = await storage.getSyncVersions([
        { kind: 'clip', id: 'r0' },
        { kind: 'collection', id: 'r1' },
      ]);
      expect(some).toEqual([{ kind: 'clip', id: 'r0', origin: 'P', seq: 1 }]);
    });

    it('rewinds the vector to the own origin', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions: [], vector: { O: 2, P: 5, Q: 1 } });
      await storage.rewindSyncVector();
      expect(await storage.syncVector()).toEqual({ O: 2 });
    });

    it('compacts only versions every known peer holds, of purges and records without a live row', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.upsertClip(clipRecord({ id: 'live' }));
      await storage.upsertClip(clipRecord({ id: 'trashed', deletedAt: day(1) }));
      await storage.commitSyncBatch({
        clips: [],
        collections: [],
        purges: [],
        versions: [
          { kind: 'clip', id: 'live', origin: 'P', seq: 1 },
          { kind: 'clip', id: 'trashed', origin: 'P', seq: 2 },
          { kind: 'purge', id: 'gone', origin: 'P', seq: 3 },
          { kind: 'purge', id: 'late', origin: 'P', seq: 9 },
        ],
        vector: {},
      });
      // Without any known peer nothing is covered.
      expect(await storage.compactSyncVersions([], [])).toBe(0);
      // A peer whose last vector was empty holds 0 of every origin.
      await storage.recordPeerVector('lagging', {});
      await storage.recordPeerVector('ahead', { P: 5 });
      expect(await storage.compactSyncVersions(['ahead'], [])).toBe(0);
      // Once the lagging peer is removed, what the other holds can go.
      expect(await storage.compactSyncVersions(['ahead'], ['lagging'])).toBe(2);
      const asked: SyncRecordRef[] = [
        { kind: 'clip', id: 'live' },
        { kind: 'clip', id: 'trashed' },
        { kind: 'purge', id: 'gone' },
        { kind: 'purge', id: 'late' },
      ];
      const left = await storage.getSyncVersions(asked);
      expect(left.map((v) => v.id).sort()).toEqual(['late', 'live']);
    });

    it('keeps holes per peer: listed until tried, answered or expired', async () => {
      await storage.addSyncHoles('P', [4, 5, 6, 5], 1000);
      await storage.addSyncHoles('A', [1], 1000, 'peer');
      await storage.addSyncHoles('P', [9], 10);
      expect(await storage.listSyncHoles('peer', 10, 100)).toEqual([
        { origin: 'P', seq: 4 },
        { origin: 'P', seq: 5 },
        { origin: 'P', seq: 6 },
      ]);
      // The expired hole is gone for everybody; a peer id that begins another's is its own word.
      expect(await storage.listSyncHoles('pee', 10, 0)).toEqual([
        { origin: 'A', seq: 1 },
        { origin: 'P', seq: 4 },
        { origin: 'P', seq: 5 },
        { origin: 'P', seq: 6 },
      ]);
      await storage.answerSyncHoles('P', 3, 5, [5], 'peer');
      expect(await storage.listSyncHoles('peer', 10, 0)).toEqual([{ origin: 'P', seq: 6 }]);
      expect(await storage.listSyncHoles('other', 1, 0)).toEqual([{ origin: 'A', seq: 1 }]);
      expect(await storage.listSyncHoles('other', 10, 0)).toEqual([
        { origin: 'A', seq: 1 },
        { origin: 'P', seq: 5 },
        { origin: 'P', seq: 6 },
      ]);
    });

    it('answers the highest Lamport counter stored', async () => {
      expect(await storage.maxLamportCounter()).toBe(0);
      await storage.upsertClip(clipRecord({ id: 'a', fieldsClock: stamp(4, 'x'), members: { c: { present: false, clock: stamp(9, 'y') } } }));
      await storage.upsertCollection(collectionRecord({ clock: stamp(7, 'z') }));
      expect(await storage.maxLamportCounter()).toBe(9);
      // A rewritten clip's membership clock counts too.
      await storage.upsertClip(clipRecord({ id: 'a', fieldsClock: stamp(5, 'x'), members: { c: { present: true, clock: stamp(12, 'y') } } }));
      expect(await storage.maxLamportCounter()).toBe(12);
    });
  });
}
