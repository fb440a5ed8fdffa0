// Pure rules of the search index: the full-text query text, the words a clip is found by, the text a
// clip is embedded from, when a stored vector index no longer fits the model, how index failures are
// named, how much space vectors take, and how semantic hits join keyword results.

import type { ClipMeta } from '../records/types.ts';
import type { ClipEnrichment, SearchResult, SemanticIndexMismatch } from './types.ts';

export type { SemanticIndexMismatch };

/** Layout version of the full-text rows and of the vector index. */
export const INDEX_VERSION = 4;
export const BACKFILL_BATCH = 16;
export const BACKFILL_PAUSE_MS = 40;
/** Results of a search that names no limit. */
export const SEARCH_LIMIT = 50;
export const VECTOR_SCORE_MULTIPLIER = 8;
/** The text a backfill embeds first to learn whether a model answers. */
export const EMBEDDING_PROBE_TEXT = 'vondo';
/** The dimension of the shipped embedding model. */
export const SHIPPED_DIMENSIONS = 384;
export const MIN_SEMANTIC_SCORE = 0.35;
const VECTOR_ROW_OVERHEAD = 48;

export const VECTOR_PROVIDER = 'sqlite-vec';

/**
 * The FTS5 query for a search text: every run of letters and digits becomes a quoted prefix term
 * (inner quotes doubled), all of them required. No term at all gives the empty phrase, which
 * matches nothing. Operators and punctuation never reach FTS5 as syntax.
 */
export function ftsQuery(text: string): string {
  const pieces = text.split(/[^\p{L}\p{N}]+/u).filter((piece) => piece !== '');
  if (pieces.length === 0) return '""';
  return pieces.map((piece) => `"${piece.replaceAll('"', '""')}"*`).join(' AND ');
}

const nonEmpty = (parts: readonly (string | undefined | null)[]): string =>
  parts.filter((part): part is string => typeof part === 'string' && part !== '').join(' ');

/** The words an enrichment adds to search: recognised and translated text, languages, labels, intent, link preview. */
export function enrichmentSearchText(enrichment: ClipEnrichment | null | undefined): string {
  if (!enrichment) return '';
  return nonEmpty([
    enrichment.ocrText,
    enrichment.translatedText,
    enrichment.sourceLanguage,
    enrichment.targetLanguage,
    ...(enrichment.labels ?? []),
    enrichment.intent,
    enrichment.link?.title,
    enrichment.link?.description,
    enrichment.link?.siteName,
  ]);
}

/** A snippet's folder, abbreviation, aliases and allowed applications. */
export function snippetSearchText(meta: ClipMeta): string {
  const snippet = meta.snippet;
  if (typeof snippet !== 'object' || snippet === null) return '';
  const list = (value: unknown): string[] =>
    Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  const single = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
  return nonEmpty([single(snippet.folder), single(snippet.abbreviation), ...list(snippet.aliases), ...list(snippet.allowedApps)]);
}

/** The text a clip is embedded from. */
export function embeddingTextOf(parts: {
  readonly type: string;
  readonly title: string;
  readonly preview: string;
  readonly searchText: string;
  readonly aiText: string;
}): string {
  return [parts.type, parts.title, parts.preview, parts.searchText, parts.aiText].join(' ').trim();
}

/** The vector divided by its Euclidean length (unchanged when the length is 0). */
export function unitVector(vector: readonly number[]): number[] {
  let sum = 0;
  for (const value of vector) sum += value * value;
  const length = Math.sqrt(sum);
  return length === 0 ? [...vector] : vector.map((value) => value / length);
}

/** Similarity of two unit vectors from their Euclidean distance, in [0, 1]. */
export function similarityOfDistance(distance: number): number {
  const similarity = 1 - (distance * distance) / 2;
  return Math.min(1, Math.max(0, similarity));
}

// ---------------------------------------------------------------------------------------------
// The stored vector index

/** The "searchVectorIndex" entry of `kv`; members the code does not know are carried along. */
export interface VectorIndexDescriptor {
  readonly provider?: string;
  readonly dimensions?: number;
  readonly modelVersion?: string | null;
  readonly indexVersion?: number | null;
  readonly failure?: string;
  readonly [key: string]: unknown;
}


const known = (value: unknown): value is string | number => (typeof value === 'string' && value !== '') || typeof value === 'number';

/**
 * Why a stored index is stale: the model changed (checked first), else the index layout changed;
 * null when nothing is stored or nothing known differs.
 */
export function semanticIndexStaleness(
  stored: Pick<VectorIndexDescriptor, 'modelVersion' | 'indexVersion'> | null | undefined,
  expected: Pick<VectorIndexDescriptor, 'modelVersion' | 'indexVersion'>,
): SemanticIndexMismatch | null {
  if (!stored) return null;
  if (known(stored.modelVersion) && known(expected.modelVersion) && String(stored.modelVersion) !== String(expected.modelVersion)) {
    return { reason: 'model-version', from: String(stored.modelVersion), to: String(expected.modelVersion) };
  }
  if (known(stored.indexVersion) && known(expected.indexVersion) && String(stored.indexVersion) !== String(expected.indexVersion)) {
    return { reason: 'index-version', from: String(stored.indexVersion), to: String(expected.indexVersion) };
  }
  return null;
}

