// The document role's contract: the settings document and the other key-value documents.

import { beforeEach, describe, expect, it } from 'vitest';
import type { Storage } from '../../../src/storage/types.ts';
import {  } from '../fixtures.ts';
import { freshStorage } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeDocumentContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, documents: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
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
}
