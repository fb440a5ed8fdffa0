import { describe, expect, it } from 'vitest';
import { blendSemanticMatches } from '../../src/search/blend.ts';
import { allowedEdits, boundedDistance } from '../../src/search/distance.ts';
import { explainMatch, quoteDetail } from '../../src/search/explain.ts';
import { foldSearchText, queryTokens } from '../../src/search/fold.ts';
import { clipEmbeddingText, clipSearchKeywords, searchAliases } from '../../src/search/keywords.ts';
import { keywordScoreOptions, matchExcerpt, scoreKeywordMatches } from '../../src/search/scorer.ts';
import type { SearchDoc, SearchHit } from '../../src/search/scorer.ts';

function doc(overrides: Partial<SearchDoc> & { id: string }): SearchDoc {
  return {
    title: '',
    preview: '',
    type: 'text',
    pinned: false,
    collectionIds: [],
    collectionNames: [],
    searchText: '',
    createdAt: '2024-06-01T00:00:00.000Z',
    ...overrides,
  };
}

describe('folding and tokens', () => {
  it.each([
    ['Hello World', 'hello world'],
    ['Crème Brûlée', 'creme brulee'],
    ['ÅNGSTRÖM', 'angstrom'],
    // One code point at a time: a letter that does not fold to one unit is kept, then lower-cased.
    ['Straße', 'straße'],
    ['ǅ', 'ǆ'],
    // A combining mark typed on its own folds to nothing, so it stays.
    ['e\u0301te\u0301', 'e\u0301te\u0301'],
    ['日本語', '日本語'],
    ['😀 Smile', '😀 smile'],
  ])('%j folds to %j', (text, folded) => {
    expect(foldSearchText(text)).toBe(folded);
  });

  it('puts quoted phrases first, then words, and drops empty quotes', () => {
    expect(queryTokens('deploy "K8S  cluster" notes_v2, "" "  " Café')).toEqual([
      { text: 'k8s  cluster', literal: true },
      { text: 'deploy', literal: false },
      { text: 'notes', literal: false },
      { text: 'v2', literal: false },
      { text: 'cafe', literal: false },
    ]);
    expect(queryTokens('*** "unclosed')).toEqual([{ text: 'unclosed', literal: false }]);
  });
});

describe('near spellings', () => {
  it.each([
    ['pasword', 'password', 1],
    ['passwrod', 'password', 1],
    ['kubernetse', 'kubernetes', 1],
    ['kubrnetse', 'kubernetes', 2],
    ['abc', 'abc', 0],
    ['ca', 'abc', 3],
  ])('distance(%j, %j) = %i', (a, b, distance) => {
    expect(boundedDistance(a, b, 5)).toBe(distance);
  });

  it('gives up beyond the allowed edits', () => {
    expect(boundedDistance('password', 'pass', 2)).toBe(Infinity);
    expect(boundedDistance('abcdefgh', 'hgfedcba', 2)).toBe(Infinity);
    expect([3, 4, 7, 8].map(allowedEdits)).toEqual([0, 1, 1, 2]);
  });
});

