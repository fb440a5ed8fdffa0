// Concealing over a real database: after a conceal the clip keeps no enrichment, no conflict backup,
// no vector and no full-text row that holds its words. The body takes the factory of the search-index
// checks (a `SqlStorage` over an empty library with FTS5 and sqlite-vec), so it runs wherever such a
// back end exists. Only the plain test functions are used, so the suite also runs inside the shell.

import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import type { KeyValueStorage } from '../../src/keys/key-store.ts';
import { ClipRepository } from '../../src/library/repository.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { silentLogger } from '../../src/storage/seams.ts';
import type { IndexSubject, IndexSubjectFactory } from '../search-index/checks.ts';
import { fakeEmbedder, passThroughScorer } from '../search-index/checks.ts';
import { fakeCodec, KEY } from '../storage/fixtures.ts';

function memoryArea(): KeyValueStorage {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

async function until(condition: () => Promise<boolean>, what: string): Promise<void> {
  for (let i = 0; i < 150; i += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function describeConcealChecks(name: string, factory: IndexSubjectFactory): void {
  describe(`concealing: ${name}`, () => {
    let subject: IndexSubject;
    let repo: ClipRepository;

    const count = async (sql: string, id: string): Promise<number> => {
      try {
        return (await subject.select(sql, [id])).length;
      } catch {
        // No vector table at all: no vector rows.
        return 0;
      }
    };

    beforeEach(async () => {
      subject = await factory(
        { embed: fakeEmbedder(), modelVersion: () => 'model-a', scorer: passThroughScorer, fullTextBodies: () => true },
        true,
      );
      subject.storage.setActiveGroupKey(KEY);
      await subject.storage.init();
      const keys = new KeyStore({ insideShell: false, localStorage: memoryArea() });
      repo = new ClipRepository({
        label: 'settings',
        desktop: false,
        keys,
        codec: fakeCodec,
        log: silentLogger,
        engine: {
          getEngine: async () => ({
            storage: subject.storage,
            blobStore: new MemoryBlobStore(),
            group: KEY,
            groups: [KEY],
            clock: new LamportClock('device-a'),
            platform: 'linux',
          }),
          setFullTextBodies: () => undefined,
        },
      });
    });

    it('leaves no enrichment, conflict backup, vector or full-text words of the clip', async () => {
      const id = await repo.edits.createSnippet({ content: 'quarterly budget {{cursor}}', title: 'Budget memo' });
      const other = await repo.edits.createManualClip({ content: 'quarterly weather report' });
      await until(async () => (await count('SELECT clip_id FROM clip_search_vectors WHERE clip_id = $1', id)) === 1, 'the clip to be embedded');
      await subject.storage.saveClipAiEnrichment({ clipId: id, ocrText: 'ledger', labels: ['finance'], model: 'm', updatedAt: new Date().toISOString() });
      const clip = await subject.storage.getClip(id);
      await repo.syncHooks.concurrentEdit({ merged: clip!, local: clip!, localText: 'quarterly budget {{cursor}} draft' });
      expect(await count('SELECT id FROM clip_revisions WHERE clip_id = $1', id)).toBe(1);
      expect(await count("SELECT id FROM clips_fts WHERE clips_fts MATCH 'ledger' AND id = $1", id)).toBe(1);

      const result = await repo.bulk.bulkSetSensitive([id], true);
      expect(result).toMatchObject({ changed: 1, label: 'Concealed 1 clip' });
      expect(result.incomplete).toBeUndefined();

      expect(await count('SELECT clip_id FROM clip_ai_enrichment WHERE clip_id = $1', id)).toBe(0);
      expect(await count('SELECT id FROM clip_revisions WHERE clip_id = $1', id)).toBe(0);
      expect(await count('SELECT clip_id FROM clip_search_vectors WHERE clip_id = $1', id)).toBe(0);
      for (const word of ['quarterly', 'budget', 'memo', 'ledger', 'finance']) {
        expect(await count(`SELECT id FROM clips_fts WHERE clips_fts MATCH '${word}' AND id = $1`, id)).toBe(0);
      }
      expect((await subject.storage.searchClips('budget')).map((hit) => hit.id)).toEqual([]);
      // The other clip keeps its derived rows.
      expect(await count('SELECT clip_id FROM clip_search_vectors WHERE clip_id = $1', other)).toBe(1);
      expect((await subject.storage.getClip(id))?.sensitive).toBe(true);
    });
  });
}
