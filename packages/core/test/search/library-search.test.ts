// `clipRepo.search` over the 50-clip library in memory (where the keyword scorer reads every clip),
// with the storage's search answers recorded and, where a test needs it, meaning hits added.

import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import type { ClipItem } from '../../src/clips/clip-item.ts';
import type { ClipRepository } from '../../src/library/repository.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { IRRELEVANT_MATCHES_KEY } from '../../src/search/irrelevant-matches.ts';
import { clipSearchKeywords } from '../../src/search/keywords.ts';
import { libraryKeywordScorer } from '../../src/search/scorer.ts';
import type { SearchHit } from '../../src/search/scorer.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { ClipFilter, SearchOptions, SearchResult, Storage } from '../../src/storage/types.ts';
import { Library } from '../library/harness.ts';
import { fakeCodec, KEY } from '../storage/fixtures.ts';
import { FIXTURE_CLIPS, FIXTURE_NOW, fixtureEnrichment, fixtureRecord } from './library-fixture.ts';

// Local days below are UTC days.
process.env.TZ = 'UTC';

interface Subject {
  readonly repo: ClipRepository;
  readonly library: Library;
  readonly searches: { text: string; options: SearchOptions }[];
  readonly lists: ClipFilter[];
  /** Meaning hits the storage adds after its keyword hits. */
  meaningHits: SearchHit[];
  pending: string[];
  /** An error every search and list rejects with. */
  failure?: Error;
}

async function subject(start = true): Promise<Subject> {
  const memory = new MemoryStorage({
    codec: fakeCodec,
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    now: () => FIXTURE_NOW,
  });
  memory.setActiveGroupKey(KEY);
  await memory.upsertClips(FIXTURE_CLIPS.map(fixtureRecord));
  // The memory storage keeps no enrichments; these answer from the fixture.
  const enrichments = FIXTURE_CLIPS.flatMap((clip) => fixtureEnrichment(clip) ?? []);
  const state: Omit<Subject, 'repo' | 'library'> = { searches: [], lists: [], meaningHits: [], pending: [] };
  const storage = new Proxy(memory, {
    get(target, property, receiver) {
      if (property === 'searchClips') {
        return async (text: string, options: SearchOptions = {}): Promise<SearchResult[]> => {
          state.searches.push({ text, options });
          if (state.failure) throw state.failure;
          return [...(await target.searchClips(text, options)), ...state.meaningHits];
        };
      }
      if (property === 'listClips') {
        return async (filter: ClipFilter = {}) => {
          state.lists.push(filter);
          if (state.failure) throw state.failure;
          return target.listClips(filter);
        };
      }
      if (property === 'pendingClipIds') return async () => state.pending;
      if (property === 'listClipAiEnrichments') return async () => enrichments;
      if (property === 'getClipAiEnrichments') {
        return async (wanted: readonly string[]) => enrichments.filter((enrichment) => wanted.includes(enrichment.clipId));
      }
      const value = Reflect.get(target, property, receiver) as unknown;
      return typeof value === 'function' ? (value as (...args: unknown[]) => unknown).bind(target) : value;
    },
  }) as Storage;
  const engine: StorageEngine = {
    storage,
    blobStore: new MemoryBlobStore(),
    group: KEY,
    groups: [KEY],
    clock: new LamportClock('device-test'),
    platform: 'linux',
  };
  const library = new Library();
  // No window owns capture here, so no background work runs over the fixture.
  library.failing.set('claim_capture_owner', 'not in this test');
  const { repo } = library.window('main', {
    codec: fakeCodec,
    now: () => FIXTURE_NOW.getTime(),
    engine: { getEngine: async () => engine, setFullTextBodies: () => undefined },
  });
  if (start) await repo.start();
  state.lists.length = 0;
  return Object.assign(state, { repo, library });
}

const ids = (items: readonly ClipItem[]) => items.map((item) => item.id);