describe('scoreKeywordMatches', () => {
  it('scores 5 for a title start, 3 inside a word, and adds the lighter fields', () => {
    const hits = scoreKeywordMatches(
      [
        doc({ id: 'start', title: 'Deploy notes' }),
        doc({ id: 'inside', title: 'Redeploy' }),
        doc({ id: 'twice', title: 'deploy, deploy', body: 'how to deploy' }),
        doc({ id: 'none', title: 'Release' }),
      ],
      'deploy',
    );
    expect(hits.map((hit) => [hit.id, hit.score])).toEqual([
      ['twice', 12.6],
      ['start', 5],
      ['inside', 3],
    ]);
    expect(hits[0]!.highlights).toEqual([
      { field: 'title', start: 0, end: 6 },
      { field: 'title', start: 8, end: 14 },
    ]);
  });

  it('matches k8s as an alias of Kubernetes at 0.6 of the exact score, but not when quoted', () => {
    const docs = [doc({ id: 'k', title: 'Kubernetes notes' })];
    expect(scoreKeywordMatches(docs, 'kubernetes')[0]!.score).toBe(5);
    const [alias] = scoreKeywordMatches(docs, 'k8s');
    expect(alias).toMatchObject({ id: 'k', score: 3, evidence: [{ field: 'title', kind: 'alias', detail: 'kubernetes' }] });
    expect(scoreKeywordMatches(docs, '"k8s"')).toEqual([]);
    expect(scoreKeywordMatches(docs, 'k8s', { keywordOnly: true })).toEqual([]);
  });

  it('takes the first alias of the groups that occurs, and searches aliases with spaces', () => {
    expect(searchAliases('pw')).toEqual(['pwd', 'password']);
    expect(searchAliases('ip')).toEqual(['ip address']);
    // "config" comes before "configuration" in the group and occurs inside it.
    const [hit] = scoreKeywordMatches([doc({ id: 'a', preview: 'the configuration file' })], 'cfg');
    expect(hit!.evidence).toEqual([{ field: 'preview', kind: 'alias', detail: 'config' }]);
    expect(hit!.score).toBeCloseTo((1 + 2) * 0.6);
    // An alias with a space is searched as written.
    expect(scoreKeywordMatches([doc({ id: 'b', body: 'my credit  card' })], 'cc')).toEqual([]);
    expect(scoreKeywordMatches([doc({ id: 'c', body: 'my credit card' })], 'cc')[0]!.evidence).toEqual([
      { field: 'body', kind: 'alias', detail: 'credit card' },
    ]);
  });

  it.each([
    // [query, document words, matched, detail]
    ['pasword', 'password', true, 'password'],
    ['pw', 'pa', false, undefined],
    ['v2beta', 'v2betta', false, undefined],
    ['kubrnetse', 'kubernetes', true, 'kubernetes'],
    ['pasword', 'passwords pasqword', true, 'pasqword'],
    ['pasword', 'pass2word', false, undefined],
  ])('near spelling %j in %j', (query, words, matched, detail) => {
    const hits = scoreKeywordMatches([doc({ id: 'd', preview: words })], query);
    expect(hits.length === 1).toBe(matched);
    if (matched) expect(hits[0]!.evidence[0]).toEqual({ field: 'preview', kind: 'fuzzy', detail });
  });

  it('corrects at 0.3 of the exact score and not with exact matching only', () => {
    const docs = [doc({ id: 'p', title: 'password' })];
    expect(scoreKeywordMatches(docs, 'pasword')[0]!.score).toBeCloseTo(1.5);
    expect(scoreKeywordMatches(docs, 'pasword', { keywordOnly: true })).toEqual([]);
  });

  it('needs every token, sums their scores and merges overlapping ranges', () => {
    const docs = [doc({ id: 'a', title: 'abc abcd' }), doc({ id: 'b', title: 'abc' })];
    const hits = scoreKeywordMatches(docs, 'abcd bcd');
    expect(hits.map((hit) => hit.id)).toEqual(['a']);
    expect(hits[0]!.score).toBe(5 + 3);
    expect(hits[0]!.highlights).toEqual([{ field: 'title', start: 4, end: 8 }]);
  });

  it('gives a query without tokens pinned 1 and others 0, with date evidence when dated', () => {
    const docs = [doc({ id: 'a' }), doc({ id: 'b', pinned: true })];
    expect(scoreKeywordMatches(docs, '"" *** ').map((hit) => [hit.id, hit.score])).toEqual([
      ['b', 1],
      ['a', 0],
    ]);
    expect(scoreKeywordMatches(docs, '', { after: '2024-01-01' })[0]!.evidence).toEqual([{ field: 'date', kind: 'exact' }]);
  });

  it('filters by kind, pin, collection, exact names and dates', () => {
    const docs = [
      doc({ id: 'a', type: 'code', pinned: true, collectionIds: ['w'], sourceApp: 'Slack', deviceName: 'Pixel', createdAt: '2024-06-02T00:00:00.000Z' }),
      doc({ id: 'b', sourceApp: 'slack', createdAt: '2024-06-03T00:00:00.000Z' }),
    ];
    const ids = (options: Parameters<typeof scoreKeywordMatches>[2]) => scoreKeywordMatches(docs, '', options).map((hit) => hit.id);
    expect(ids({ types: ['code'] })).toEqual(['a']);
    expect(ids({ types: [] })).toEqual(['a', 'b']);
    expect(ids({ pinned: true })).toEqual(['a']);
    expect(ids({ collectionId: 'w' })).toEqual(['a']);
    expect(ids({ sourceApp: 'Slack' })).toEqual(['a']);
    expect(ids({ deviceName: 'Pixel' })).toEqual(['a']);
    expect(ids({ after: '2024-06-03T00:00:00.000Z' })).toEqual(['b']);
    expect(ids({ before: '2024-06-03T00:00:00.000Z' })).toEqual(['a']);
    expect(ids({ limit: 1 })).toEqual(['a']);
  });

  it('explains fields other than title and preview with an excerpt of the first occurrence', () => {
    const [hit] = scoreKeywordMatches(
      [doc({ id: 'a', body: 'Long   text before the word and after. '.repeat(3), collectionNames: ['Work'], sourceApp: 'Code' })],
      'word',
    );
    expect(hit!.evidence).toEqual([{ field: 'body', kind: 'exact', detail: '…t before the word and after. long text befor…' }]);
  });

  it('reads the storage layer\'s open options', () => {
    const open = { types: ['text', 3] as unknown as string[], after: 5 };
    expect(keywordScoreOptions({ ...open, before: 'b', keywordOnly: 'yes', limit: 7, pinned: true })).toEqual({
      types: ['text'],
      pinned: true,
      before: 'b',
      limit: 7,
    });
  });
});

