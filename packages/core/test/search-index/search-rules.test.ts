import { describe, expect, it } from 'vitest';
import {
  blendSemanticHits,
  classifyIndexFailure,
  enrichmentSearchText,
  ftsQuery,
  semanticIndexIncompatible,
  semanticIndexStaleness,
  similarityOfDistance,
  snippetSearchText,
  unitVector,
  vectorIndexBytes,
  type SemanticHit,
} from '../../src/storage/search-rules.ts';

describe('ftsQuery', () => {
  it.each([
    ['c++ & go', '"c"* AND "go"*'],
    ['&&& ***', '""'],
    ['', '""'],
    ['"quoted" NEAR(a b)', '"quoted"* AND "NEAR"* AND "a"* AND "b"*'],
    ['title:secret -x', '"title"* AND "secret"* AND "x"*'],
    ['v2.0', '"v2"* AND "0"*'],
    ['naïve café 東京 ٣', '"naïve"* AND "café"* AND "東京"* AND "٣"*'],
  ])('%j gives %j', (text, query) => {
    expect(ftsQuery(text)).toBe(query);
  });
});

describe('index failures and staleness', () => {
  it.each([
    ['ONNX shape mismatch in input', 'model-incompatible'],
    ['request aborted; database is locked', 'cancelled'],
    ['', 'unknown'],
    ['ENOSPC: no space left', 'out-of-disk'],
    ['model file not found', 'model-missing'],
    ['SQLITE_READONLY', 'database'],
    ['something else', 'unknown'],
  ])('classifies %j as %s', (message, kind) => {
    expect(classifyIndexFailure(new Error(message))).toBe(kind);
  });

  it('reports a model change before an index-layout change, and nothing without a stored index', () => {
    expect(semanticIndexStaleness({ modelVersion: 'a', indexVersion: 2 }, { modelVersion: 'b', indexVersion: 3 })).toEqual({
      reason: 'model-version',
      from: 'a',
      to: 'b',
    });
    expect(semanticIndexStaleness({ modelVersion: 'a', indexVersion: 2 }, { modelVersion: 'a', indexVersion: 3 })).toEqual({
      reason: 'index-version',
      from: '2',
      to: '3',
    });
    expect(semanticIndexStaleness({ indexVersion: 3 }, { modelVersion: 'a', indexVersion: 3 })).toBeNull();
    expect(semanticIndexStaleness(null, { modelVersion: 'a', indexVersion: 3 })).toBeNull();
  });

  it.each([
    [{ dimensions: 512 }, { dimensions: 384, modelVersion: 'a' }, true],
    [{ dimensions: 384, modelVersion: 'a' }, { dimensions: 384, modelVersion: 'b' }, true],
    [{ dimensions: 384, modelVersion: 'a' }, { dimensions: 384, modelVersion: null }, false],
    [{ modelVersion: 'a' }, { dimensions: 384, modelVersion: 'a' }, false],
    [null, { dimensions: 384 }, false],
  ])('a table stored as %j is incompatible with %j: %s', (stored, current, expected) => {
    expect(semanticIndexIncompatible(stored, current)).toBe(expected);
  });

  it('estimates the bytes of stored vectors', () => {
    expect(vectorIndexBytes(1000)).toBe(1_584_000);
    expect(vectorIndexBytes(-3)).toBe(0);
  });
});

describe('vectors and blending', () => {
  it.each([
    [0, 1],
    [1, 0.5],
    [Math.SQRT2, 0],
    [2, 0],
    [3, 0],
  ])('distance %d gives similarity %d', (distance, similarity) => {
    expect(similarityOfDistance(distance)).toBeCloseTo(similarity, 12);
  });

  it('normalises to unit length and leaves the zero vector alone', () => {
    expect(unitVector([3, 4])).toEqual([0.6, 0.8]);
    expect(unitVector([0, 0])).toEqual([0, 0]);
  });

  const hit = (id: string, similarity: number): SemanticHit => ({
    id,
    score: similarity * 8,
    similarity,
    semantic: true,
    highlights: [],
    evidence: [{ field: 'semantic', kind: 'vector' }],
  });
  const keyword = [
    { id: 'k1', score: 5, highlights: [], evidence: [] },
    { id: 'k2', score: 1, highlights: [], evidence: [] },
  ];

  it('adds a hit to its keyword result, joins new hits, drops weak ones, and sorts and cuts', () => {
    const blended = blendSemanticHits(keyword, [hit('k2', 0.9), hit('new', 0.5), hit('weak', 0.34)], { limit: 10 });
    expect(blended.map((r) => [r.id, r.score])).toEqual([
      ['k2', 1 + 0.9 * 8],
      ['k1', 5],
      ['new', 4],
    ]);
    expect(blended[0]!.similarity).toBe(0.9);
    expect(blendSemanticHits(keyword, [hit('new', 0.5)], { limit: 1 }).map((r) => r.id)).toEqual(['k1']);
    expect(blendSemanticHits(keyword, [hit('new', 0.5)], { minSemanticScore: 0.6 }).map((r) => r.id)).toEqual(['k1', 'k2']);
    expect(blendSemanticHits(keyword, [hit('new', 0.99)], { keywordOnly: true })).toEqual(keyword);
  });
});

describe('words of a clip', () => {
  it('joins the non-empty enrichment words in their order', () => {
    expect(
      enrichmentSearchText({
        clipId: 'a',
        ocrText: 'scanned',
        translatedText: '',
        sourceLanguage: 'de',
        targetLanguage: 'en',
        labels: ['receipt', 'food'],
        intent: 'expense',
        link: { title: 'Page', description: 'About', siteName: 'Site' },
        model: 'm',
        updatedAt: 'now',
      }),
    ).toBe('scanned de en receipt food expense Page About Site');
    expect(enrichmentSearchText(null)).toBe('');
  });

  it('takes a snippet folder, abbreviation, aliases and allowed applications, ignoring other shapes', () => {
    expect(snippetSearchText({ snippet: { folder: 'Mail', abbreviation: ';sig', aliases: ['sign', 3], allowedApps: ['Editor'] } })).toBe(
      'Mail ;sig sign Editor',
    );
    expect(snippetSearchText({ snippet: 'nope' as never })).toBe('');
    expect(snippetSearchText({})).toBe('');
  });
});
