// The derived-data role of `MemoryStorage`: thumbnails, and search by the keyword scorer over the live
// clips. A plain browser has no AI models, so no enrichment is stored and no vectors exist.

import type { ClipEnrichment, ClipStore, ClipThumbnails, DerivedCleanup, DerivedStore, SearchOptions, SearchResult } from '../types.ts';
import { plainKeywordScorer, searchDocumentOf } from '../clip-rules.ts';
import type { ClipSearchWords, KeywordScorer } from '../clip-rules.ts';
import { distinct } from '../../database/sql.ts';
import type { MemoryTables } from './tables.ts';

export class MemoryDerivedStore implements DerivedStore {
  readonly #t: MemoryTables;
  readonly #clips: Pick<ClipStore, 'listClips'>;
  readonly #searchWords: ClipSearchWords;
  readonly #scorer: KeywordScorer;

  constructor(
    tables: MemoryTables,
    clips: Pick<ClipStore, 'listClips'>,
    search: { readonly searchWords?: ClipSearchWords | undefined; readonly scorer?: KeywordScorer | undefined },
  ) {
    this.#t = tables;
    this.#clips = clips;
    this.#searchWords = search.searchWords ?? (() => '');
    this.#scorer = search.scorer ?? plainKeywordScorer;
  }

  async getClipAiEnrichment(_clipId: string): Promise<ClipEnrichment | null> {
    return null;
  }

  async saveClipAiEnrichment(_enrichment: ClipEnrichment): Promise<void> {}

  async deleteClipAiEnrichment(_clipId: string): Promise<void> {}

  async getClipThumbnails(clipId: string): Promise<ClipThumbnails | null> {
    return this.#t.thumbnails.get(clipId) ?? null;
  }

  async getClipThumbnailsMany(clipIds: readonly string[]): Promise<ClipThumbnails[]> {
    return distinct(clipIds).flatMap((id) => this.#t.thumbnails.get(id) ?? []);
  }

  async saveClipThumbnails(entry: ClipThumbnails): Promise<void> {
    this.#t.thumbnails.set(entry.clipId, { clipId: entry.clipId, list: entry.list ?? null, card: entry.card ?? null });
  }

  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const names = new Map<string, string>();
    for (const collection of this.#t.collections.values()) {
      if (collection.deletedAt === undefined) names.set(collection.id, collection.name);
    }
    const clips = await this.#clips.listClips({
      ...(options.types ? { types: options.types } : {}),
      ...(options.collectionId ? { collectionId: options.collectionId } : {}),
      ...(options.pinned ? { pinned: true } : {}),
    });
    const documents = clips.map((clip) => searchDocumentOf(clip, this.#searchWords, names));
    return this.#scorer(documents, text.trim(), options);
  }

  async invalidateSemanticIndex(): Promise<void> {}

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    for (const clipId of [...this.#t.revisions.keys()]) {
      const clip = this.#t.clips.get(clipId);
      if (clip === undefined || clip.sensitive) this.#t.revisions.delete(clipId);
    }
    return { enrichment: 0, search: 0, embeddings: 0 };
  }
}