describe('matchExcerpt', () => {
  const long = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma';
  it.each([
    ['a short  text', 2, 5, 'a short text'],
    [long, 0, 5, 'alpha beta gamma delta epsilon zeta eta thet…'],
    // The match sits a third of the way in; the window slides back at the end of the text.
    [long, long.indexOf('theta'), 5, '…lon zeta eta theta iota kappa lambda mu nu x…'],
    [long, long.indexOf('rho'), 3, '…a kappa lambda mu nu xi omicron pi rho sigma'],
  ])('%j at %i', (text, start, length, excerpt) => {
    expect(matchExcerpt(text, { start, length })).toBe(excerpt);
  });
});

describe('explainMatch', () => {
  it('says meaning first, then corrections and abbreviations, then fields, each once', () => {
    expect(
      explainMatch([
        { field: 'title', kind: 'exact' },
        { field: 'preview', kind: 'exact' },
        { field: 'body', kind: 'alias', detail: 'kubernetes' },
        { field: 'ocr', kind: 'exact', detail: 'cluster   health' },
        { field: 'topic', kind: 'fuzzy', detail: 'password' },
        { field: 'source', kind: 'exact', detail: 'slack' },
        { field: 'device', kind: 'exact' },
        { field: 'collection', kind: 'exact', detail: 'work' },
        { field: 'date', kind: 'exact' },
        { field: 'semantic', kind: 'vector' },
      ]),
    ).toEqual([
      'Similar meaning, even though none of your words appear in it',
      'Matched the abbreviation “kubernetes”',
      'Corrected to “password”',
      'Matched the words you typed',
      'Matched text in the image: “cluster health”',
      'Copied from slack',
      'Matched the device',
      'Filed under work',
      'Captured in the time window you asked for',
    ]);
    expect(explainMatch([{ field: 'topic', kind: 'exact' }, { field: 'ocr', kind: 'exact' }])).toEqual([
      'Matched an inferred topic',
      'Matched text in the image',
    ]);
  });

  it('quotes at most 48 characters', () => {
    expect(quoteDetail('x'.repeat(48))).toBe(`“${'x'.repeat(48)}”`);
    expect(quoteDetail(` ${'y'.repeat(49)} `)).toBe(`“${'y'.repeat(47)}…”`);
  });
});