describe('clipRepo.search', () => {
  let s: Subject;
  beforeEach(async () => {
    s = await subject();
  });

  it('finds kubernetes for k8s, corrects pasword, and keeps quoted words exact', async () => {
    const k8s = await s.repo.search.query('k8s');
    // Without full-text candidates every clip is scored; the memory storage has no bodies, so c02
    // only scores its preview and follows the newer c01.
    expect(ids(k8s)).toEqual(['c07', 'c01', 'c02', 'c03']);
    expect(k8s[0]!.matchEvidence).toEqual(['Matched the abbreviation “kubernetes”']);
    expect(ids(await s.repo.search.query('"k8s"'))).toEqual(['c02']);
    const corrected = await s.repo.search.query('pasword');
    expect(corrected.map((item) => item.matchEvidence)).toContainEqual(['Corrected to “password”']);
    expect(ids(corrected)).toContain('c05');
  });

  it('finds a concealed clip by its title and kind words, never by its text', async () => {
    expect(await s.repo.search.query('hunter2')).toEqual([]);
    const [found] = await s.repo.search.query('private key');
    expect(found).toMatchObject({ id: 'c04', concealed: true, preview: '\u2022'.repeat(12) });
    expect(found!.body).toBeUndefined();
  });

  it('hands the plan and the settings to the storage search', async () => {
    await s.repo.search.query('notes from Slack', { pinned: true, limit: 7 });
    expect(s.searches.at(-1)).toEqual({
      text: 'notes',
      options: {
        pinned: true,
        sourceApp: 'Slack',
        limit: 7,
        semantic: true,
        semanticQuery: 'notes from Slack',
        keywordOnly: false,
        minSemanticScore: 0.35,
      },
    });
    await s.repo.settings.updateSetting('keywordOnlySearch', true);
    await s.repo.settings.updateSetting('aiEmbeddingsEnabled', false);
    await s.repo.search.query('deploy');
    expect(s.searches.at(-1)!.options).toMatchObject({ semantic: false, keywordOnly: true, limit: 120 });
  });

  it('reads the application from the loaded clips and compares it ignoring case', async () => {
    const found = await s.repo.search.query('notes from slack');
    expect(ids(found)).toEqual(['c12']);
    expect(found[0]).toMatchObject({ matchedByOcr: false, matchedByTime: false, matchEvidence: ['Matched the words you typed'] });
  });

  it('keeps the plan\'s dates and says so', async () => {
    const found = await s.repo.search.query('password last 2 days');
    expect(ids(found)).toEqual(['c04', 'c05']);
    expect(s.searches.at(-1)!.options).toMatchObject({ after: '2024-06-13T12:00:00.000Z' });
    for (const item of found) expect(item).toMatchObject({ matchedByTime: true });
    expect(found[1]!.matchEvidence).toEqual(['Matched the words you typed', 'Captured in the time window you asked for']);
  });

  it('answers nothing, without reading, when the plan excludes every kind asked for', async () => {
    expect(await s.repo.search.query('links', { types: ['image'] })).toEqual([]);
    expect(await s.repo.search.query('screenshots', { types: ['code', 'text'] })).toEqual([]);
    expect(s.searches).toEqual([]);
    expect(s.lists).toEqual([]);
    // Kinds both name are kept.
    await s.repo.search.query('links deploy', { types: ['image', 'link'] });
    expect(s.searches.at(-1)!.options.types).toEqual(['link']);
  });

  it('lists without words: pinned first, newest copy first, in pages of at least 100', async () => {
    const found = await s.repo.search.query('', { limit: 20 });
    expect(found).toHaveLength(20);
    expect(ids(found).slice(0, 5)).toEqual(['c10', 'c24', 'c05', 'c01', 'c04']);
    expect(s.lists).toEqual([{ limit: 100, offset: 0 }]);
    expect(s.searches).toEqual([]);
  });

  it('lists a plan of kinds and times with its name filter', async () => {
    const screenshots = await s.repo.search.query('screenshots today');
    expect(ids(screenshots)).toEqual(['c24']);
    expect(s.lists.at(-1)).toEqual({ types: ['image'], after: '2024-06-15T00:00:00.000Z', limit: 120, offset: 0 });
    expect(ids(await s.repo.search.query('from Terminal'))).toEqual(['c01', 'c25']);
  });

  it('marks clips still waiting for other devices', async () => {
    s.pending = ['c12'];
    const [item] = await s.repo.search.query('meeting');
    expect(item).toMatchObject({ id: 'c12', unsynced: true });
    s.pending = [];
    expect((await s.repo.search.query('meeting'))[0]!.unsynced).toBeUndefined();
  });

  it('shows meaning-only matches unless marked irrelevant, and drops hits of vanished clips', async () => {
    const meaning = (id: string, similarity: number): SearchHit => ({
      id,
      score: similarity * 8,
      similarity,
      semantic: true,
      highlights: [],
      evidence: [{ field: 'semantic', kind: 'vector' }],
    });
    s.meaningHits = [meaning('c37', 0.6), meaning('gone', 0.6), meaning('c50', 0.5)];
    s.repo.search.recordIrrelevantMatch('c37');
    // The list only hides matches found by meaning alone.
    s.repo.search.recordIrrelevantMatch('c02');
    const found = await s.repo.search.query('deploy checklist');
    expect(ids(found)).toEqual(['c02', 'c50']);
    expect(found[0]!.matchedByMeaning).toBeUndefined();
    expect(found[1]).toMatchObject({
      matchedByMeaning: true,
      matchEvidence: ['Similar meaning, even though none of your words appear in it'],
    });
    expect(JSON.parse(s.library.local.getItem(IRRELEVANT_MATCHES_KEY)!)).toEqual({ version: 1, value: { rejectedClipIds: ['c37', 'c02'] } });
  });

  it('builds items for clips the window has not loaded, with their recognised text', async () => {
    const fresh = await subject(false);
    const found = await fresh.repo.search.query('whiteboard');
    expect(found).toHaveLength(1);
    expect(found[0]).toMatchObject({ id: 'c24', kind: 'image', ocrText: 'Sprint goals: password reset flow, login page', labels: ['planning'] });
    expect(found).toEqual(await s.repo.search.query('whiteboard'));
  });

  it('rejects with the storage error', async () => {
    s.failure = new Error('database is locked');
    await expect(s.repo.search.query('')).rejects.toThrow('database is locked');
    await expect(s.repo.search.query('deploy')).rejects.toThrow('database is locked');
  });
});
