// The behaviours every storage shares, run against each implementation. The factory must answer a
// storage over an empty library each time it is called (for the SQL storage: a fresh database behind
// the shell's database commands), whose current group key is `KEY` of the fixtures.

import { beforeEach, describe, expect, it } from 'vitest';
import type { ClipRecord } from '../../src/records/types.ts';
import type { Storage } from '../../src/storage/types.ts';
import type { SyncRecordRef } from '../../src/sync/statements.ts';
import { clipRecord, collectionRecord, day, deviceRecord, fakeCodec, KEY, plainClip, seal, stamp } from './fixtures.ts';

export interface ContractSubject {
  readonly storage: Storage;
}

const PAST = '2020-01-01T00:00:00.000Z';
const FUTURE = '2999-01-01T00:00:00.000Z';

const clipBody = (clip: ClipRecord) => ({ kind: 'clip', clip }) as const;

export function describeStorageContract(name: string, factory: () => Promise<ContractSubject>): void {
  describe(`storage contract: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      ({ storage } = await factory());
      storage.setActiveGroupKey(KEY);
      await storage.init();
    });

    const open = (record: ClipRecord | null): string | undefined =>
      record === null ? undefined : fakeCodec.openText(KEY, record.content);

    describe('clips', () => {
      it('stores a clip and reads it back with its content, html and fields', async () => {
        const record = clipRecord({
          id: 'a',
          text: 'first',
          html: seal('<b>first</b>'),
          meta: { sourceApp: 'Editor', lastCopiedAt: day(1) },
          pinned: true,
          expiresAt: FUTURE,
          members: { c1: { present: true, clock: stamp(2, 'devA') } },
          collectionIds: ['c1'],
          blob: { id: 'f'.repeat(64), keyId: KEY.id, iv: 'iv', bytes: 10, mime: 'text/plain' },
        });
        await storage.upsertClip(record);
        const read = await storage.getClip('a');
        expect(open(read)).toBe('first');
        expect(fakeCodec.openText(KEY, read!.html!)).toBe('<b>first</b>');
        const { content: _c, html: _h, ...fields } = read!;
        const { content: _c2, html: _h2, ...expected } = record;
        expect(fields).toEqual(expected);
        expect(await storage.getClip('missing')).toBeNull();
      });

      it('upserts many clips and replaces a stored one', async () => {
        const records = Array.from({ length: 60 }, (_, i) =>
          clipRecord({ id: `c${String(i).padStart(3, '0')}`, text: `t${i}`, createdAt: day(i), updatedAt: day(i) }),
        );
        await storage.upsertClips(records);
        await storage.upsertClips([clipRecord({ id: 'c000', text: 'changed', createdAt: day(0), updatedAt: day(0) })]);
        expect((await storage.listClipSummaries()).length).toBe(60);
        expect(open(await storage.getClip('c000'))).toBe('changed');
      });

      it('answers plaintext records in the order asked, skipping missing ids', async () => {
        await storage.upsertClips([
          clipRecord({ id: 'a', text: 'alpha', html: seal('<i>alpha</i>') }),
          clipRecord({ id: 'b', text: 'beta' }),
        ]);
        const records = await storage.getClipRecords(['b', 'missing', 'a']);
        expect(records.map((record) => [record.id, record.text, record.htmlText])).toEqual([
          ['b', 'beta', undefined],
          ['a', 'alpha', '<i>alpha</i>'],
        ]);
        expect(records[0]).not.toHaveProperty('content');
        expect((await storage.getClips(['a', 'missing'])).map((record) => record.id)).toEqual(['a']);
      });

      it('lists live clips pinned first, newest first, and filters', async () => {
        await storage.upsertClips([
          clipRecord({ id: 'old', createdAt: day(1), updatedAt: day(1), type: 'link' }),
          clipRecord({ id: 'new', createdAt: day(3), updatedAt: day(3) }),
          clipRecord({ id: 'pin', createdAt: day(2), updatedAt: day(2), pinned: true, collectionIds: ['c1'], members: { c1: { present: true, clock: stamp(1, 'devA') } } }),
          clipRecord({ id: 'trash', createdAt: day(4), updatedAt: day(4), deletedAt: day(5) }),
          clipRecord({ id: 'gone', createdAt: day(5), updatedAt: day(5), expiresAt: PAST }),
        ]);
        const ids = async (filter?: Parameters<Storage['listClips']>[0]) =>
          (await storage.listClips(filter)).map((clip) => clip.id);
        expect(await ids()).toEqual(['pin', 'new', 'old']);
        expect(await ids({ includeDeleted: true })).toEqual(['pin', 'trash', 'new', 'old']);
        expect(await ids({ deletedOnly: true })).toEqual(['trash']);
        expect(await ids({ includeExpired: true })).toEqual(['pin', 'gone', 'new', 'old']);
        expect(await ids({ types: ['link'] })).toEqual(['old']);
        expect(await ids({ types: [] })).toEqual(['pin', 'new', 'old']);
        expect(await ids({ pinned: true })).toEqual(['pin']);
        expect(await ids({ collectionId: 'c1' })).toEqual(['pin']);
        expect(await ids({ after: day(2), before: day(3) })).toEqual(['pin']);
        expect(await ids({ limit: 1, offset: 1 })).toEqual(['new']);
        expect(await ids({ offset: 2 })).toEqual(['old']);
        expect(await ids({ afterId: 'new', limit: 5, includeDeleted: true })).toEqual(['old', 'pin', 'trash']);
        const summaries = await storage.listClipSummaries({ pinned: true });
        expect(summaries.map((clip) => clip.id)).toEqual(['pin']);
        expect(summaries[0]).not.toHaveProperty('content');
      });

      it('finds clips by hash, never a trashed or expired one', async () => {
        await storage.upsertClips([
          clipRecord({ id: 'live', hash: 'sha256:live' }),
          clipRecord({ id: 'trashed', hash: 'sha256:trashed', deletedAt: day(1) }),
          clipRecord({ id: 'expired', hash: 'sha256:expired', expiresAt: PAST }),
        ]);
        expect((await storage.findByHash('sha256:live'))?.id).toBe('live');
        expect(await storage.findByHash('sha256:trashed')).toBeNull();
        expect(await storage.findByHash('sha256:expired')).toBeNull();
        const found = await storage.findByHashes(['sha256:live', 'sha256:trashed', 'sha256:expired', 'sha256:live']);
        expect(found.map((clip) => clip.id)).toEqual(['live']);
      });

      it('lists trash at or before a time', async () => {
        await storage.upsertClips([
          clipRecord({ id: 'early', deletedAt: day(1) }),
          clipRecord({ id: 'edge', deletedAt: day(2) }),
          clipRecord({ id: 'late', deletedAt: day(3) }),
          clipRecord({ id: 'live' }),
        ]);
        expect((await storage.listTrashedBefore(day(2))).sort()).toEqual(['early', 'edge']);
      });

      it('deletes clips for good with their revisions and records the purges', async () => {
        await storage.upsertClips([clipRecord({ id: 'a' }), clipRecord({ id: 'b' })]);
        await storage.saveClipRevision({
          id: 'r1',
          clipId: 'a',
          title: 't',
          content: seal('old'),
          bytes: 3,
          reason: 'conflict',
          createdAt: day(1),
        });
        await storage.deleteClips(['a']);
        expect(await storage.getClip('a')).toBeNull();
        expect(await storage.listClipRevisions('a')).toEqual([]);
        expect(await storage.isPurged('a')).toBe(true);
        expect(await storage.isPurged('b')).toBe(false);
        expect(await storage.purgedAmong(['b', 'a', 'x'])).toEqual(['a']);
      });

      it('prunes expired clips without an age limit, and old unpinned live clips with one', async () => {
        const now = new Date().toISOString();
        const longAgo = new Date(Date.now() - 10 * 86_400_000).toISOString();
        await storage.upsertClips([
          clipRecord({ id: 'expired', expiresAt: PAST }),
          clipRecord({ id: 'old', createdAt: longAgo }),
          clipRecord({ id: 'old-pinned', createdAt: longAgo, pinned: true }),
          clipRecord({ id: 'old-trashed', createdAt: longAgo, deletedAt: longAgo }),
          clipRecord({ id: 'fresh', createdAt: now }),
        ]);
        expect(await storage.prune()).toBe(1);
        expect(await storage.getClip('expired')).toBeNull();
        expect(await storage.prune({ maxAgeMs: 86_400_000 })).toBe(1);
        const left = (await storage.listClipSummaries({ includeDeleted: true })).map((clip) => clip.id).sort();
        expect(left).toEqual(['fresh', 'old-pinned', 'old-trashed']);
        expect(await storage.isPurged('old')).toBe(false);
      });
    });

    describe('revisions and thumbnails', () => {
      it('keeps only a contested value, the newest one', async () => {
        const revision = { id: 'r1', clipId: 'a', title: 't', content: seal('one'), bytes: 3, reason: 'conflict', createdAt: day(1) };
        await expect(storage.saveClipRevision({ ...revision, reason: 'edit' })).rejects.toThrow(
          'Only contested snippet safety values may be stored.',
        );
        await storage.saveClipRevision(revision);
        await storage.saveClipRevision({ ...revision, id: 'r2', content: seal('two'), createdAt: day(2) });
        const kept = await storage.listClipRevisions('a');
        expect(kept.map((r) => [r.id, fakeCodec.openText(KEY, r.content)])).toEqual([['r2', 'two']]);
        await storage.deleteClipRevisions('a');
        expect(await storage.listClipRevisions('a')).toEqual([]);
      });

      it('stores thumbnails per clip', async () => {
        const ref = { id: 'e'.repeat(64), keyId: KEY.id, iv: 'iv', bytes: 5 };
        await storage.saveClipThumbnails({ clipId: 'a', list: ref, card: null });
        await storage.saveClipThumbnails({ clipId: 'b', list: null, card: ref });
        expect(await storage.getClipThumbnails('a')).toEqual({ clipId: 'a', list: ref, card: null });
        expect(await storage.getClipThumbnails('z')).toBeNull();
        const many = await storage.getClipThumbnailsMany(['b', 'a', 'z']);
        expect(many.map((entry) => entry.clipId).sort()).toEqual(['a', 'b']);
      });
    });

    describe('collections, devices and documents', () => {
      it('lists live collections by order', async () => {
        await storage.upsertCollection(collectionRecord({ id: 'b', order: 2, description: 'two' }));
        await storage.upsertCollection(collectionRecord({ id: 'a', order: 1, localOnly: true }));
        await storage.upsertCollection(collectionRecord({ id: 'gone', order: 0, deletedAt: day(1) }));
        expect((await storage.listCollections()).map((c) => c.id)).toEqual(['a', 'b']);
        expect(await storage.getCollection('b')).toEqual(collectionRecord({ id: 'b', order: 2, description: 'two' }));
        expect(await storage.getCollection('a')).toEqual(collectionRecord({ id: 'a', order: 1, localOnly: true }));
        expect((await storage.getCollection('gone'))?.deletedAt).toBe(day(1));
      });

      it('stores devices', async () => {
        const device = deviceRecord({ lastConvergedAt: day(2) });
        await storage.upsertDevice(device);
        await storage.upsertDevice(deviceRecord({ id: 'devC', trustState: 'revoked', revokedAt: day(3), paired: false }));
        const devices = await storage.listDevices();
        expect(devices.find((d) => d.id === 'devB')).toEqual(device);
        expect(devices.find((d) => d.id === 'devC')?.trustState).toBe('revoked');
      });

      it('keeps key-value documents with their empty values', async () => {
        expect(await storage.getSettings()).toBeNull();
        expect(await storage.getPasteStack()).toEqual([]);
        expect(await storage.getPasteStackSession()).toBeNull();
        expect(await storage.getPasteStackHistory()).toEqual([]);
        expect(await storage.listAiFeedback()).toEqual([]);
        await storage.saveSettings({ retentionDays: 30 });
        await storage.savePasteStack(['a', 'b']);
        await storage.savePasteStackSession({ ids: ['a'], currentIndex: 0 });
        expect(await storage.getSettings()).toEqual({ retentionDays: 30 });
        expect(await storage.getPasteStack()).toEqual(['a', 'b']);
        expect(await storage.getPasteStackSession()).toEqual({ ids: ['a'], currentIndex: 0 });
      });

      it('merges settings changes into the stored document, keeping every other key', async () => {
        await storage.saveSettings({ theme: 'dark', hudEnabled: true });
        const after = await storage.mergeSettings({ retentionDays: 7 }, { theme: 'light', captureFiles: false });
        expect(after).toEqual({ theme: 'dark', hudEnabled: true, retentionDays: 7, captureFiles: false });
        expect(await storage.mergeSettings({ ignoreRules: [{ app: 'x' }], savedSearches: [] })).toEqual({
          ...after,
          ignoreRules: [{ app: 'x' }],
          savedSearches: [],
        });
      });

      it('keeps one AI feedback entry per clip and kind, newest first, at most 500', async () => {
        await storage.saveAiFeedback({ clipId: 'a', kind: 'type', value: 1 });
        await storage.saveAiFeedback({ clipId: 'a', kind: 'label', value: 2 });
        await storage.saveAiFeedback({ clipId: 'a', kind: 'type', value: 3 });
        expect(await storage.listAiFeedback()).toEqual([
          { clipId: 'a', kind: 'type', value: 3 },
          { clipId: 'a', kind: 'label', value: 2 },
        ]);
        for (let i = 0; i < 505; i += 1) await storage.saveAiFeedback({ clipId: `c${i}`, kind: 'type' });
        const entries = await storage.listAiFeedback();
        expect(entries.length).toBe(500);
        expect(entries[0]?.clipId).toBe('c504');
      });
    });

    describe('sync bookkeeping', () => {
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
      });
    });

    it('drops revisions of clips that are gone or concealed when derived data is collected', async () => {
      await storage.upsertClips([clipRecord({ id: 'open' }), clipRecord({ id: 'secret', sensitive: true })]);
      const revision = (clipId: string) => ({
        id: `r-${clipId}`,
        clipId,
        title: 't',
        content: seal('x'),
        bytes: 1,
        reason: 'conflict',
        createdAt: day(1),
      });
      for (const id of ['open', 'secret', 'missing']) await storage.saveClipRevision(revision(id));
      const cleanup = await storage.garbageCollectDerived();
      expect(cleanup).toEqual(expect.objectContaining({ enrichment: expect.any(Number) }));
      expect((await storage.listClipRevisions('open')).length).toBe(1);
      expect(await storage.listClipRevisions('secret')).toEqual([]);
      expect(await storage.listClipRevisions('missing')).toEqual([]);
    });
  });
}