/** Whether stored vectors cannot share a table with new ones: another dimension or another model. */
export function semanticIndexIncompatible(
  stored: Pick<VectorIndexDescriptor, 'dimensions' | 'modelVersion'> | null | undefined,
  current: { readonly dimensions: number; readonly modelVersion?: string | null },
): boolean {
  if (!stored) return false;
  if (typeof stored.dimensions === 'number' && stored.dimensions !== current.dimensions) return true;
  return known(stored.modelVersion) && known(current.modelVersion) && String(stored.modelVersion) !== String(current.modelVersion);
}

export type IndexFailureKind = 'cancelled' | 'out-of-disk' | 'model-missing' | 'model-incompatible' | 'database' | 'unknown';

const FAILURE_RULES: readonly (readonly [IndexFailureKind, readonly string[]])[] = [
  ['cancelled', ['abort', 'cancel']],
  ['out-of-disk', ['no space', 'disk full', 'enospc']],
  ['model-missing', ['not found', 'enoent', 'missing model']],
  ['model-incompatible', ['onnx', 'dimension', 'shape', 'tokenizer']],
  ['database', ['sqlite', 'database', 'locked', 'readonly']],
];

/** The failure kind of an error, from its lower-cased message (first rule that matches). */
export function classifyIndexFailure(error: unknown): IndexFailureKind {
  const message = (error instanceof Error ? error.message : String(error ?? '')).toLowerCase();
  if (message === '') return 'unknown';
  for (const [kind, words] of FAILURE_RULES) if (words.some((word) => message.includes(word))) return kind;
  return 'unknown';
}

/** Estimated bytes of `count` stored vectors. */
export function vectorIndexBytes(count: number, dimensions = SHIPPED_DIMENSIONS): number {
  return Math.max(count, 0) * (dimensions * 4 + VECTOR_ROW_OVERHEAD);
}

// ---------------------------------------------------------------------------------------------
// Blending

/** A nearest-neighbour hit of the vector index. */
/** A full-text candidate as the bm25 query answered it: its id, its bm25 rank and its row position. */
export interface Bm25Row {
  readonly id: string;
  readonly rank: number;
}

/**
 * The scorer's hits raised by the full-text order: a hit among `rows` gains max(0, 20 − |bm25|) plus
 * (rows − position) / 1000 (the first row of an id counts). The hits keep the scorer's order: the gain
 * only weighs against meaning matches when they are blended in; the back end's keyword search ranks by
 * the scorer alone, and both keyword routes must agree (testdata/search-cases.json).
 */
export function withBm25Bonus<T extends SearchResult>(scored: readonly T[], rows: readonly Bm25Row[]): T[] {
  const ranks = new Map<string, { rank: number; position: number }>();
  rows.forEach((row, position) => {
    if (!ranks.has(row.id)) ranks.set(row.id, { rank: Number(row.rank) || 0, position });
  });
  return scored.map((result) => {
    const found = ranks.get(result.id);
    if (found === undefined) return result;
    const bonus = Math.max(0, 20 - Math.abs(found.rank)) + (rows.length - found.position) / 1000;
    return { ...result, score: result.score + bonus };
  });
}

export interface SemanticHit extends SearchResult {
  readonly similarity: number;
  readonly semantic: true;
}

export interface BlendOptions {
  readonly keywordOnly?: boolean;
  readonly minSemanticScore?: number;
  readonly limit?: number;
}

export type SemanticBlender = (
  keyword: readonly SearchResult[],
  hits: readonly SemanticHit[],
  options: BlendOptions,
) => SearchResult[];

/**
 * Joins semantic hits to keyword results: hits whose similarity is below the minimum are dropped; a
 * hit already among the keyword results adds its score to that result, any other joins as a result
 * of its own; best score first, cut to the limit. With `keywordOnly`, the keyword results alone.
 */
export const blendSemanticHits: SemanticBlender = (keyword, hits, options) => {
  const limit = options.limit ?? SEARCH_LIMIT;
  if (options.keywordOnly) return keyword.slice(0, limit);
  const minimum = options.minSemanticScore ?? MIN_SEMANTIC_SCORE;
  const results = new Map<string, SearchResult>(keyword.map((result) => [result.id, result]));
  for (const hit of hits) {
    if (hit.similarity < minimum) continue;
    const found = results.get(hit.id);
    results.set(hit.id, found ? { ...found, score: found.score + hit.score, similarity: hit.similarity } : hit);
  }
  // A stable sort keeps the keyword order among equal scores.
  return [...results.values()].sort((a, b) => b.score - a.score).slice(0, limit);
};
