// The derived-data role's contract: thumbnails, and the clean-up of rows whose clip is gone or concealed.

import { beforeEach, describe, expect, it } from 'vitest';
import type { Storage } from '../../../src/storage/types.ts';
import { clipRecord, day, KEY, seal } from '../fixtures.ts';
import { freshStorage } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeDerivedContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, derived: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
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

    it('lists the enrichments whose link preview holds a picture inline or refers to a stored one, when asked for those only', async () => {
      if (storage.listClipAiEnrichments === undefined) return;
      const at = day(1);
      const ref = { id: 'f'.repeat(64), keyId: KEY.id, iv: 'iv', bytes: 3 };
      await storage.saveClipAiEnrichment({ clipId: 'image', model: 'link-preview', updatedAt: at, link: { url: 'https://a.example/', imageDataUrl: 'data:image/png;base64,AA==' } });
      await storage.saveClipAiEnrichment({ clipId: 'icon', model: 'link-preview', updatedAt: at, link: { url: 'https://b.example/', faviconDataUrl: 'data:image/png;base64,AA==' } });
      await storage.saveClipAiEnrichment({ clipId: 'moved', model: 'link-preview', updatedAt: at, link: { url: 'https://c.example/imageDataUrl', title: 'faviconDataUrl' } });
      await storage.saveClipAiEnrichment({ clipId: 'labels', model: 'm', updatedAt: at, labels: ['x'] });
      await storage.saveClipAiEnrichment({ clipId: 'stored-image', model: 'link-preview', updatedAt: at, link: { url: 'https://d.example/', image: ref } });
      await storage.saveClipAiEnrichment({ clipId: 'stored-icon', model: 'link-preview', updatedAt: at, link: { url: 'https://e.example/', favicon: ref } });
      await storage.saveClipAiEnrichment({ clipId: 'marker', model: 'link-none', updatedAt: at });
      const ids = async (filter?: { inlinePictures?: boolean; linkPictures?: boolean }) =>
        (await storage.listClipAiEnrichments!(filter)).map((e) => e.clipId).sort();
      expect(await ids({ inlinePictures: true })).toEqual(['icon', 'image']);
      expect(await ids({ linkPictures: true })).toEqual(['stored-icon', 'stored-image']);
      expect(await ids()).toEqual(['icon', 'image', 'labels', 'marker', 'moved', 'stored-icon', 'stored-image']);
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
