// The library search over the real back end (SQLCipher with FTS5 and sqlite-vec): the 50-clip library
// indexed with the library's kind words, searched through the full-text route with the library's
// keyword scorer and meaning blend, and through the library search that windows run. Runs only
// inside the desktop shell; elsewhere it is skipped.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { plainItemBuilders } from '../../src/clips/clip-item.ts';
import { searchLibrary } from '../../src/search/library-search.ts';
import type { LibrarySearchHost } from '../../src/search/library-search.ts';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import type { TextEmbedder } from '../../src/storage/sql-search-index.ts';
import type { SqlStorage } from '../../src/storage/sql-storage.ts';
import { FULL_TEXT_VERSION } from '../../src/storage/fts-upgrade.ts';
import { clipRecord, collectionRecord, fakeCodec, KEY } from '../storage/fixtures.ts';
import { FIXTURE_CLIPS, FIXTURE_NOW, fixtureEnrichment, fixtureRecord, RECIPES, WORK } from './library-fixture.ts';
import { emptyingStatements } from '../storage/empty-library.ts';
import { shellSearchStorage } from '../storage/shell-storage.ts';

const TYPED = 'Matched the words you typed';
const INSIDE = 'Matched text inside the clip';

/** Words hashed into 384 buckets: texts that share words point the same way. */
const bagOfWords: TextEmbedder = async (text) => {
  const vector = new Array<number>(384).fill(0);
  for (const word of text.toLowerCase().split(/[^\p{L}\p{N}]+/u)) {
    if (word === '') continue;
    let hash = 2166136261;
    for (const ch of word) hash = Math.imul(hash ^ ch.codePointAt(0)!, 16777619) >>> 0;
    vector[hash % 384]! += 1;
  }
  return vector.some((value) => value !== 0) ? vector : null;
};

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('library search over the real database', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('library search over the real database', () => {
    const db = makeDatabaseBridge(invoke);
    const empty = () =>
      db.executeBatch([
        { sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] },
        ...emptyingStatements(),
      ]);
    let storage: SqlStorage;
    let settings = { aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, keywordOnlySearch: true, semanticMinScore: 0.35 };
    const host = (): LibrarySearchHost => ({
      storage: async () => storage,
      settings: () => settings,
      now: () => FIXTURE_NOW.getTime(),
      vocabulary: () => ({ apps: ['Slack', 'Terminal', 'Mail', 'Code', 'Firefox'], devices: ['Work Laptop', 'Pixel'], collections: [WORK, RECIPES] }),
      loadedRecord: () => undefined,
      items: async (records) =>
        records.map((record) => plainItemBuilders.fromRecord(record, { group: KEY, source: 'linux', concealByDefault: true, codec: fakeCodec })),
      irrelevantMatches: () => new Set(),
    });
    const search = (query: string, options = {}) => searchLibrary(host(), query, options);
    const ids = (items: readonly { readonly id: string }[]) => items.map((item) => item.id);

    beforeAll(async () => {
      // A write first: it opens the database.
      await empty();
      storage = shellSearchStorage(invoke, { embed: bagOfWords, modelVersion: () => 'bag-of-words', now: () => FIXTURE_NOW });
      storage.setActiveGroupKey(KEY);
      await storage.init();
      for (const { id, name } of [WORK, RECIPES]) await storage.upsertCollection(collectionRecord({ id, name }));
      await storage.upsertClips(FIXTURE_CLIPS.map(fixtureRecord));
      for (const clip of FIXTURE_CLIPS) {
        const enrichment = fixtureEnrichment(clip);
        if (enrichment !== undefined) await storage.saveClipAiEnrichment(enrichment);
      }
      await storage.backfillEmbeddings();
    });

    afterAll(async () => {
      await empty();
    });

    it('ranks full-text candidates by keyword score, then by full-text rank, and explains them', async () => {
      const found = await search('kubernetes');
      // c01 and c03 score alike for their words; the better bm25 rank puts c01 first.
      expect(ids(found)).toEqual(['c07', 'c08', 'c01', 'c03']);
      expect(found[0]!.matchEvidence).toEqual([TYPED, INSIDE]);
      expect(found[1]).toMatchObject({ matchedByOcr: true, matchedByTime: false });
      const hits = await storage.searchClips('kubernetes', { keywordOnly: true });
      // Each hit gained up to 20 for its bm25 rank on top of its keyword score (10.6 for c07).
      expect(hits[0]!.score).toBeGreaterThan(10.6);
      expect(hits[0]!.score).toBeLessThanOrEqual(10.6 + 20 + 1);
    });

    it('takes only clips with every word as candidates: aliases and corrections add, never find', async () => {
      expect(ids(await search('k8s'))).toEqual(['c02']);
      expect(ids(await search('"k8s"'))).toEqual(['c02']);
      expect(await search('pasword')).toEqual([]);
      expect(await search('recipes eggs')).toEqual([]);
      for (const query of ['"', '*** ++ ()', 'NEAR(', 'AND OR NOT', 'c++ (beta)']) expect(Array.isArray(await search(query))).toBe(true);
    });

    it('finds a concealed clip by its kind words, never by its text', async () => {
      expect(await search('hunter2')).toEqual([]);
      const found = await search('private key');
      expect(ids(found)).toEqual(['c04']);
      expect(found[0]).toMatchObject({
        concealed: true,
        matchEvidence: [
          'Matched the topic “…al password private key database password lo…”',
          'Matched the topic “…word private key database password login sec…”',
        ],
      });
    });

    it('keeps the plan\'s dates, application and kinds', async () => {
      const recent = await search('password last 2 days');
      expect(ids(recent)).toEqual(['c05', 'c04', 'c24']);
      expect(recent.every((item) => item.matchedByTime === true)).toBe(true);
      expect(recent[2]).toMatchObject({ matchedByOcr: true });
      expect(ids(await search('notes from Slack'))).toEqual(['c12']);
      expect(ids(await search('code list'))).toEqual(['c16']);
    });

    it('lists without words, pinned first and newest first', async () => {
      expect(ids(await search('', { limit: 5 }))).toEqual(['c10', 'c24', 'c05', 'c01', 'c04']);
      expect(ids(await search('screenshots'))).toEqual(['c24', 'c08']);
    });

    it('blends in clips found only by meaning', async () => {
      settings = { ...settings, keywordOnlySearch: false, semanticMinScore: 0.1 };
      try {
        // No clip holds all three words, so every result is a meaning-only match; c21 shares two.
        const found = await search('revenue appendix unicorn');
        expect(found.every((item) => item.matchedByMeaning === true)).toBe(true);
        expect(found[0]).toMatchObject({
          id: 'c21',
          matchedByMeaning: true,
          matchEvidence: ['Similar meaning, even though none of your words appear in it'],
        });
        // Found by both: not a meaning-only match.
        const both = await search('quarterly revenue');
        expect(both[0]).toMatchObject({ id: 'c21', matchEvidence: [TYPED, INSIDE] });
        expect(both[0]!.matchedByMeaning).toBeUndefined();
      } finally {
        settings = { ...settings, keywordOnlySearch: true, semanticMinScore: 0.35 };
      }
    });

    // Last: it adds clips the searches above do not expect.
    it('counts the clips to index from the kept counters as a count over the clips does', async () => {
      const past = new Date(FIXTURE_NOW.getTime() - 60_000).toISOString();
      const later = new Date(FIXTURE_NOW.getTime() + 60_000).toISOString();
      await storage.upsertClips([
        clipRecord({ id: 'gone', text: 'trashed words', deletedAt: past }),
        clipRecord({ id: 'expired', text: 'expired words', expiresAt: past }),
        clipRecord({ id: 'expired-concealed', text: 'expired secret', expiresAt: past, sensitive: true }),
        clipRecord({ id: 'expiring', text: 'expiring words', expiresAt: later }),
      ]);
      const [recount] = await db.select(
        'SELECT count(*) AS n FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) AND sensitive = 0',
        [FIXTURE_NOW.toISOString()],
      );
      const [counting] = await db.select("SELECT count(*) AS n FROM library_fills WHERE name = 'counts'");
      expect(counting!.n).toBe(0); // the counters answer, not the fallback
      expect((await storage.semanticIndexStatus()).indexable).toBe(recount!.n);
    });
  });

  describe('full-text rows an older version wrote', () => {
    const db = makeDatabaseBridge(invoke);
    const at = FIXTURE_NOW.toISOString();
    const clips = [
      clipRecord({ id: 'orange', type: 'color', text: '#ff8800', meta: { colorHex: '#ff8800' }, createdAt: at, updatedAt: at }),
      clipRecord({ id: 'box', type: 'tracking', text: '1Z999AA10123456784', createdAt: at, updatedAt: at }),
      clipRecord({ id: 'note', text: 'hex nuts and a parcel of bolts', createdAt: at, updatedAt: at }),
    ];
    const open = (maintenance: boolean): SqlStorage => {
      const made = shellSearchStorage(invoke, { embed: bagOfWords, modelVersion: () => 'bag-of-words', now: () => FIXTURE_NOW, maintenance });
      made.setActiveGroupKey(KEY);
      return made;
    };
    const searchIn = async (storage: SqlStorage, query: string): Promise<string[]> => {
      const host: LibrarySearchHost = {
        storage: async () => storage,
        settings: () => ({ aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, keywordOnlySearch: true, semanticMinScore: 0.35 }),
        now: () => FIXTURE_NOW.getTime(),
        vocabulary: () => ({ apps: [], devices: [], collections: [] }),
        loadedRecord: () => undefined,
        items: async (records) =>
          records.map((record) => plainItemBuilders.fromRecord(record, { group: KEY, source: 'linux', concealByDefault: true, codec: fakeCodec })),
        irrelevantMatches: () => new Set(),
      };
      return (await searchLibrary(host, query)).map((item) => item.id).sort();
    };

    afterAll(async () => {
      await db.executeBatch(emptyingStatements());
    });

    it('finds a clip by its kind words and kind chip once the background rewrite has run', async () => {
      await db.executeBatch(emptyingStatements());
      const writer = open(false);
      await writer.init();
      await writer.upsertClips(clips);
      // The rows as the previous layout left them: titles and previews without kind words, no row
      // mappings, and its layout marker.
      await db.executeBatch([
        { sql: 'DELETE FROM clips_fts_rows', params: [] },
        { sql: 'DELETE FROM clips_fts', params: [] },
        { sql: "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, '' FROM clips", params: [] },
        {
          sql: 'INSERT INTO kv (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value',
          params: ['enrichedSearchIndex', JSON.stringify({ version: FULL_TEXT_VERSION - 1 })],
        },
      ]);
      // "Colors" with a word, and words of a kind that no chip stands for.
      const queries = ['hex colors', 'swatch', 'parcel', 'shipment'];
      expect(await Promise.all(queries.map((query) => searchIn(writer, query)))).toEqual([[], [], ['note'], []]);

      const maintained = open(true);
      await maintained.init();
      await maintained.fullTextSettled();
      expect(await Promise.all(queries.map((query) => searchIn(maintained, query)))).toEqual([['orange'], ['orange'], ['box', 'note'], ['box']]);
      const [marker] = await db.select("SELECT value FROM kv WHERE key = 'enrichedSearchIndex'");
      expect(JSON.parse(String(marker!.value))).toEqual({ version: FULL_TEXT_VERSION });
    });
  });
}
