// The search index over a real database: FTS5 queries, the sqlite-vec table, the semantic blend, the
// index status and backfill, and start-up maintenance. The body takes a factory that answers a
// `SqlStorage` over an empty library behind the database commands (with SQLCipher, FTS5 and
// sqlite-vec), so the same checks run wherever such a back end exists.

import { beforeEach, describe, expect, it } from 'vitest';
import type { KeywordScorer } from '../../src/storage/clip-rules.ts';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import type { SqlRow } from '../../src/database/bridge.ts';
import { decryptorOver } from '../../src/storage/engine.ts';
import { silentLogger } from '../../src/storage/seams.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { FTS_DELETE_SQL, fullTextInsert } from '../../src/storage/fts-rows.ts';
import { queuedRows, SWEPT_TABLES } from '../../src/storage/sql/derived-sweep.ts';
import { INDEX_VERSION } from '../../src/storage/search-rules.ts';
import { rebuildPageSql } from '../../src/storage/sql-search-index.ts';
import { vectorDelete, vectorInsert } from '../../src/storage/vector-rows.ts';
import type { TextEmbedder } from '../../src/storage/sql-search-index.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import type { SqlValue } from '../../src/database/sql.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';
import { emptyingStatements } from '../storage/empty-library.ts';

export interface IndexCheckOptions {
  readonly embed?: TextEmbedder;
  readonly modelVersion?: () => string | null;
  readonly fullTextBodies?: () => boolean;
  readonly scorer?: KeywordScorer;
  readonly searchWords?: (clip: { readonly type: string }) => string;
  readonly maintenance?: boolean;
  readonly sleep?: (ms: number) => Promise<void>;
}

export interface IndexSubject {
  /** Over the fixtures' codec, with `KEY` as the current key. */
  readonly storage: SqlStorage;
  /** Runs a select on the same database, for looking behind the storage. */
  select(sql: string, params?: readonly SqlValue[]): Promise<SqlRow[]>;
  execute(sql: string, params?: readonly SqlValue[]): Promise<void>;
}

/** Every document the full-text query found, in its order: what FTS5 matched, unfiltered. */
export const passThroughScorer: KeywordScorer = (documents) =>
  documents.map((doc) => ({ id: doc.id, score: 0, highlights: [], evidence: [] }));

export const DIMENSIONS = 384;

/** A bag of words hashed into 384 numbers: texts sharing words point the same way. */
export function fakeEmbedder(calls: string[] = []): TextEmbedder {
  return async (text, kind) => {
    calls.push(`${kind}:${text}`);
    const vector = new Array<number>(DIMENSIONS).fill(0);
    const words = text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((word) => word !== '');
    if (words.length === 0) return null;
    for (const word of words) {
      let hash = 2166136261;
      for (const ch of word) hash = Math.imul(hash ^ ch.codePointAt(0)!, 16777619) >>> 0;
      vector[hash % DIMENSIONS]! += 1;
    }
    return vector;
  };
}