describe('blendSemanticMatches', () => {
  const keyword = (id: string, score: number): SearchHit => ({ id, score, highlights: [], evidence: [{ field: 'title', kind: 'exact' }] });
  const vector = (id: string, similarity: number): SearchHit => ({
    id,
    score: similarity * 8,
    similarity,
    semantic: true,
    highlights: [],
    evidence: [{ field: 'semantic', kind: 'vector' }],
  });

  it('adds to keyword hits, appends meaning-only ones, and ignores weak ones', () => {
    const blended = blendSemanticMatches([keyword('a', 5), keyword('b', 4)], [vector('b', 0.5), vector('c', 0.8), vector('d', 0.34)]);
    expect(blended.map((hit) => [hit.id, hit.score, hit.semantic === true, hit.similarity])).toEqual([
      ['b', 8, false, 0.5],
      ['c', 6.4, true, 0.8],
      ['a', 5, false, undefined],
    ]);
    expect(blended[0]!.evidence).toEqual([{ field: 'title', kind: 'exact' }]);
  });

  it('keeps keyword hits first among equal scores, honours the threshold, limit and keyword-only', () => {
    const hits = [keyword('a', 4)];
    expect(blendSemanticMatches(hits, [vector('v', 0.5)]).map((hit) => hit.id)).toEqual(['a', 'v']);
    expect(blendSemanticMatches(hits, [vector('v', 0.5)], { minSemanticScore: 0.6 }).map((hit) => hit.id)).toEqual(['a']);
    expect(blendSemanticMatches(hits, [vector('v', 0.9)], { limit: 1 }).map((hit) => hit.id)).toEqual(['v']);
    expect(blendSemanticMatches(hits, [vector('v', 0.9)], { keywordOnly: true }).map((hit) => hit.id)).toEqual(['a']);
  });
});

describe('clip search keywords', () => {
  it.each([
    [{ type: 'text', meta: {} }, ''],
    [{ type: 'mystery', meta: {} }, ''],
    [{ type: 'link', meta: {} }, 'link url website web page open link'],
    [{ type: 'code', meta: { language: 'Python' } }, 'code snippet script command developer programming Python'],
    [{ type: 'code', meta: { language: ' CODE ' } }, 'code snippet script command developer programming'],
    [{ type: 'color', meta: { colorHex: '#ff0000' } }, 'color colour hex rgb rgba swatch #ff0000'],
    [
      { type: 'password', meta: { sensitiveReason: 'jwt' } },
      'password secret credential credentials login concealed sensitive jwt json web token token bearer token',
    ],
    [{ type: 'password', meta: { sensitiveReason: 'toString' } }, 'password secret credential credentials login concealed sensitive'],
    [
      { type: 'text', meta: { snippet: { folder: 'Support', abbreviation: ';hi', aliases: ['greeting', 'SUPPORT', 4], allowedApps: ['Mail'] } } },
      'snippet template text expansion placeholder placeholders fill in variable reusable canned response Support ;hi greeting Mail',
    ],
  ])('%j', (clip, keywords) => {
    expect(clipSearchKeywords(clip)).toBe(keywords);
  });

  it('embeds kind, title, preview, keywords and AI text, leaving out what a concealed clip hides', () => {
    const base = { type: 'text', title: 'Title', preview: 'Preview', searchText: 'words', aiText: 'labels' };
    expect(clipEmbeddingText(base)).toBe('text Title Preview words labels');
    expect(clipEmbeddingText({ ...base, sensitive: true })).toBe('text Title  words');
  });
});
