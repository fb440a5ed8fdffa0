// Enrichment, the job queue and the meaning index over the real back end (SQLCipher with sqlite-vec,
// the fixture embedding model installed in the test home): a saved clip gets its vector and
// enrichment, a change of the model's version shows as "model-version" until `reindex` rebuilds, and a
// concealed clip keeps neither. Skipped outside the shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import { AiCapabilityCache, shellAiLayer } from '../../src/enrichment/ai-layer.ts';
import { ClipEnrichments } from '../../src/enrichment/library-enrichment.ts';
import { ClipAiJobs } from '../../src/library/ai-jobs.ts';
import { LibrarySemanticIndex } from '../../src/library/semantic-index.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import { silentLogger } from '../../src/storage/seams.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { shellEmbedder } from '../../src/storage/sql-search-index.ts';
import { emptyingStatements } from '../storage/empty-library.ts';
import { shellSearchStorage } from '../storage/shell-storage.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const NOW = new Date('2024-06-15T12:00:00.000Z');
const SETTINGS = { ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, aiMinimumBatteryPercent: 0 };

if (invoke === undefined) {
  describe('enrichment and the meaning index on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('enrichment and the meaning index on the back end', () => {
    const db = makeDatabaseBridge(invoke);
    const empty = () => db.executeBatch([{ sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] }, ...emptyingStatements()]);
    let modelVersion = 'fixture-a';

    const storage = shellSearchStorage(invoke, { embed: shellEmbedder(invoke), modelVersion: () => modelVersion, now: () => NOW });
    const index = new LibrarySemanticIndex({ storage: async () => storage, settings: () => SETTINGS, runAllowed: async () => true });
    const vectorRows = async (id: string) =>
      ((await db.select('SELECT count(*) AS n FROM clip_search_vectors WHERE clip_id = $1', [id])) as { n: number }[])[0]?.n ?? 0;
    const enrichmentRows = async (id: string) =>
      ((await db.select('SELECT count(*) AS n FROM clip_ai_enrichment WHERE clip_id = $1', [id])) as { n: number }[])[0]?.n ?? 0;

    beforeAll(async () => {
      await invoke('page_test_install_models');
      await empty();
      storage.setActiveGroupKey(KEY);
      await storage.init();
    });

    afterAll(async () => {
      await empty();
      await invoke('delete_ai_model_group', { group: 'embeddings' });
      await invoke('delete_ai_model_group', { group: 'ocr' });
    });

    it('enriches and indexes an open clip through the queue, and leaves a concealed clip without either', async () => {
      const at = NOW.toISOString();
      const open = clipRecord({ id: 'open', text: 'the red car', title: 'Red car', preview: 'the red car', createdAt: at, updatedAt: at, hash: 'sha256:open' });
      const concealed = clipRecord({ id: 'hidden', text: 'hello world', title: 'Concealed', preview: '', sensitive: true, createdAt: at, updatedAt: at, hash: 'sha256:hidden' });
      await storage.upsertClips([open, concealed]);

      const enrichments = new ClipEnrichments({
        desktop: true,
        codec: fakeCodec,
        settings: () => SETTINGS,
        updateSetting: async () => undefined,
        engine: async () => ({ storage, group: KEY }) as never,
        imageBytes: async () => null,
        storeLinkImage: async () => {
          throw new Error('no link pictures here');
        },
        publishClipChanges: async () => undefined,
        pushSync: () => undefined,
        log: silentLogger,
        now: () => NOW.getTime(),
        ai: shellAiLayer(invoke, async () => true, new AiCapabilityCache(invoke)),
      });
      const finished = new Set<string>();
      const jobs = new ClipAiJobs({
        settings: () => SETTINGS,
        storage: async () => storage,
        cachedClip: () => undefined,
        enrich: (clip) => enrichments.enrichClip(clip),
        clipEnriched: async (id) => void finished.add(id),
        publishClipChanges: async () => undefined,
        refreshSemanticIndex: () => index.refresh(),
        nowIso: () => NOW.toISOString(),
        runAllowed: async () => true,
        requestIdle: undefined,
      });
      jobs.queue('open');
      jobs.queue('hidden');
      for (const end = Date.now() + 10_000; jobs.getSnapshot().length > 0 && Date.now() < end; ) await new Promise((resolve) => setTimeout(resolve, 20));
      expect(jobs.getSnapshot()).toEqual([]);
      expect([...finished]).toEqual(['open']);

      await index.backfill();
      expect(index.getSnapshot()).toMatchObject({ phase: 'complete', indexed: 1, indexable: 1 });
      const vector = (await invoke('embed_search_text', { text: 'the red car', kind: 'passage' })) as number[];
      expect(vector.length).toBeGreaterThan(0);
      expect(await vectorRows('open')).toBe(1);
      expect(await enrichmentRows('open')).toBe(1);
      expect(await vectorRows('hidden')).toBe(0);
      expect(await enrichmentRows('hidden')).toBe(0);
    });

    it('reports a changed model version and rebuilds the index on reindex', async () => {
      await index.refresh();
      expect(index.getSnapshot().phase).toBe('complete');
      modelVersion = 'fixture-b';
      await index.refresh();
      expect(index.getSnapshot().mismatch).toMatchObject({ reason: 'model-version', from: 'fixture-a', to: 'fixture-b' });
      await index.reindex();
      expect(index.getSnapshot()).toMatchObject({ phase: 'complete', indexed: 1, modelVersion: 'fixture-b' });
      expect(index.getSnapshot().mismatch ?? null).toBeNull();
      expect(await vectorRows('open')).toBe(1);
    });

    it('counts the embedded clips as a count over the clips would, trashed and expired ones left out', async () => {
      const at = NOW.toISOString();
      await storage.upsertClips(
        ['two', 'three', 'four'].map((id) => clipRecord({ id, text: `note ${id}`, title: id, preview: id, createdAt: at, updatedAt: at, hash: `sha256:${id}` })),
      );
      await index.backfill();
      expect(index.getSnapshot()).toMatchObject({ phase: 'complete', indexed: 4, indexable: 4 });
      await db.executeBatch([
        { sql: "UPDATE clips SET deleted_at = $1 WHERE id = 'two'", params: [at] },
        { sql: "UPDATE clips SET expires_at = '2024-06-15T11:00:00.000Z' WHERE id = 'three'", params: [] },
      ]);
      await index.refresh();
      const [recount] = await db.select(
        'SELECT count(*) AS n FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) AND sensitive = 0 ' +
          'AND id IN (SELECT clip_id FROM clip_vector_rows)',
        [at],
      );
      expect(recount?.n).toBe(2);
      expect(index.getSnapshot()).toMatchObject({ phase: 'complete', indexed: 2, indexable: 2 });
      // From the counter the writes keep, not from a count over the clips.
      expect(await db.select("SELECT name FROM library_fills WHERE name = 'vector_counts'")).toEqual([]);
      expect(await db.select('SELECT indexed FROM clip_vector_counts')).toEqual([{ indexed: 3 }]);
    });
  });
}
