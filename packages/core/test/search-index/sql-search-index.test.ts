// The statements of the search index, against the recording double of the database commands. What
// the statements do on a real database is checked by checks.ts, in the shell.

import { beforeEach, describe, expect, it } from 'vitest';
import { INDEX_VERSION } from '../../src/storage/search-rules.ts';
import { decryptorOver } from '../../src/storage/engine.ts';
import type { LogLevel } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { VECTOR_DELETE_SQL, VECTOR_INSERT_SQL, VECTOR_MAP_SQL, VECTOR_UNMAP_SQL } from '../../src/storage/vector-rows.ts';
import type { SqlStorageOptions } from '../../src/storage/sql-storage.ts';
import type { ClipEnrichment } from '../../src/storage/types.ts';
import { FakeDatabase } from '../storage/fake-database.ts';
import { clipRecord, clipRow, fakeCodec, KEY, OLD_KEY, plainClip } from '../storage/fixtures.ts';
import { fakeEmbedder, passThroughScorer } from './checks.ts';

const NOW = new Date('2026-02-01T00:00:00.000Z');
const NOW_ISO = NOW.toISOString();
const NO_EXTENSION = 'no such function: vec_version';

const descriptor = (value: object): { value: string }[] => [{ value: JSON.stringify(value) }];