async function until(condition: () => Promise<boolean>, what: string): Promise<void> {
  for (let i = 0; i < 100; i += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** The rows a select answers; none when its table is not made yet. */
async function orEmpty(select: () => Promise<SqlRow[]>): Promise<SqlRow[]> {
  try {
    return await select();
  } catch (error) {
    if (String(error).includes('no such table')) return [];
    throw error;
  }
}

/**
 * Answers a storage over the library; with `fresh` the library is emptied first (every table, the
 * vector table dropped), otherwise the storage is a new window over the same library.
 */
/**
 * A seeded sequence of writes over `count` clip ids through every write path: inserts and edits alone or
 * in bulk, captures, retypes, pins, conceals, reveals, trashing, restoring and purging. Answers the clips
 * as the sequence left them (purged ones gone).
 */
async function randomWrites(storage: SqlStorage, seed: number, steps: number, count: number): Promise<Map<string, ClipRecord>> {
  const next = (n: number): number => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const words = ['amber', 'birch', 'cedar', 'delta', 'ember', 'fjord'];
  const clips = new Map<string, ClipRecord>();
  const texts = new Map<string, string>();
  let tick = 0;
  const version = (id: string, change: Partial<ClipRecord> & { text?: string }): ClipRecord => {
    tick += 1;
    const text = change.text ?? `${words[next(6)]} ${words[next(6)]} ${tick}`;
    texts.set(id, text);
    return clipRecord({
      ...(clips.get(id) ?? {}),
      id,
      text,
      title: `${words[next(6)]} title`,
      hash: `sha256:${text}`,
      ...change,
      updatedAt: new Date(Date.UTC(2026, 0, 1, 0, 0, tick)).toISOString(),
    });
  };
  for (let step = 0; step < steps; step += 1) {
    const id = `c${next(count)}`;
    const known = clips.get(id);
    const kept = texts.get(id);
    const action = known === undefined ? 0 : next(10);
    let record: ClipRecord | null = null;
    switch (action) {
      case 0: // inserted or edited, alone or in bulk
      case 1:
        record = version(id, {});
        if (next(2) === 0) await storage.upsertClip(record);
        else await storage.upsertClips([record]);
        break;
      case 2: // captured again
        record = version(id, {});
        await storage.commitCapture(record, []);
        break;
      case 3: // retyped
        record = version(id, { type: known!.type === 'text' ? 'code' : 'text' });
        await storage.commitClipMutations([record], []);
        break;
      case 4: // pinned or unpinned
        record = version(id, { pinned: !known!.pinned, text: kept });
        await storage.commitClipMutations([record], []);
        break;
      case 5: // concealed
        record = version(id, { sensitive: true, text: kept });
        await storage.commitClipMutations([record], []);
        break;
      case 6: // revealed
        record = version(id, { sensitive: false, text: kept });
        await storage.upsertClip(record);
        break;
      case 7: // trashed
        record = version(id, { deletedAt: '2026-01-05T00:00:00.000Z', text: kept });
        await storage.commitClipMutations([record], []);
        break;
      case 8: // restored
        record = version(id, { deletedAt: undefined, text: kept });
        await storage.upsertClip(record);
        break;
      default: // purged
        await storage.deleteClips([id]);
        clips.delete(id);
    }
    if (record !== null) clips.set(id, record);
  }
  return clips;
}

export type IndexSubjectFactory = (options: IndexCheckOptions, fresh: boolean) => Promise<IndexSubject>;

export function describeSearchIndexChecks(name: string, factory: IndexSubjectFactory): void {
  describe(`search index: ${name}`, () => {
    let version = 'model-a';
    let calls: string[] = [];
    let subject: IndexSubject;
    let storage: SqlStorage;
    let opened = false;

    const make = async (options: Partial<IndexCheckOptions> = {}, fresh = false): Promise<void> => {
      // A storage that maintains the tables goes on rewriting full-text rows after its check has ended;
      // the next one waits for it, or the rewrite (with that storage's settings) lands on its clips.
      if (opened) await storage.fullTextSettled();
      opened = true;
      subject = await factory(
        {
          embed: fakeEmbedder(calls),
          modelVersion: () => version,
          scorer: passThroughScorer,
          ...options,
        },
        fresh,
      );
      storage = subject.storage;
      storage.setActiveGroupKey(KEY);
      await storage.init();
    };
    const vectorIds = async (): Promise<string[]> => {
      try {
        return (await subject.select('SELECT clip_id FROM clip_search_vectors ORDER BY clip_id')).map((row) => String(row.clip_id));
      } catch {
        return [];
      }
    };
    const ids = (results: readonly { readonly id: string }[]): string[] => results.map((result) => result.id);

    beforeEach(async () => {
      version = 'model-a';
      calls = [];
      await make({}, true);
    });

    it('searches "c++ & go" and texts of punctuation alone without error', async () => {
      await storage.upsertClips([
        clipRecord({ id: 'a', text: 'c++ and go notes' }),
        clipRecord({ id: 'b', text: 'go home' }),
        clipRecord({ id: 'c', text: 'cobol and golang' }),
      ]);
      expect(ids(await storage.searchClips('c++ & go')).sort()).toEqual(['a', 'c']);
      for (const text of ['&&& ***', '"', '"")(*', 'NEAR(', '-', '^', ':', 'AND OR NOT']) {
        const found = await storage.searchClips(text);
        expect(Array.isArray(found)).toBe(true);
      }
      expect(await storage.searchClips('*** ++ ()')).toEqual([]);
      expect(ids(await storage.searchClips('AND')).sort()).toEqual(['a', 'c']);
    });

    it('keeps a sensitive clip out of the vectors and its preview and body out of the full-text row', async () => {
      await make({ fullTextBodies: () => true, searchWords: (clip) => (clip.type === 'text' ? 'textword' : '') });
      const secret = clipRecord({ id: 's', text: 'hunter2 password', title: 'Concealed', sensitive: true });
      const open = clipRecord({ id: 'o', text: 'open words' });
      await storage.commitCapture(secret, []);
      await storage.commitCapture(open, []);
      await storage.upsertClip(clipRecord({ id: 's2', text: 'another secret', sensitive: true }));
      await until(async () => (await vectorIds()).includes('o'), 'the open clip to be embedded');
      expect(await storage.backfillEmbeddings({})).toMatchObject({ indexed: 1, indexable: 1 });
      expect(await vectorIds()).toEqual(['o']);
      const [row] = await subject.select('SELECT title, preview, body FROM clips_fts WHERE id = $1', ['s']);
      expect(row).toEqual({ title: 'Concealed', preview: 'textword', body: '' });
      expect(await storage.searchClips('hunter2')).toEqual([]);
      expect(ids(await storage.searchClips('concealed'))).toEqual(['s']);
      expect(calls.some((call) => call.includes('hunter2') || call.includes('secret'))).toBe(false);
    });

    it('embeds a queued clip as it is when its turn comes, and a closed storage stores no more vectors', async () => {
      // The model answers passages only once let go: captures queue up behind the first one.
      let release: () => void = () => undefined;
      let held = new Promise<void>((resolve) => (release = resolve));
      const started: string[] = [];
      let answered = 0;
      const embed = fakeEmbedder(calls);
      await make({
        embed: async (text, kind) => {
          if (kind !== 'passage') return embed(text, kind);
          started.push(text);
          await held;
          answered += 1;
          return embed(text, kind);
        },
      });
      const clip = (id: string, more: Partial<ClipRecord> = {}) => clipRecord({ id, text: `words of ${id}`, ...more });
      for (const id of ['a', 'b', 'c', 'd']) await storage.commitCapture(clip(id), []);
      await until(async () => started.length === 1, 'the first clip to reach the model');
      // While the model runs on a: a is concealed, b concealed, c deleted, d expired.
      await storage.commitClipMutations(
        [
          clip('a', { sensitive: true }),
          clip('b', { sensitive: true }),
          clip('c', { deletedAt: '2026-01-02T00:00:00.000Z' }),
          clip('d', { expiresAt: '2000-01-01T00:00:00.000Z' }),
        ],
        [],
      );
      await storage.commitCapture(clip('z'), []);
      release();
      await until(async () => (await vectorIds()).includes('z'), 'the last capture to be embedded');
      expect(await vectorIds()).toEqual(['z']);
      expect(started).toHaveLength(2);

      held = new Promise<void>((resolve) => (release = resolve));
      await storage.commitCapture(clip('p'), []);
      await storage.commitCapture(clip('q'), []);
      await until(async () => started.length === 3, 'p to reach the model');
      // Closed while the model runs on p: neither p nor q gets a vector.
      storage.close();
      release();
      await until(async () => answered === 3, 'the model to answer for p');
      expect(await vectorIds()).toEqual(['z']);
      expect(started).toHaveLength(3);
    });

    it('blends a semantic hit above the minimum score and drops those below it', async () => {
      await storage.upsertClip(clipRecord({ id: 'budget', text: 'quarterly budget review' }));
      await storage.upsertClip(clipRecord({ id: 'zoo', text: 'zebra giraffe' }));
      await storage.upsertClip(clipRecord({ id: 'both', text: 'budget zebra' }));
      const found = await storage.searchClips('zebra', { semantic: true, semanticQuery: 'budget review quarterly' });
      const byId = new Map(found.map((result) => [result.id, result]));
      expect([...byId.keys()].sort()).toEqual(['both', 'budget', 'zoo']);
      expect(byId.get('budget')).toMatchObject({ semantic: true, evidence: [{ field: 'semantic', kind: 'vector' }] });
      expect(byId.get('budget')!.similarity as number).toBeGreaterThan(0.35);
      expect(byId.get('zoo')!.similarity).toBeUndefined();
      // A text equal to the clip's embedding text: distance 0, similarity 1, score 8.
      const exact = await storage.searchClips('', { semantic: true, semanticQuery: 'text quarterly budget review quarterly budget review' });
      const hit = exact.find((result) => result.id === 'budget')!;
      expect(hit.similarity as number).toBeCloseTo(1, 5);
      expect(hit.score).toBeCloseTo(8, 4);
      expect(ids(await storage.searchClips('zebra', { semantic: true, keywordOnly: true, semanticQuery: 'budget' })).sort()).toEqual(['both', 'zoo']);
    });

    it('reports a model change as a mismatch until the backfill rebuilds the index', async () => {
      await storage.upsertClips([clipRecord({ id: 'a', text: 'one' }), clipRecord({ id: 'b', text: 'two' }), clipRecord({ id: 'x', text: 'gone', deletedAt: '2026-01-02T00:00:00.000Z' })]);
      const progress: [number, number][] = [];
      const first = await storage.backfillEmbeddings({ onProgress: (done, total) => progress.push([done, total]) });
      expect(first).toMatchObject({ available: true, indexed: 2, indexable: 2, modelVersion: 'model-a', indexVersion: INDEX_VERSION, mismatch: null, failure: null });
      expect(progress).toEqual([[1, 2], [2, 2]]);
      version = 'model-b';
      expect(await storage.semanticIndexStatus()).toMatchObject({
        indexed: 0,
        indexable: 2,
        versionMismatch: true,
        mismatch: { reason: 'model-version', from: 'model-a', to: 'model-b' },
      });
      const rebuilt = await storage.backfillEmbeddings({});
      expect(rebuilt).toMatchObject({ indexed: 2, indexable: 2, modelVersion: 'model-b', expectedModelVersion: 'model-b', mismatch: null });
      expect(rebuilt.bytes).toBe(2 * (384 * 4 + 48));
      expect(await vectorIds()).toEqual(['a', 'b']);
    });

    it('stores no vector for a clip concealed while its batch is being embedded', async () => {
      await storage.upsertClips([clipRecord({ id: 'a', text: 'one' }), clipRecord({ id: 'b', text: 'two' }), clipRecord({ id: 'c', text: 'three' })]);
      const embed = fakeEmbedder(calls);
      let concealed = false;
      await make({
        embed: async (text, kind) => {
          if (text.includes('three') && !concealed) {
            concealed = true;
            await storage.upsertClip(clipRecord({ id: 'a', text: 'one', sensitive: true }));
          }
          return embed(text, kind);
        },
      });
      expect(await storage.backfillEmbeddings({ batchSize: 8 })).toMatchObject({ indexed: 2, indexable: 2, failure: null });
      expect(concealed).toBe(true);
      expect(await vectorIds()).toEqual(['b', 'c']);
    });

    it('records a missing model and a cancellation, and clears them with a complete backfill', async () => {
      await storage.upsertClips([clipRecord({ id: 'a', text: 'one' })]);
      await make({ embed: async () => null });
      expect(await storage.backfillEmbeddings({})).toMatchObject({ failure: 'model-missing' });
      await make();
      expect(await storage.backfillEmbeddings({ signal: { aborted: true } })).toMatchObject({ failure: 'cancelled', indexed: 0 });
      expect(await storage.backfillEmbeddings({})).toMatchObject({ failure: null, indexed: 1 });
    });

    it('finds a body word only while full-text bodies are on, after the rebuild', async () => {
      let bodies = false;
      await make({ fullTextBodies: () => bodies });
      await storage.upsertClips([clipRecord({ id: 'a', text: 'visible', title: 'Title', preview: 'short' }), clipRecord({ id: 'b', text: 'words' })]);
      await storage.upsertClip(clipRecord({ id: 'a', text: 'secretbodyword', title: 'Title', preview: 'short', hash: 'h2' }));
      expect(await storage.searchClips('secretbodyword')).toEqual([]);
      bodies = true;
      await storage.rebuildSearchIndex!();
      expect(ids(await storage.searchClips('secretbodyword'))).toEqual(['a']);
    });

    it('rebuilds the full-text rows once at a maintained start when their layout version is old', async () => {
      await storage.upsertClips([clipRecord({ id: 'a', text: 'alpha' })]);
      await subject.execute('DELETE FROM clips_fts');
      await subject.execute("INSERT INTO kv (key, value) VALUES ('enrichedSearchIndex', '{\"version\":2}') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      await make({ maintenance: false });
      expect(await storage.searchClips('alpha')).toEqual([]);
      await make({ maintenance: true });
      await storage.fullTextSettled();
      expect(ids(await storage.searchClips('alpha'))).toEqual(['a']);
      const [marker] = await subject.select("SELECT value FROM kv WHERE key = 'enrichedSearchIndex'");
      expect(JSON.parse(String(marker!.value))).toEqual({ version: 4 });
    });

    /** Every full-text row with its mapping, in id order; a row without a mapping shows as `unmapped`. */
    const fullTextRows = async (): Promise<SqlRow[]> =>
      subject.select(
        'SELECT f.id, coalesce(m.clip_id, $1) AS mapped, f.title, f.preview, f.type, f.body FROM clips_fts f ' +
          'LEFT JOIN clips_fts_rows m ON m.fts_rowid = f.rowid ORDER BY f.id, f.rowid',
        ['unmapped'],
      );

    it('keeps one mapped full-text row per live clip through random writes, equal to a full rebuild', async () => {
      await make({ fullTextBodies: () => true, searchWords: (clip) => `kind${clip.type}` });
      const clips = await randomWrites(storage, 23, 120, 12);
      const written = await fullTextRows();
      expect(written.every((row) => row.mapped === row.id)).toBe(true);
      const liveIds = [...clips.values()].filter((clip) => clip.deletedAt === undefined).map((clip) => clip.id);
      expect(written.map((row) => row.id)).toEqual([...liveIds].sort());
      const found = ids(await storage.searchClips('amber kindcode')).sort();

      await storage.rebuildSearchIndex!();
      expect(await fullTextRows()).toEqual(written);
      expect(ids(await storage.searchClips('amber kindcode')).sort()).toEqual(found);
    });

    it('upgrades rows of an older layout in background batches while searches and captures go on', async () => {
      await make({ searchWords: (clip) => `kind${clip.type}` });
      await storage.upsertClips([
        clipRecord({ id: 'a', text: 'alpha one' }),
        clipRecord({ id: 'b', text: 'bravo two' }),
        clipRecord({ id: 'c', text: 'charlie three' }),
        clipRecord({ id: 'gone', text: 'trashed word', deletedAt: '2026-01-05T00:00:00.000Z' }),
      ]);
      // Rows as an older version left them: no kind words, no mappings, a second row of "a" and rows of
      // a trashed and a purged clip.
      await subject.execute('DELETE FROM clips_fts_rows');
      await subject.execute('DELETE FROM clips_fts');
      await subject.execute(
        "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, '' FROM clips " +
          "UNION ALL SELECT 'a', 'alpha one', 'alpha one', 'text', '' UNION ALL SELECT 'purged', 'alpha', 'alpha', 'text', ''",
      );
      await subject.execute("UPDATE kv SET value = '{\"version\":3}' WHERE key = 'enrichedSearchIndex'");

      // The upgrade stops at its first pause until released.
      let release: () => void = () => undefined;
      const held = new Promise<void>((resolve) => (release = resolve));
      let pauses = 0;
      const sleep = (): Promise<void> => {
        pauses += 1;
        return held;
      };
      await make({ searchWords: (clip) => `kind${clip.type}`, maintenance: true, sleep });
      await until(async () => pauses > 0, 'the upgrade to pause');

      // Mid-upgrade: old rows still answer, a capture is indexed at once, nothing answers twice.
      expect(ids(await storage.searchClips('alpha'))).toEqual(['a']);
      await storage.commitCapture(clipRecord({ id: 'd', text: 'delta four' }), []);
      expect(ids(await storage.searchClips('delta kindtext'))).toEqual(['d']);
      await storage.upsertClip(clipRecord({ id: 'b', text: 'bravo edited', hash: 'sha256:b2', updatedAt: '2026-01-02T00:00:00.000Z' }));
      expect(ids(await storage.searchClips('edited'))).toEqual(['b']);

      release();
      await storage.fullTextSettled();
      expect(ids(await storage.searchClips('kindtext')).sort()).toEqual(['a', 'b', 'c', 'd']);
      const upgraded = await fullTextRows();
      expect(upgraded.every((row) => row.mapped === row.id)).toBe(true);
      await storage.rebuildSearchIndex!();
      expect(await fullTextRows()).toEqual(upgraded);
      const [marker] = await subject.select("SELECT value FROM kv WHERE key = 'enrichedSearchIndex'");
      expect(JSON.parse(String(marker!.value))).toEqual({ version: 4 });
      expect(await subject.select("SELECT value FROM kv WHERE key = 'fullTextUpgrade'")).toEqual([]);
    });

    /** Every embedding with its mapping, in clip id order; one without a mapping shows as `unmapped`. */
    const vectorRows = async (): Promise<SqlRow[]> =>
      orEmpty(() =>
        subject.select(
          'SELECT v.clip_id, coalesce(m.clip_id, $1) AS mapped, v.clip_type, v.pinned, vec_to_json(v.embedding) AS embedding ' +
            'FROM clip_search_vectors v LEFT JOIN clip_vector_rows m ON m.vector_rowid = v.rowid ORDER BY v.clip_id, v.rowid',
          ['unmapped'],
        ),
      );
    /** Waits until the embeddings are those of `expected` clips and the model has stopped being asked. */
    const embeddingsSettle = async (expected: readonly string[]): Promise<void> => {
      let asked = -1;
      let found = '';
      await until(async () => {
        const quiet = calls.length === asked;
        asked = calls.length;
        found = await vectorRows().then(
          (rows) => rows.map((row) => `${String(row.clip_id)}:${String(row.mapped)}`).join(),
          (error: unknown) => String(error),
        );
        return quiet && found === [...expected].sort().map((id) => `${id}:${id}`).join();
      }, 'the embeddings to settle').catch((error: unknown) => {
        throw new Error(`${String(error)}; found ${found}`);
      });
    };
    /** The embeddings as a full rebuild makes them: the table dropped, then every indexable clip embedded. */
    const rebuiltVectors = async (): Promise<SqlRow[]> => {
      await storage.invalidateSemanticIndex();
      await storage.backfillEmbeddings({});
      return vectorRows();
    };

    it('keeps one mapped embedding per live unconcealed clip through random writes, equal to a full rebuild', async () => {
      const clips = await randomWrites(storage, 41, 100, 10);
      const indexable = [...clips.values()].filter((clip) => clip.deletedAt === undefined && !clip.sensitive).map((clip) => clip.id);
      await embeddingsSettle(indexable);
      const written = await vectorRows();
      expect(written.every((row) => row.mapped === row.clip_id)).toBe(true);
      expect(await subject.select('SELECT count(*) AS n FROM clip_vector_rows')).toEqual([{ n: indexable.length }]);
      const found = ids(await storage.searchClips('amber', { semantic: true })).sort();

      expect(await rebuiltVectors()).toEqual(written);
      expect(ids(await storage.searchClips('amber', { semantic: true })).sort()).toEqual(found);
    });

    it('deletes and replaces a clip embedding by rowid, never by a scan of the vector table', async () => {
      await storage.upsertClip(clipRecord({ id: 'a', text: 'alpha' }));
      await embeddingsSettle(['a']);
      const plan = async (sql: string, params: readonly SqlValue[]): Promise<string> =>
        (await subject.select(`EXPLAIN QUERY PLAN ${sql}`, params))
          .map((row) => String(row.detail))
          .filter((detail) => detail.includes('clip_search_vectors'))
          .join('\n');
      const byRowid = await plan('SELECT clip_id FROM clip_search_vectors WHERE rowid = $1', [1]);
      const scan = await plan('SELECT clip_id FROM clip_search_vectors WHERE clip_id = $1', ['a']);
      expect(byRowid).not.toEqual(scan);
      // Each statement's reading part: the page's queries may not write, not even to explain.
      for (const statement of [...vectorDelete('a'), ...vectorInsert(['[]', 'a', 'text', 0, '2026-01-01T00:00:00.000Z'])]) {
        const read = statement.sql.replace(/^DELETE FROM clip_search_vectors/, 'SELECT rowid FROM clip_search_vectors').replace(/^INSERT .*? SELECT/, 'SELECT').replace(/ ON CONFLICT.*$/, '');
        if (!read.includes('FROM clip_search_vectors')) continue;
        expect(await plan(read, statement.params), statement.sql).not.toEqual(scan);
      }
    });

    it('adopts the embeddings of an older table in background batches while captures go on', async () => {
      for (const [id, text] of [['a', 'alpha one'], ['b', 'bravo two'], ['c', 'charlie three']] as const) {
        await storage.commitCapture(clipRecord({ id, text, hash: `sha256:${id}` }), []);
      }
      await embeddingsSettle(['a', 'b', 'c']);
      // The table as an older version left it: no mappings and no mark, a second embedding of "a", and
      // embeddings of a trashed and of a purged clip.
      await storage.upsertClip(clipRecord({ id: 'gone', text: 'trashed', deletedAt: '2026-01-05T00:00:00.000Z' }));
      await subject.execute('DELETE FROM clip_vector_rows');
      await subject.execute("UPDATE kv SET value = json_remove(value, '$.rows') WHERE key = 'searchVectorIndex'");
      const legacy = "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) SELECT embedding, $1, 'text', 0 FROM clip_search_vectors WHERE clip_id = 'b'";
      for (const id of ['a', 'gone', 'purged']) await subject.execute(legacy, [id]);

      // Adopting stops at its first pause until released.
      let release: () => void = () => undefined;
      const held = new Promise<void>((resolve) => (release = resolve));
      let pauses = 0;
      const sleep = (): Promise<void> => {
        pauses += 1;
        return held;
      };
      await make({ maintenance: true, sleep });
      await until(async () => pauses > 0, 'adopting to pause');
      await storage.commitCapture(clipRecord({ id: 'd', text: 'delta four' }), []);
      await storage.upsertClip(clipRecord({ id: 'c', text: 'charlie edited', hash: 'sha256:c2', updatedAt: '2026-01-02T00:00:00.000Z' }));

      release();
      await until(async () => {
        const [mark] = await subject.select("SELECT json_extract(value, '$.rows') AS rows FROM kv WHERE key = 'searchVectorIndex'");
        return mark?.rows === 1;
      }, 'adopting to end');
      await embeddingsSettle(['a', 'b', 'c', 'd']);
      const adopted = await vectorRows();
      expect(adopted.every((row) => row.mapped === row.clip_id)).toBe(true);
      expect(await subject.select("SELECT value FROM kv WHERE key = 'vectorRowsUpgrade'")).toEqual([]);
      expect(await rebuiltVectors()).toEqual(adopted);
    });

    it('sweeps derived rows of clips gone or concealed a page at a time, to what the whole-table deletes left', async () => {
      for (const id of ['a', 'b', 'c']) await storage.commitCapture(clipRecord({ id, text: `${id} words`, hash: `sha256:${id}` }), []);
      await storage.upsertClip(clipRecord({ id: 'secret', text: 'hidden', sensitive: true }));
      await embeddingsSettle(['a', 'b', 'c']);
      // Rows that writes going around the storage left behind: more than a page of enrichments of clips
      // that never were, a thumbnail and full-text rows (mapped and not) of a clip gone, and the
      // embedding of a clip trashed.
      await subject.execute(
        'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) ' +
          "INSERT INTO clip_ai_enrichment (clip_id, labels, model, updated_at) SELECT 'x' || i, '[]', 'm', '2026-01-01' FROM n " +
          "UNION ALL SELECT value, '[]', 'm', '2026-01-01' FROM json_each('[\"a\",\"b\",\"c\",\"secret\"]')",
      );
      await subject.execute("INSERT INTO clip_thumbnails (clip_id) VALUES ('c'), ('gone')");
      await subject.execute("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('gone', 'gone', '', 'text', '')");
      for (const statement of fullTextInsert(['gone2', 'gone', '', 'text', ''])) await subject.execute(statement.sql, statement.params);
      await subject.execute("UPDATE clips SET deleted_at = '2026-01-05T00:00:00.000Z' WHERE id = 'c'");

      expect(await storage.garbageCollectDerived()).toEqual({ enrichment: 1201, search: 2, embeddings: 1 });
      const column = async (sql: string): Promise<string[]> => (await subject.select(sql)).map((row) => String(Object.values(row)[0])).sort();
      expect(await column('SELECT clip_id FROM clip_ai_enrichment')).toEqual(['a', 'b', 'c']);
      expect(await column('SELECT clip_id FROM clip_thumbnails')).toEqual(['c']);
      expect(await column('SELECT id FROM clips_fts')).toEqual(['a', 'b', 'c', 'secret']);
      expect(await column('SELECT clip_id FROM clips_fts_rows')).toEqual(['a', 'b', 'c', 'secret']);
      expect((await vectorRows()).map((row) => `${String(row.clip_id)}:${String(row.mapped)}`)).toEqual(['a:a', 'b:b']);
    });

    it('sweeps each table whole once, then only the clips that writes queued, to what a whole sweep leaves', async () => {
      const clips = ['a', 'b', 'c', 'd', 'e'];
      for (const id of clips) await storage.commitCapture(clipRecord({ id, text: `${id} words`, hash: `sha256:${id}` }), []);
      await embeddingsSettle(clips);
      const revision = 'INSERT INTO clip_revisions (id, clip_id, title, content, reason, created_at) VALUES ($1, $2, $3, $4, $5, $6)';
      const derive = async (id: string): Promise<void> => {
        await subject.execute("INSERT INTO clip_ai_enrichment (clip_id, labels, model, updated_at) VALUES ($1, '[]', 'm', '2026-01-01')", [id]);
        await subject.execute('INSERT INTO clip_thumbnails (clip_id) VALUES ($1)', [id]);
        await subject.execute(revision, [`r-${id}`, id, 't', 'x', 'conflict', '2026-01-01T00:00:00.000Z']);
      };
      for (const id of clips) await derive(id);
      const queued = async (): Promise<SqlRow[]> => subject.select('SELECT count(*) AS n FROM derived_sweep_queue');
      expect(await storage.garbageCollectDerived()).toEqual({ enrichment: 0, search: 0, embeddings: 0 });
      expect(await queued()).toEqual([{ n: 0 }]);

      // What leaves derived rows behind: a clip deleted, concealed, trashed (its embedding) or given another
      // id, and rows written for a clip that is gone. A full-text row written around its mapping is seen by
      // no trigger: only a whole sweep finds it.
      await subject.execute("DELETE FROM clips WHERE id = 'a'");
      await subject.execute("UPDATE clips SET sensitive = 1 WHERE id = 'b'");
      await subject.execute("UPDATE clips SET deleted_at = '2026-01-05T00:00:00.000Z' WHERE id = 'c'");
      await subject.execute("UPDATE clips SET id = 'd2' WHERE id = 'd'");
      await derive('late');
      for (const statement of fullTextInsert(['late', 'late', '', 'text', ''])) await subject.execute(statement.sql, statement.params);
      await subject.execute("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('stray', 'stray', '', 'text', '')");

      expect(await storage.garbageCollectDerived()).toEqual({ enrichment: 4, search: 2, embeddings: 4 });
      expect(await queued()).toEqual([{ n: 0 }]);
      const column = async (sql: string): Promise<string[]> => (await subject.select(sql)).map((row) => String(Object.values(row)[0])).sort();
      expect(await column('SELECT clip_id FROM clip_ai_enrichment')).toEqual(['c', 'e']);
      expect(await column('SELECT clip_id FROM clip_thumbnails')).toEqual(['b', 'c', 'e']);
      expect(await column('SELECT clip_id FROM clip_revisions')).toEqual(['c', 'e']);
      expect(await column('SELECT clip_id FROM clips_fts_rows')).toEqual(['b', 'c', 'e']);
      expect((await vectorRows()).map((row) => String(row.clip_id))).toEqual(['e']);
      // A whole sweep, once more, finds only the row no trigger saw.
      await subject.execute("DELETE FROM kv WHERE key = 'derivedSweep'");
      expect(await storage.garbageCollectDerived()).toEqual({ enrichment: 0, search: 1, embeddings: 0 });
      // Each queued clip's rows are found through their table's clip id index (the reading part of each
      // delete: the page's queries may not write, not even to explain).
      for (const table of [SWEPT_TABLES.revisions, SWEPT_TABLES.thumbnails, SWEPT_TABLES.enrichment, SWEPT_TABLES.fullTextRows]) {
        const read = queuedRows(table).replace(/^DELETE FROM/, 'SELECT rowid FROM');
        const plan = await subject.select(`EXPLAIN QUERY PLAN ${read}`, ['["a"]']);
        expect(plan.map((row) => String(row.detail)).join('\n'), table.table).not.toMatch(new RegExp(`SCAN ${table.table}\\b`));
      }
    });

    it('pages a rebuild along the primary key, never sorting the whole library per page', async () => {
      const plan = await subject.select(`EXPLAIN QUERY PLAN ${rebuildPageSql('id')}`, ['2026-01-01T00:00:00.000Z', '', 200]);
      const steps = plan.map((row) => String(row.detail));
      expect(steps.join('\n')).toMatch(/sqlite_autoindex_clips_1 \(id>\?\)/);
      expect(steps.join('\n')).not.toMatch(/TEMP B-TREE/);
    });

    it('stores the plaintext of envelopes older versions kept, and keeps only the newest conflict revision', async () => {
      const sealed = JSON.stringify(fakeCodec.sealText(KEY, 'old body'));
      const lost = JSON.stringify({ iv: 'AAAA', ciphertext: 'ct:x', keyId: 'nobody' });
      await storage.upsertClips([clipRecord({ id: 'a' }), clipRecord({ id: 'b' })]);
      await subject.execute('UPDATE clips SET content = $1, html = $2 WHERE id = $3', [sealed, sealed, 'a']);
      await subject.execute('UPDATE clips SET content = $1 WHERE id = $2', [lost, 'b']);
      const revision = 'INSERT INTO clip_revisions (id, clip_id, title, content, reason, created_at) VALUES ($1, $2, $3, $4, $5, $6)';
      await subject.execute(revision, ['r1', 'a', 't', sealed, 'conflict', '2026-01-01T00:00:00.000Z']);
      await subject.execute(revision, ['r2', 'a', 't', sealed, 'conflict', '2026-01-02T00:00:00.000Z']);
      await subject.execute(revision, ['r3', 'b', 't', 'x', 'transform', '2026-01-02T00:00:00.000Z']);
      await make({ maintenance: true });
      const rows = await subject.select('SELECT id, content, html FROM clips ORDER BY id');
      expect(rows).toEqual([
        { id: 'a', content: 'old body', html: 'old body' },
        { id: 'b', content: lost, html: null },
      ]);
      expect(await subject.select('SELECT id, content FROM clip_revisions')).toEqual([{ id: 'r2', content: 'old body' }]);
    });

    it('ranks a title match above a body match', async () => {
      await make({ fullTextBodies: () => true });
      await storage.upsertClips([
        clipRecord({ id: 'body', text: 'lorem ipsum kiwi', title: 'Something', preview: 'else' }),
        clipRecord({ id: 'title', text: 'lorem', title: 'Kiwi', preview: 'else' }),
      ]);
      const found = await storage.searchFts!('kiwi');
      expect(ids(found)).toEqual(['title', 'body']);
      expect(found[0]!.score).toBeGreaterThan(found[1]!.score);
    });

    it('keeps one full-text row per clip when another write of it comes between a removal and an insert', async () => {
      await make({ fullTextBodies: () => true });
      await storage.upsertClips([clipRecord({ id: 'title', text: 'lorem', title: 'Kiwi', preview: 'else' })]);
      // A reindex removes the clip's row in one call and writes its own in the next; a capture of the
      // same clip (or a background rewrite) writes the clip's row in between.
      const values = ['title', 'Kiwi', 'else', 'text', 'lorem'];
      await subject.execute(FTS_DELETE_SQL, ['title']);
      for (const statement of [...fullTextInsert(values), ...fullTextInsert(values)]) {
        await subject.execute(statement.sql, statement.params);
      }
      expect(await subject.select('SELECT count(*) AS n FROM clips_fts WHERE id = $1', ['title'])).toEqual([{ n: 1 }]);
      expect(ids(await storage.searchFts!('kiwi'))).toEqual(['title']);
    });
  });
}

/** The factory over the database commands of a back end whose library may be emptied. */
export function sqlSubjectFactory(invoke: InvokeCommand): IndexSubjectFactory {
  const db = makeDatabaseBridge(invoke);
  return async (options, fresh) => {
    if (fresh) {
      await db.executeBatch([
        { sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] },
        ...emptyingStatements(),
      ]);
    }
    const storage = new SqlStorage({
      invoke,
      codec: fakeCodec,
      groupKey: () => KEY,
      decrypt: decryptorOver(fakeCodec, () => [KEY]),
      maintenance: options.maintenance ?? false,
      log: silentLogger,
      ...(options.embed ? { embed: options.embed } : {}),
      ...(options.modelVersion ? { modelVersion: options.modelVersion } : {}),
      ...(options.fullTextBodies ? { fullTextBodies: options.fullTextBodies } : {}),
      ...(options.scorer ? { scorer: options.scorer } : {}),
      ...(options.searchWords ? { searchWords: options.searchWords } : {}),
      ...(options.sleep ? { sleep: options.sleep } : {}),
    });
    return {
      storage,
      select: (sql, params = []) => db.select(sql, params),
      execute: async (sql, params = []) => void (await db.execute(sql, params)),
    };
  };
}
