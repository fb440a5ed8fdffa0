// Joining meaning-search hits to keyword hits.

import type { SemanticBlender } from '../storage/search-rules.ts';
import type { SearchHit } from './scorer.ts';

export const DEFAULT_MIN_SIMILARITY = 0.35;
export const BLEND_DEFAULT_LIMIT = 50;

export interface BlendOptions {
  readonly keywordOnly?: boolean;
  /** Vector hits less similar than this are ignored (0.35 when absent). */
  readonly minSemanticScore?: number;
  readonly limit?: number;
}

/**
 * Keyword hits with meaning hits blended in: a vector hit below the minimum similarity is ignored;
 * one whose clip is already a keyword hit adds its score there and sets the similarity (the hit stays
 * a keyword hit); any other joins as a meaning-only hit. Best score first; equal scores keep keyword
 * hits first, then meaning-only hits in distance order. With `keywordOnly`, the keyword hits alone.
 */
export function blendSemanticMatches(
  keywordHits: readonly SearchHit[],
  vectorHits: readonly SearchHit[],
  options: BlendOptions = {},
): SearchHit[] {
  const limit = options.limit ?? BLEND_DEFAULT_LIMIT;
  if (options.keywordOnly === true) return keywordHits.slice(0, limit);
  const minimum = options.minSemanticScore ?? DEFAULT_MIN_SIMILARITY;
  const blended = new Map<string, SearchHit>(keywordHits.map((hit) => [hit.id, hit]));
  for (const hit of vectorHits) {
    const similarity = hit.similarity ?? 0;
    if (similarity < minimum) continue;
    const keyword = blended.get(hit.id);
    blended.set(hit.id, keyword === undefined ? { ...hit, semantic: true, similarity } : { ...keyword, score: keyword.score + hit.score, similarity });
  }
  return [...blended.values()].sort((a, b) => b.score - a.score).slice(0, limit);
}

/** The blender in the shape the storage layer takes. */
export const librarySemanticBlender: SemanticBlender = (keyword, hits, options) =>
  blendSemanticMatches(keyword as unknown as readonly SearchHit[], hits as unknown as readonly SearchHit[], options);
