// The clip role's contract: clips, their list queries, deleting for good and the kept revisions.

import { beforeEach, describe, expect, it } from 'vitest';
import type { ClipRecord } from '../../../src/records/types.ts';
import type { Storage } from '../../../src/storage/types.ts';
import { clipRecord, day, fakeCodec, KEY, seal, stamp } from '../fixtures.ts';
import { freshStorage, FUTURE, PAST } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeClipContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, clips: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
    });

    const open = (record: ClipRecord | null): string | undefined =>
      record === null ? undefined : fakeCodec.openText(KEY, record.content);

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

    it('reads clips for a list with a long text cut to the characters asked for', async () => {
      const long = `${'é'.repeat(30)}😀${'x'.repeat(10)}`; // 41 characters, 42 UTF-16 units
      await storage.upsertClips([
        clipRecord({ id: 'long', text: long, html: seal('<b>long</b>') }),
        clipRecord({ id: 'short', text: 'short', html: seal('<i>short</i>') }),
      ]);
      const held = await storage.getHeldClips!(['short', 'long', 'missing'], 31);
      const byId = new Map(held.map((clip) => [clip.record.id, clip]));
      expect([...byId.keys()].sort()).toEqual(['long', 'short']);
      expect(open(byId.get('long')!.record)).toBe(`${'é'.repeat(30)}😀`);
      expect(byId.get('long')).toMatchObject({ fullChars: 41 });
      expect(byId.get('long')!.record.html).toBeUndefined();
      expect(open(byId.get('short')!.record)).toBe('short');
      expect(byId.get('short')!.fullChars).toBeUndefined();
      expect(byId.get('short')!.record.html).toBeDefined();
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

    it('answers the blob ids of every clip, trashed and expired ones too', async () => {
      if (storage.referencedBlobIds === undefined) return;
      const blob = (id: string): ClipRecord['blob'] => ({ id, keyId: KEY.id, iv: 'iv', bytes: 1, mime: 'image/png' });
      await storage.upsertClips([
        clipRecord({ id: 'live', blob: blob('a'.repeat(64)) }),
        clipRecord({ id: 'same', blob: blob('a'.repeat(64)) }),
        clipRecord({ id: 'trashed', blob: blob('b'.repeat(64)), deletedAt: PAST }),
        clipRecord({ id: 'expired', blob: blob('c'.repeat(64)), expiresAt: PAST }),
        clipRecord({ id: 'plain' }),
      ]);
      expect((await storage.referencedBlobIds()).sort()).toEqual(['a'.repeat(64), 'b'.repeat(64), 'c'.repeat(64)]);
    });

    it('lists only the clips whose content is in a blob, page by page in id order', async () => {
      const blob = (id: string): ClipRecord['blob'] => ({ id, keyId: KEY.id, iv: 'iv', bytes: 1, mime: 'image/png' });
      await storage.upsertClips([
        clipRecord({ id: 'd', blob: blob('a'.repeat(64)) }),
        clipRecord({ id: 'b', blob: blob('a'.repeat(64)), deletedAt: PAST }),
        clipRecord({ id: 'c' }),
        clipRecord({ id: 'a', blob: blob('b'.repeat(64)), expiresAt: PAST }),
        clipRecord({ id: 'e', blob: blob('c'.repeat(64)) }),
      ]);
      const page = async (afterId: string, extra: Parameters<Storage['listClipSummaries']>[0] = {}) =>
        (await storage.listClipSummaries({ blobsOnly: true, afterId, limit: 2, ...extra })).map((clip) => clip.id);
      expect(await page('', { includeDeleted: true, includeExpired: true })).toEqual(['a', 'b']);
      expect(await page('b', { includeDeleted: true, includeExpired: true })).toEqual(['d', 'e']);
      expect(await page('')).toEqual(['d', 'e']);
      expect((await storage.listClipSummaries({ blobsOnly: true })).map((clip) => clip.id).sort()).toEqual(['d', 'e']);
    });

    it('answers the live text clips with snippet settings, and the hashes live clips share', async () => {
      if (storage.snippetMarkedClips === undefined || storage.duplicateContentHashes === undefined) return;
      const snippet = { snippet: { abbreviation: '/a' } };
      await storage.upsertClips([
        clipRecord({ id: 'marked', meta: snippet, hash: 'sha256:twice' }),
        clipRecord({ id: 'plain', hash: 'sha256:twice' }),
        clipRecord({ id: 'code', type: 'code', meta: snippet, hash: 'sha256:trashed-pair' }),
        clipRecord({ id: 'trashed', meta: snippet, hash: 'sha256:trashed-pair', deletedAt: PAST }),
        clipRecord({ id: 'kept', hash: 'sha256:expired-pair', expiresAt: FUTURE }),
        clipRecord({ id: 'expired', hash: 'sha256:expired-pair', expiresAt: PAST }),
        clipRecord({ id: 'other', meta: { snippet: 'not settings' } as unknown as ClipRecord['meta'], hash: 'sha256:once' }),
      ]);
      expect((await storage.snippetMarkedClips()).map((clip) => clip.id)).toEqual(['marked']);
      expect(await storage.duplicateContentHashes()).toEqual(['sha256:twice']);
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

    it('names the kinds of live clips, leaving out kinds only trashed or expired', async () => {
      if (storage.liveClipTypes === undefined) return;
      await storage.upsertClips([
        clipRecord({ id: 'a', type: 'text' }),
        clipRecord({ id: 'b', type: 'link', expiresAt: FUTURE }),
        clipRecord({ id: 'c', type: 'color', deletedAt: day(1) }),
        clipRecord({ id: 'd', type: 'code', expiresAt: PAST }),
        clipRecord({ id: 'e', type: 'image', expiresAt: PAST }),
        clipRecord({ id: 'f', type: 'image' }),
        clipRecord({ id: 'g', type: 'text' }),
      ]);
      expect((await storage.liveClipTypes()).sort()).toEqual(['image', 'link', 'text']);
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

    it('pages the trash newest deletion first, equal times by id, without live or expired clips', async () => {
      await storage.upsertClips([
        clipRecord({ id: 'a', deletedAt: day(3) }),
        clipRecord({ id: 'b', deletedAt: day(3) }),
        clipRecord({ id: 'c', deletedAt: day(5) }),
        clipRecord({ id: 'd', deletedAt: day(1) }),
        clipRecord({ id: 'gone', deletedAt: day(4), expiresAt: PAST }),
        clipRecord({ id: 'live' }),
      ]);
      const seen: string[] = [];
      let after: { deletedAt: string; id: string } | undefined;
      for (;;) {
        const page = await storage.listTrashPage({ limit: 2, ...(after === undefined ? {} : { after }) });
        expect(page.length).toBeLessThanOrEqual(2);
        if (page.length === 0) break;
        expect(page[0]).not.toHaveProperty('content');
        seen.push(...page.map((clip) => clip.id));
        const last = page[page.length - 1]!;
        after = { deletedAt: last.deletedAt!, id: last.id };
      }
      expect(seen).toEqual(['c', 'b', 'a', 'd']);
    });

    it('searches the whole trash: title and preview, ignoring case, paged in trash order', async () => {
      await storage.upsertClips([
        clipRecord({ id: 'a', text: 'Invoice March', deletedAt: day(3) }),
        { ...clipRecord({ id: 'b', text: 'notes', deletedAt: day(2) }), preview: 'see the INVOICE' },
        clipRecord({ id: 'c', text: 'other', deletedAt: day(5) }),
        clipRecord({ id: 'gone', text: 'invoice expired', deletedAt: day(4), expiresAt: PAST }),
        clipRecord({ id: 'live', text: 'invoice live' }),
      ]);
      const seen: string[] = [];
      let after: { deletedAt: string; id: string } | undefined;
      for (;;) {
        const page = await storage.listTrashPage({ limit: 1, query: '  inVOICE ', ...(after === undefined ? {} : { after }) });
        if (page.length === 0) break;
        seen.push(...page.map((clip) => clip.id));
        after = { deletedAt: page[0]!.deletedAt!, id: page[0]!.id };
      }
      expect(seen).toEqual(['a', 'b']);
      // Title and preview are joined by a space; an empty search is the whole trash.
      expect((await storage.listTrashPage({ limit: 10, query: 'notes see' })).map((clip) => clip.id)).toEqual(['b']);
      expect((await storage.listTrashPage({ limit: 10, query: ' ' })).map((clip) => clip.id)).toEqual(['c', 'a', 'b']);
    });

    it('empties the trash in one go: every trashed clip purged with its revisions, live ones kept', async () => {
      await storage.ensureSyncOrigin('O');
      await storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions: [], vector: { O: 4 } });
      const trashed = Array.from({ length: 450 }, (_, i) => clipRecord({ id: `t${String(i).padStart(3, '0')}`, deletedAt: day(1) }));
      await storage.upsertClips([...trashed, clipRecord({ id: 'live' }), clipRecord({ id: 'old', deletedAt: day(1), expiresAt: PAST })]);
      await storage.saveClipRevision({ id: 'r1', clipId: 't000', title: 't', content: seal('old'), bytes: 3, reason: 'conflict', createdAt: day(1) });
      expect(await storage.purgeTrash()).toBe(451);
      expect((await storage.listClipSummaries({ includeDeleted: true, includeExpired: true })).map((clip) => clip.id)).toEqual(['live']);
      expect(await storage.listClipRevisions('t000')).toEqual([]);
      expect((await storage.purgedAmong(['t000', 't449', 'old', 'live'])).sort()).toEqual(['old', 't000', 't449']);
      // Each purge takes the next own number, as one by one.
      const versions = await storage.getSyncVersions([...trashed, { id: 'old' }].map(({ id }) => ({ kind: 'purge' as const, id })));
      expect(versions.map((v) => v.seq).sort((a, b) => a - b)).toEqual(Array.from({ length: 451 }, (_, i) => 5 + i));
      expect(await storage.syncVector()).toEqual({ O: 455 });
      expect(await storage.purgeTrash()).toBe(0);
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
  });
}