describe('search index statements', () => {
  let db: FakeDatabase;
  let logs: [LogLevel, string, unknown][];
  let sleeps: number[];
  let calls: string[];

  const storageOver = (options: Partial<SqlStorageOptions> = {}): SqlStorage =>
    new SqlStorage({
      invoke: db.invoke,
      codec: fakeCodec,
      groupKey: () => KEY,
      decrypt: decryptorOver(fakeCodec, () => [KEY]),
      embed: fakeEmbedder(calls),
      modelVersion: () => 'model-a',
      scorer: passThroughScorer,
      now: () => NOW,
      log: (level, event, fields) => logs.push([level, event, fields]),
      sleep: async (ms) => void sleeps.push(ms),
      ...options,
    });

  beforeEach(() => {
    db = new FakeDatabase();
    logs = [];
    sleeps = [];
    calls = [];
  });

  describe('full-text rows', () => {
    it('writes a sensitive clip without preview, body or enrichment words, keeps title, kind and snippet words, and embeds nothing', async () => {
      db.onSelect(/FROM clip_ai_enrichment/, [{ clip_id: 's', labels: '["receipt"]', model: 'm', updated_at: NOW_ISO }]);
      const storage = storageOver({ fullTextBodies: () => true, searchWords: () => 'password' });
      const meta = { snippet: { folder: 'Keys', aliases: ['pw'] } };
      await storage.upsertClip(clipRecord({ id: 's', text: 'hunter2', title: 'Concealed', sensitive: true, meta }));
      const [insert] = db.matching(/^INSERT INTO clips_fts/);
      expect(insert!.params).toEqual(['s', 'Concealed', 'password Keys pw', 'text', '']);
      expect(db.matching(/clip_search_vectors/).filter((s) => s.sql.startsWith('INSERT'))).toEqual([]);
      expect(calls).toEqual([]);
    });

    it('adds the enrichment words of a live clip and stores its unit-length embedding', async () => {
      db.onSelect(/FROM clip_ai_enrichment/, [{ clip_id: 'a', ocr_text: 'scanned', labels: '["receipt"]', model: 'm', updated_at: NOW_ISO }]);
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a' }));
      await storageOver().upsertClip(clipRecord({ id: 'a', text: 'hello', pinned: true }));
      expect(db.matching(/^INSERT INTO clips_fts/)[0]!.params[2]).toBe('hello scanned receipt');
      expect(calls).toEqual(['passage:text hello hello  scanned receipt']);
      const [vector] = db.matching(/^INSERT INTO clip_search_vectors/);
      expect(vector!.sql).toBe(VECTOR_INSERT_SQL);
      const numbers = JSON.parse(String(vector!.params[0])) as number[];
      expect(numbers).toHaveLength(384);
      expect(Math.hypot(...numbers)).toBeCloseTo(1, 9);
      expect(vector!.params.slice(1)).toEqual(['a', 'text', 1, NOW_ISO]);
      expect(db.matching(/^CREATE VIRTUAL TABLE/)).toEqual([]);
    });

    it('drops vectors of bulk-written clips that are trashed, expired or sensitive, only where the extension exists', async () => {
      const records = [
        clipRecord({ id: 'live' }),
        clipRecord({ id: 'trashed', deletedAt: '2026-01-05T00:00:00.000Z' }),
        clipRecord({ id: 'expired', expiresAt: '2026-01-05T00:00:00.000Z' }),
        clipRecord({ id: 'secret', sensitive: true }),
      ];
      await storageOver().upsertClips(records);
      expect(db.matching(/^INSERT INTO clips_fts /).map((s) => s.params[0])).toEqual(['live', 'secret']);
      // One statement a clip, by its mapped rowid: the vector table scans for a list or a clip id.
      expect(db.matching(/clip_search_vectors|clip_vector_rows/).map((s) => [s.sql, ...s.params])).toEqual(
        ['trashed', 'expired', 'secret'].flatMap((id) => [
          [VECTOR_DELETE_SQL, id],
          [VECTOR_UNMAP_SQL, id],
        ]),
      );

      db = new FakeDatabase().failWith(NO_EXTENSION, 1, /vec_version/);
      await storageOver().upsertClips(records);
      expect(db.matching(/clip_search_vectors/)).toEqual([]);
    });

    it('puts received clips with changed search fields in the sync batch, with stored enrichment words and vector deletes', async () => {
      db.onSelect(/FROM clip_ai_enrichment/, [{ clip_id: 'b', intent: 'travel', labels: '[]', model: 'm', updated_at: NOW_ISO }]);
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT id,hash/, [{ ...clipRow({ id: 'a' }) }]);
      await storageOver().commitSyncBatch({
        clips: [plainClip({ id: 'a', hash: 'sha256:hello', title: 'hello', preview: 'hello' }), plainClip({ id: 'b', title: 'trip' })],
        collections: [],
        purges: [],
        versions: [],
        vector: {},
      });
      const batch = db.callsOf('database_execute_batch')[0]!.statements;
      const index = batch.filter((s) => /clips_fts|clip_search_vectors/.test(s.sql));
      expect(index.map((s) => [s.sql.split(' (')[0], s.params[0]])).toEqual([
        ['DELETE FROM clips_fts_rows WHERE clip_id = $1', 'b'],
        ['INSERT INTO clips_fts', 'b'],
        ['INSERT OR REPLACE INTO clips_fts_rows', 'b'],
        ['DELETE FROM clip_search_vectors WHERE rowid =', 'b'],
      ]);
      expect(batch.filter((s) => s.sql === VECTOR_UNMAP_SQL).map((s) => s.params)).toEqual([['b']]);
      expect(index[1]!.params[2]).toBe('hello travel');
    });

    describe('after an enrichment is saved', () => {
      const marker = { clip_id: 'a', model: 'link:none', labels: '[]', updated_at: '2026-01-01T00:00:00.000Z' };
      const receipt = { clip_id: 'a', model: 'm', labels: '["receipt"]', updated_at: '2026-01-01T00:00:00.000Z' };
      const cases: [string, object[], ClipEnrichment, string | null][] = [
        ['a first marker without words', [], { clipId: 'a', model: 'link:none', updatedAt: NOW_ISO }, null],
        ['a marker stored again', [marker], { clipId: 'a', model: 'link:none', updatedAt: NOW_ISO }, null],
        ['the same words from a newer run', [receipt], { clipId: 'a', model: 'm2', labels: ['receipt'], updatedAt: NOW_ISO }, null],
        ['new words', [marker], { clipId: 'a', model: 'm', labels: ['travel'], updatedAt: NOW_ISO }, 'hello travel'],
        ['words taken away', [receipt], { clipId: 'a', model: 'link:none', updatedAt: NOW_ISO }, 'hello'],
      ];
      it.each(cases)('%s: rewrites the full-text row and vector only when the search words change', async (_, before, saved, preview) => {
        const savedRow = { clip_id: 'a', model: saved.model, labels: JSON.stringify(saved.labels ?? []), updated_at: NOW_ISO };
        // The stored row, as the upsert leaves it.
        let stored = before;
        db.onSelect(/FROM clip_ai_enrichment WHERE clip_id = \$1/, () => stored);
        db.onSelect(/SELECT \* FROM clips WHERE id = \$1/, [clipRow({ id: 'a' })]);
        db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
        db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a' }));
        const invoke: SqlStorageOptions['invoke'] = async (command, args) => {
          const reply = await db.invoke(command, args);
          if (/^INSERT INTO clip_ai_enrichment/.test(String((args as { sql?: unknown }).sql))) stored = [savedRow];
          return reply;
        };
        await storageOver({ invoke }).saveClipAiEnrichment!(saved);
        expect(db.matching(/^INSERT INTO clip_ai_enrichment/)).toHaveLength(1);
        const inserts = db.matching(/^INSERT INTO clips_fts /);
        expect(inserts.map((s) => s.params[2])).toEqual(preview === null ? [] : [preview]);
        expect(db.matching(/^DELETE FROM clip_search_vectors/).length > 0).toBe(preview !== null);
        expect(db.matching(/^INSERT INTO clip_search_vectors/)).toHaveLength(preview === null ? 0 : 1);
        expect(calls).toHaveLength(preview === null ? 0 : 1);
      });

      it('rewrites them when the stored enrichment cannot be read', async () => {
        db.failWith('database is locked', 1, /FROM clip_ai_enrichment WHERE clip_id = \$1/);
        db.onSelect(/SELECT \* FROM clips WHERE id = \$1/, [clipRow({ id: 'a' })]);
        await storageOver().saveClipAiEnrichment!({ clipId: 'a', model: 'link:none', updatedAt: NOW_ISO });
        expect(db.matching(/^INSERT INTO clips_fts /)).toHaveLength(1);
      });
    });

    it('rebuilds page by page in id order, with bodies only when they are on, and opens older envelopes', async () => {
      const envelope = JSON.stringify(fakeCodec.sealText(KEY, 'sealed body'));
      db.onSelect(/FROM clips WHERE \+deleted_at IS NULL/, (params) =>
        params[1] === '' ? [clipRow({ id: 'a', content: 'plain body' }), clipRow({ id: 'b', content: envelope }), clipRow({ id: 'c', members: '[' })] : [],
      );
      await storageOver({ fullTextBodies: () => true }).rebuildSearchIndex!();
      const [select] = db.matching(/FROM clips WHERE \+deleted_at IS NULL/);
      expect(select!.sql).toMatch(/, content FROM clips WHERE .* AND id > \$2 ORDER BY id LIMIT \$3$/);
      expect(select!.params).toEqual([NOW_ISO, '', 200]);
      // Each row is written only while its clip still has the stamp the page read.
      const inserts = db.matching(/^INSERT INTO clips_fts /);
      expect(inserts.map((s) => [s.params[0], s.params[5], s.params[4]])).toEqual([
        ['a', clipRow({ id: 'a' }).updated_at, 'plain body'],
        ['b', clipRow({ id: 'b' }).updated_at, 'sealed body'],
      ]);
      expect(inserts[0]!.sql).toMatch(/WHERE EXISTS \(SELECT 1 FROM clips WHERE id = \$1 AND updated_at = \$6\)$/);
      const sqls = db.statements().map((s) => s.sql);
      expect(sqls.indexOf('DELETE FROM clips_fts_rows')).toBeLessThan(sqls.indexOf('DELETE FROM clips_fts'));
      expect(sqls.indexOf('DELETE FROM clips_fts')).toBeLessThan(sqls.indexOf(inserts[0]!.sql));
    });
  });

  describe('keyword search', () => {
    it('sends the quoted terms and filters as parameters and ranks by bm25 with title 5, preview 3, body 1', async () => {
      await storageOver().searchClips('c++ & go', { types: ['text', 'code'], pinned: true, collectionId: 'col', limit: 7 });
      const [query] = db.matching(/bm25/);
      expect(query!.sql).toBe(
        'WITH terms(query) AS MATERIALIZED (SELECT vondo_fts_terms($1)), matches AS MATERIALIZED (SELECT c.id AS id, c.updated_at AS updated_at, ' +
          'vondo_bm25(clips_fts, (SELECT query FROM terms), 0.0, 5.0, 3.0, 0.0, 1.0) AS rank, clips_fts.rowid AS fts_rowid FROM clips_fts JOIN clips c ON c.id = clips_fts.id ' +
          'WHERE clips_fts MATCH (SELECT query FROM terms) AND c.deleted_at IS NULL AND (c.expires_at IS NULL OR c.expires_at > $2) AND c.type IN ($3, $4) ' +
          "AND c.pinned = 1 AND EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' END) WHERE value = $5) " +
          'ORDER BY clips_fts.rowid DESC LIMIT $6 + 1), ranked AS MATERIALIZED (SELECT * FROM ' +
          '(SELECT * FROM matches ORDER BY fts_rowid DESC LIMIT $6) ORDER BY rank ASC, updated_at DESC, id DESC LIMIT $7) ' +
          'SELECT c.*, r.rank AS rank, (SELECT count(*) FROM matches) > $6 AS recent_only FROM ranked r JOIN clips c ON c.id = r.id ' +
          'ORDER BY r.rank ASC, r.updated_at DESC, r.id DESC',
      );
      expect(query!.params).toEqual(['"c"* AND "go"*', NOW_ISO, 'text', 'code', 'col', 500, 7]);
      db.calls.length = 0;
      await storageOver().searchClips('go', { after: '2026-01-01T00:00:00.000Z', before: '2026-02-01T00:00:00.000Z' });
      expect(db.matching(/bm25/)[0]!.sql).toContain('AND c.created_at >= $3 AND c.created_at < $4 ORDER BY');
      expect(db.matching(/bm25/)[0]!.params.slice(2, 4)).toEqual(['2026-01-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z']);
      db.calls.length = 0;
      expect(await storageOver().searchClips('&&&')).toEqual([]);
      expect(db.matching(/bm25/)[0]!.params).toEqual(['""', NOW_ISO, 500, 50]);
    });

    it('adds the bm25 bonus and the row position to the scorer\'s scores', async () => {
      db.onSelect(/bm25/, [clipRow({ id: 'best', rank: -3 }), clipRow({ id: 'bad', members: 'x', rank: -4 }), clipRow({ id: 'far', rank: -30 })]);
      const found = await storageOver().searchClips('hello');
      expect(found.map((r) => [r.id, r.score])).toEqual([
        ['best', 17 + 3 / 1000],
        ['far', 0 + 1 / 1000],
      ]);
    });

    it('lists clips for an empty text, pinned ones scoring 1', async () => {
      db.onSelect(/^SELECT id, type/, [clipRow({ id: 'p', pinned: 1 }), clipRow({ id: 'q' })]);
      const found = await storageOver().searchClips('   ', { limit: 2 });
      expect(found).toEqual([
        { id: 'p', score: 1, highlights: [], evidence: [] },
        { id: 'q', score: 0, highlights: [], evidence: [] },
      ]);
      expect(db.matching(/bm25/)).toEqual([]);
      expect(db.matching(/^SELECT id, type/)[0]!.sql).toMatch(/LIMIT \$2 OFFSET \$3$/);
    });
  });

  describe('semantic search', () => {
    const vectorRows = [
      { clip_id: 'same', clip_type: 'text', pinned: 0, distance: 0 },
      { clip_id: 'near', clip_type: 'text', pinned: 1, distance: 1 },
      { clip_id: 'code', clip_type: 'code', pinned: 1, distance: 0.5 },
      { clip_id: 'far', clip_type: 'text', pinned: 1, distance: 2 },
    ];

    beforeEach(() => {
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a' }));
      db.onSelect(/FROM clip_search_vectors WHERE embedding MATCH/, vectorRows);
    });

    it('blends hits above the minimum similarity into the keyword results', async () => {
      const found = await storageOver().searchClips('zzz', { semantic: true, semanticQuery: ' meaning ', limit: 10 });
      expect(calls).toEqual(['query:meaning']);
      const [query] = db.matching(/WHERE embedding MATCH/);
      expect(query!.sql).toBe(
        'SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 ORDER BY distance',
      );
      expect(query!.params[1]).toBe(30);
      expect(found.map((r) => [r.id, r.score, r.similarity])).toEqual([
        ['same', 8, 1],
        ['code', 7, 0.875],
        ['near', 4, 0.5],
      ]);
      expect(found[0]).toMatchObject({ semantic: true, highlights: [], evidence: [{ field: 'semantic', kind: 'vector' }] });
    });

    it('filters hits by type, pin and collection after an over-fetch of eight times the limit', async () => {
      db.onSelect(/^SELECT id FROM clips WHERE deleted_at IS NULL AND EXISTS/, [{ id: 'near' }, { id: 'far' }]);
      const found = await storageOver().searchClips('', { semantic: true, semanticQuery: 'meaning', types: ['text'], pinned: true, collectionId: 'c', limit: 5 });
      expect(db.matching(/WHERE embedding MATCH/)[0]!.params[1]).toBe(40);
      expect(found.filter((r) => r.semantic).map((r) => r.id)).toEqual(['near']);
    });

    it.each([
      ['semantic off', { semantic: false }],
      ['keyword only', { semantic: true, keywordOnly: true }],
      ['an empty semantic query', { semantic: true, semanticQuery: '  ' }],
    ])('answers the keyword results with %s', async (_name, options) => {
      await storageOver().searchClips('text', options);
      expect(calls).toEqual([]);
      expect(db.matching(/embedding MATCH/)).toEqual([]);
    });

    it.each([
      ['answers', true],
      ['refuses (a table with large chunks)', false],
    ])('asks the back end for the neighbours first, and scans the table when it %s', async (_name, answers) => {
      const asked: unknown[] = [];
      const invoke: typeof db.invoke = async (command, args, options) => {
        if (command !== 'database_nearest_vectors') return db.invoke(command, args, options);
        asked.push(args);
        if (!answers) throw 'the vector table keeps large chunks';
        return [vectorRows[2], vectorRows[0]];
      };
      const found = await storageOver({ invoke }).searchClips('zzz', { semantic: true, semanticQuery: 'meaning', limit: 10 });
      expect(asked).toEqual([{ vector: expect.any(Array), k: 30 }]);
      expect(db.matching(/WHERE embedding MATCH/)).toHaveLength(answers ? 0 : 1);
      expect(found.map((r) => r.id)).toEqual(answers ? ['same', 'code'] : ['same', 'code', 'near']);
    });

    it('falls back to the keyword results when the model, the extension or the vector query fails', async () => {
      const keywordOnly = await storageOver().searchClips('x', {});
      expect(await storageOver({ embed: async () => [] }).searchClips('x', { semantic: true })).toEqual(keywordOnly);
      db.failWith('vec0: bad query', 1, /embedding MATCH/);
      expect(await storageOver().searchClips('x', { semantic: true })).toEqual(keywordOnly);
      db.failWith(NO_EXTENSION, 1, /vec_version/);
      expect(await storageOver().searchClips('x', { semantic: true })).toEqual(keywordOnly);
    });
  });

  describe('the vector table', () => {
    it('drops and makes again a table of another dimension, logging the reset, and records the new descriptor', async () => {
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 512, modelVersion: 'model-a', indexVersion: INDEX_VERSION }));
      await storageOver().upsertClip(clipRecord({ id: 'a' }));
      expect(logs).toContainEqual([
        'warn',
        'semantic.index.reset',
        { storedDimensions: 512, dimensions: 384, storedModelVersion: 'model-a', expectedModelVersion: 'model-a' },
      ]);
      const sqls = db.statements().map((s) => s.sql);
      const drop = sqls.indexOf('DROP TABLE IF EXISTS clip_search_vectors');
      const create = sqls.indexOf(
        'CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[384], clip_id TEXT, clip_type TEXT, pinned INTEGER, chunk_size=8)',
      );
      expect(drop).toBeGreaterThan(-1);
      expect(create).toBeGreaterThan(drop);
      const write = db.matching(/^INSERT INTO kv/).at(-1)!;
      // The new table starts with no mappings, and says every embedding it gets is mapped.
      expect(sqls.slice(drop, create)).toContain('DELETE FROM clip_vector_rows');
      expect(JSON.parse(String(write.params[1]))).toEqual({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a', rows: 1 });
    });

    it('reports no index without the extension, and the stale state after a model change', async () => {
      db.onSelect(/SELECT COUNT\(\*\) AS count FROM clips WHERE/, [{ count: 5 }]);
      db.failWith(NO_EXTENSION, 1, /vec_version/);
      expect(await storageOver().semanticIndexStatus()).toEqual({ available: false, indexed: 0, indexable: 5 });

      db.onSelect(/SELECT value FROM kv/, descriptor({ dimensions: 384, modelVersion: 'model-a', indexVersion: INDEX_VERSION, failure: 'cancelled' }));
      db.onSelect(/SELECT COUNT\(\*\) AS count FROM clip_search_vectors/, [{ count: 4 }]);
      expect(await storageOver({ modelVersion: () => 'model-b' }).semanticIndexStatus()).toEqual({
        available: true,
        indexed: 0,
        indexable: 5,
        modelVersion: 'model-a',
        expectedModelVersion: 'model-b',
        indexVersion: INDEX_VERSION,
        expectedIndexVersion: INDEX_VERSION,
        mismatch: { reason: 'model-version', from: 'model-a', to: 'model-b' },
        versionMismatch: true,
        bytes: 4 * 1584,
        failure: 'cancelled',
      });
    });
  });

  describe('the count of clips to index', () => {
    const FULL_COUNT = /^SELECT COUNT\(\*\) AS count FROM clips WHERE deleted_at IS NULL AND \(expires_at IS NULL OR expires_at > \$1\) AND sensitive = 0$/;

    it.each([
      ['comes from the kept counters when they are complete', [{ count: 7 }], 7, 0],
      ['is made over the clips while the counters are being filled', [{ count: null }], 5, 1],
      ['is made over the clips when the counters cannot be read', 'fails', 5, 1],
    ] as const)('%s', async (_case, kept, indexable, fullCounts) => {
      db.onSelect(FULL_COUNT, [{ count: 5 }]);
      if (kept === 'fails') db.failWith('no such table: clip_counts', 1, /FROM clip_counts/);
      else db.onSelect(/FROM clip_counts/, kept);
      db.failWith(NO_EXTENSION, 1, /vec_version/);
      expect(await storageOver().semanticIndexStatus()).toEqual({ available: false, indexed: 0, indexable });
      expect(db.matching(FULL_COUNT)).toHaveLength(fullCounts);
      // The expired clips the counters still count are taken off, as of now.
      expect(db.matching(/FROM clip_counts/)[0]?.params).toEqual([expect.stringMatching(/^\d{4}-\d\d-\d\dT/)]);
    });

    it('is read once in a backfill that stops for a missing model, and not at all beyond its end status', async () => {
      db.onSelect(/FROM clip_counts/, [{ count: 3 }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ dimensions: 384, modelVersion: 'model-a', indexVersion: INDEX_VERSION }));
      const status = await storageOver({ embed: async () => null }).backfillEmbeddings();
      expect(status).toMatchObject({ available: true, indexable: 3 });
      expect(db.matching(/FROM clip_counts/)).toHaveLength(1);
      expect(db.matching(FULL_COUNT)).toHaveLength(0);
    });
  });

  describe('backfill', () => {
    const kvWrites = (): unknown[] => db.matching(/^INSERT INTO kv/).map((s) => JSON.parse(String(s.params[1])));

    const PAGED = /FROM clips WHERE .* AND id > \$2 ORDER BY id LIMIT \$3$/;

    beforeEach(() => {
      db.onSelect(/^SELECT count\(\*\) AS n FROM clips WHERE/, [{ n: 3 }]);
      db.onSelect(PAGED, (params) => (params[1] === '' ? ['a', 'b', 'c'].map((id) => clipRow({ id, sensitive: id === 'b' ? 1 : 0 })) : []));
    });

    it('finds the clips without a vector by the vector table itself while its embeddings are not all mapped', async () => {
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a' }));
      db.failWith('database is locked', 1, /clip_search_vectors_rowids/);
      await storageOver().backfillEmbeddings({ batchSize: 2 });
      expect(logs.map(([, event]) => event)).toContain('storage.vectors.adopt.failed');
      expect(db.matching(PAGED)[0]!.sql).toContain('AND id NOT IN (SELECT clip_id FROM clip_search_vectors)');
    });

    it('embeds the clips without a vector, pausing after each batch, and stores the expected versions', async () => {
      db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
      db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a', failure: 'cancelled', rows: 1 }));
      const progress: [number, number][] = [];
      await storageOver().backfillEmbeddings({ batchSize: 2, onProgress: (done, total) => progress.push([done, total]) });
      expect(calls).toEqual(['query:vondo', 'passage:text hello hello', 'passage:text hello hello']);
      expect(progress).toEqual([[1, 3], [2, 3], [3, 3]]);
      expect(sleeps).toEqual([40]);
      expect(db.matching(PAGED)[0]!.sql).toContain('AND id NOT IN (SELECT clip_id FROM clip_vector_rows)');
      // Each embedding replaces any of its clip by rowid, and is mapped in the same batch.
      expect(new Set(db.matching(/^DELETE FROM clip_search_vectors/).map((s) => s.sql))).toEqual(new Set([VECTOR_DELETE_SQL]));
      const [batch] = db.callsOf('database_execute_batch').filter((call) => call.statements.some((s) => s.sql === VECTOR_INSERT_SQL));
      expect(batch!.statements.map((s) => s.sql).slice(0, 4)).toEqual([VECTOR_DELETE_SQL, VECTOR_UNMAP_SQL, VECTOR_INSERT_SQL, VECTOR_MAP_SQL]);
      expect(kvWrites().at(-1)).toEqual({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a', indexVersion: INDEX_VERSION, rows: 1 });
    });

    it('reads the clips a page of 200 at a time after the last id, never the whole library at once', async () => {
      const ids = Array.from({ length: 201 }, (_, i) => `c${String(i).padStart(3, '0')}`);
      db.onSelect(/^SELECT count\(\*\) AS n FROM clips WHERE/, [{ n: ids.length }]);
      db.onSelect(PAGED, (params) => ids.filter((id) => id > String(params[1])).slice(0, Number(params[2])).map((id) => clipRow({ id })));
      const progress: [number, number][] = [];
      await storageOver().backfillEmbeddings({ onProgress: (done, total) => progress.push([done, total]) });
      expect(db.matching(PAGED).map((statement) => statement.params.slice(1))).toEqual([
        ['', 200],
        ['c199', 200],
      ]);
      expect(calls.filter((call) => call.startsWith('passage:'))).toHaveLength(201);
      expect(progress.at(-1)).toEqual([201, 201]);
    });

    it.each([
      ['an aborted signal', { signal: { aborted: true } }, 0],
      ['a stop after the first batch', { batchSize: 2, shouldContinue: () => false }, 2],
    ])('records "cancelled" on %s', async (_name, options, embedded) => {
      await storageOver().backfillEmbeddings(options);
      expect(calls.filter((call) => call.startsWith('passage:'))).toHaveLength(embedded === 0 ? 0 : 1);
      expect(kvWrites().at(-1)).toMatchObject({ failure: 'cancelled' });
    });

    describe('vector writes', () => {
      const ids = ['a', 'b', 'c', 'd', 'e'];
      const batchedIds = (): unknown[][] =>
        db
          .callsOf('database_execute_batch')
          .map((call) => call.statements.filter((s) => s.sql === VECTOR_INSERT_SQL).map((s) => s.params[1]))
          .filter((ids) => ids.length > 0);

      beforeEach(() => {
        db.onSelect(/^SELECT count\(\*\) AS n FROM clips WHERE/, [{ n: ids.length }]);
        db.onSelect(PAGED, (params) => (params[1] === '' ? ids.map((id) => clipRow({ id })) : []));
        db.onSelect(/FROM sqlite_master/, [{ name: 'clip_search_vectors' }]);
        db.onSelect(/SELECT value FROM kv/, descriptor({ provider: 'sqlite-vec', dimensions: 384, modelVersion: 'model-a', rows: 1 }));
      });

      it('writes each batch in one transaction, the last partial one included, pausing after each full batch', async () => {
        await storageOver().backfillEmbeddings({ batchSize: 2 });
        expect(batchedIds()).toEqual([['a', 'b'], ['c', 'd'], ['e']]);
        expect(sleeps).toEqual([40, 40]);
        expect(kvWrites().at(-1)).not.toHaveProperty('failure');
      });

      it('stores the vectors embedded before a cancel in the middle of a batch', async () => {
        const signal = { get aborted() { return calls.length >= 3; } };
        await storageOver().backfillEmbeddings({ batchSize: 4, signal });
        expect(calls.filter((call) => call.startsWith('passage:'))).toHaveLength(2);
        expect(batchedIds()).toEqual([['a', 'b']]);
        expect(kvWrites().at(-1)).toMatchObject({ failure: 'cancelled' });
      });

      it('stores the vectors one by one when the batch transaction fails, each failure costing only its own row', async () => {
        db.failWith('constraint failed', 2, /^INSERT INTO clip_search_vectors/);
        await storageOver().backfillEmbeddings({ batchSize: 8 });
        // The batch and then the first clip's own batch fail; the other four are stored.
        expect(batchedIds()).toEqual([ids, ...ids.map((id) => [id])]);
        expect(kvWrites().at(-1)).not.toHaveProperty('failure');
      });
    });

    it('records "model-missing" when the probe answers nothing, and invalidates a stale index first', async () => {
      db.onSelect(/SELECT value FROM kv/, descriptor({ dimensions: 384, modelVersion: 'old', indexVersion: INDEX_VERSION }));
      await storageOver({ embed: async () => null }).backfillEmbeddings();
      const sqls = db.statements().map((s) => s.sql);
      expect(sqls).toContain('DROP TABLE IF EXISTS clip_search_vectors');
      expect(kvWrites()).toContainEqual(null);
      expect(kvWrites().at(-1)).toEqual({ dimensions: 384, modelVersion: 'old', indexVersion: INDEX_VERSION, failure: 'model-missing' });
    });

    it('never throws: a failure is recorded as its kind', async () => {
      db.failWith('database disk image is malformed', 1, PAGED);
      const status = await storageOver().backfillEmbeddings();
      expect(status.available).toBe(true);
      expect(kvWrites().at(-1)).toMatchObject({ failure: 'database' });
    });
  });

  describe('start-up maintenance', () => {
    it('does nothing but open the connection outside the maintaining window', async () => {
      await storageOver({ maintenance: false }).init();
      expect(db.statements().map((s) => s.sql)).toEqual(['PRAGMA busy_timeout = 5000', 'PRAGMA journal_mode = WAL']);
      expect(logs).toContainEqual(['debug', 'storage.init.skipMaintenance', {}]);
    });

    it('upgrades an old full-text layout, trims revisions, inlines envelopes, detects the extension and rebuilds a stale index', async () => {
      const sealed = (text: string, key = KEY): string => JSON.stringify(fakeCodec.sealText(key, text));
      db.onSelect(/PRAGMA table_info/, [{ name: 'id' }, { name: 'title' }, { name: 'preview' }, { name: 'type' }]);
      db.onSelect(/SELECT id, content, html FROM clips WHERE id > \$1/, (params) =>
        params[0] === ''
          ? [
              { id: 'a', content: sealed('alpha'), html: sealed('<b>alpha</b>') },
              { id: 'b', content: sealed('beta'), html: null },
              { id: 'c', content: sealed('lost', OLD_KEY), html: null },
            ]
          : [],
      );
      db.onSelect(/SELECT id, content FROM clip_revisions/, (params) => (params[0] === '' ? [{ id: 'r', content: sealed('old text') }] : []));
      db.onSelect(/^SELECT id FROM clips LIMIT 1/, [{ id: 'a' }]);
      db.onSelect(/^SELECT id FROM clips_fts LIMIT 1/, [{ id: 'a' }]);
      db.onSelect(/SELECT value FROM kv/, [{ value: '{"version":2}' }]);
      const storage = storageOver({ maintenance: true });
      await storage.init();
      await storage.fullTextSettled();

      const sqls = db.statements().map((s) => s.sql);
      const order = [
        'PRAGMA table_info(clips_fts)',
        'DROP TABLE IF EXISTS clips_fts',
        "CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview, type UNINDEXED, body, tokenize = 'vondo_words')",
        "DELETE FROM clip_revisions WHERE reason <> 'conflict'",
        'UPDATE clips SET content = $1, html = $2 WHERE id = $3',
        'UPDATE clip_revisions SET content = $1 WHERE id = $2',
        'SELECT vec_version() AS version',
        'SELECT rowid AS top FROM clips_fts ORDER BY rowid DESC LIMIT 1',
        'DELETE FROM clips_fts_rows',
      ].map((sql) => sqls.lastIndexOf(sql));
      expect(order.every((at, i) => at > -1 && (i === 0 || at > order[i - 1]!))).toBe(true);
      expect(db.matching(/^UPDATE clips SET/).map((s) => s.params)).toEqual([
        ['alpha', '<b>alpha</b>', 'a'],
        ['beta', null, 'b'],
      ]);
      expect(db.matching(/^UPDATE clip_revisions/).map((s) => s.params)).toEqual([['old text', 'r']]);
      expect(logs).toContainEqual(['warn', 'storage.init.envelopeUnreadable', { rows: 1 }]);
      const marker = db.matching(/^INSERT INTO kv/).at(-1)!;
      expect(marker.params).toEqual(['enrichedSearchIndex', '{"version":4}']);
    });

    it('leaves a current full-text index alone', async () => {
      db.onSelect(/PRAGMA table_info/, [{ name: 'id' }, { name: 'body' }]);
      db.onSelect(/^SELECT id FROM clips LIMIT 1/, [{ id: 'a' }]);
      db.onSelect(/^SELECT id FROM clips_fts LIMIT 1/, [{ id: 'a' }]);
      db.onSelect(/SELECT value FROM kv/, [{ value: '{"version":4}' }]);
      await storageOver({ maintenance: true }).init();
      expect(db.matching(/clips_fts/).map((s) => s.sql)).toEqual(['PRAGMA table_info(clips_fts)', 'SELECT id FROM clips_fts LIMIT 1']);
    });
  });
});
