// Small rules over clips that both storages share: expiry, liveness, the in-memory list order, search
// documents and the stand-in keyword scorer used until the library's own scorer is handed in.

import type { ClipSummary, SearchDocument, SearchOptions, SearchResult } from './types.ts';

/** Whether the clip has expired: `expiresAt` is set and names a time not after `now`. */
export function isExpired(clip: Pick<ClipSummary, 'expiresAt'>, now: Date | string = new Date()): boolean {
  if (clip.expiresAt === undefined) return false;
  const at = Date.parse(clip.expiresAt);
  const nowMs = typeof now === 'string' ? Date.parse(now) : now.getTime();
  return Number.isNaN(at) ? clip.expiresAt <= new Date(nowMs).toISOString() : at <= nowMs;
}

/** Not trashed and not expired. */
export function isLive(clip: Pick<ClipSummary, 'expiresAt' | 'deletedAt'>, now: Date | string = new Date()): boolean {
  return clip.deletedAt === undefined && !isExpired(clip, now);
}

/** Pinned clips first; then the later `updatedAt` first (text order); equal stamps compare equal. */
export function compareListed(a: Pick<ClipSummary, 'pinned' | 'updatedAt'>, b: Pick<ClipSummary, 'pinned' | 'updatedAt'>): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.updatedAt === b.updatedAt) return 0;
  return a.updatedAt < b.updatedAt ? 1 : -1;
}

/** The search vocabulary of a clip's kind (handed in by the library; none by default). */
export type ClipSearchWords = (clip: ClipSummary) => string;

/** Scores search documents for a text: best first, non-matching documents dropped. */
export type KeywordScorer = (
  documents: readonly SearchDocument[],
  text: string,
  options: SearchOptions,
) => SearchResult[];

/** The search document of a clip, without body or AI text. */
export function searchDocumentOf(
  clip: ClipSummary,
  searchWords: ClipSearchWords,
  collectionNames?: ReadonlyMap<string, string>,
): SearchDocument {
  const names: string[] = [];
  if (collectionNames !== undefined) {
    for (const id of clip.collectionIds) {
      const name = collectionNames.get(id);
      if (name !== undefined) names.push(name);
    }
  }
  const sourceApp = typeof clip.meta.sourceApp === 'string' ? clip.meta.sourceApp : undefined;
  const deviceName = typeof clip.meta.sourceDevice === 'string' ? clip.meta.sourceDevice : undefined;
  return {
    id: clip.id,
    title: clip.title,
    preview: clip.sensitive ? '' : clip.preview,
    type: clip.type,
    pinned: clip.pinned,
    searchText: searchWords(clip),
    collectionIds: clip.collectionIds,
    collectionNames: names,
    ...(sourceApp === undefined ? {} : { sourceApp }),
    ...(deviceName === undefined ? {} : { deviceName }),
    createdAt: clip.createdAt,
  };
}

/**
 * A plain scorer: every word of the text (lower-cased) must occur in the document's title, preview,
 * search words, collection names, body or AI text; the score counts the words found in the title
 * twice. It stands in for the library's keyword scorer, which callers hand to the storage.
 */
export const plainKeywordScorer: KeywordScorer = (documents, text, options) => {
  const words = text.toLowerCase().split(/\s+/).filter((word) => word !== '');
  const limit = options.limit ?? 50;
  const results: SearchResult[] = [];
  for (const doc of documents) {
    const title = doc.title.toLowerCase();
    const haystack = [doc.title, doc.preview, doc.searchText, ...doc.collectionNames, doc.body ?? '', doc.aiText ?? '']
      .join(' ')
      .toLowerCase();
    if (!words.every((word) => haystack.includes(word))) continue;
    const score = words.reduce((sum, word) => sum + (title.includes(word) ? 2 : 1), 0) + (doc.pinned ? 0.5 : 0);
    results.push({ id: doc.id, score, highlights: [], evidence: [] });
  }
  results.sort((a, b) => b.score - a.score);
  return results.slice(0, limit);
};
