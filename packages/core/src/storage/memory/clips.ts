// The clip role of `MemoryStorage`, with the record semantics of `SqlStorage`: the same list order
// and filters, live clips only for hash lookups, purges recorded when clips are deleted for good.

import type { ClipRecord } from '../../records/types.ts';
import { distinct } from '../../database/sql.ts';
import { compareListed, isExpired, isLive } from '../clip-rules.ts';
import type { EnvelopeCodec } from '../seams.ts';
import { REVISION_REFUSED, trashMatches, trashNeedle } from '../types.ts';
import type {
  ClipFilter,
  ClipRevision,
  ClipStore,
  ClipSummary,
  HeldClip,
  OutboxBody,
  PlainClip,
  PruneOptions,
  SyncStore,
  TrashPageRequest,
} from '../types.ts';
import { withoutContent } from './tables.ts';
import type { MemoryTables } from './tables.ts';

export class MemoryClipStore implements ClipStore {
  readonly #t: MemoryTables;
  readonly #codec: EnvelopeCodec;
  readonly #now: () => Date;
  readonly #sync: Pick<SyncStore, 'recordPurged'>;

  constructor(tables: MemoryTables, codec: EnvelopeCodec, now: () => Date, sync: Pick<SyncStore, 'recordPurged'>) {
    this.#t = tables;
    this.#codec = codec;
    this.#now = now;
    this.#sync = sync;
  }

  async upsertClip(record: ClipRecord): Promise<void> {
    this.#t.clips.set(record.id, record);
  }

  async upsertClips(records: readonly ClipRecord[]): Promise<void> {
    for (const record of records) this.#t.clips.set(record.id, record);
  }

  async commitCapture(record: ClipRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    this.#t.clips.set(record.id, record);
    for (const body of outboxBodies) this.#t.append(body);
  }

  async commitClipMutations(records: readonly ClipRecord[], outboxBodies: readonly OutboxBody[]): Promise<void> {
    for (const record of records) this.#t.clips.set(record.id, record);
    for (const body of outboxBodies) this.#t.append(body);
  }

  async getClip(id: string): Promise<ClipRecord | null> {
    return this.#t.clips.get(id) ?? null;
  }

  async getClips(ids: readonly string[]): Promise<ClipRecord[]> {
    return distinct(ids).flatMap((id) => this.#t.clips.get(id) ?? []);
  }

  async getHeldClips(ids: readonly string[], heldChars: number): Promise<HeldClip[]> {
    const limit = Math.max(0, Math.floor(heldChars));
    const key = this.#t.key();
    return distinct(ids).flatMap((id): HeldClip[] => {
      const clip = this.#t.clips.get(id);
      if (clip === undefined) return [];
      let text: string;
      try {
        text = this.#codec.openText(key, clip.content);
      } catch {
        return [{ record: clip }]; // sealed under another key: it only opens whole
      }
      // Characters as SQLite counts them: code points.
      const characters = Array.from(text);
      if (characters.length <= limit) return [{ record: clip }];
      const { html: _html, ...rest } = clip;
      const content = this.#codec.sealText(key, characters.slice(0, limit).join(''));
      return [{ record: { ...rest, content }, fullChars: characters.length }];
    });
  }

  async getClipRecords(ids: readonly string[]): Promise<PlainClip[]> {
    const key = this.#t.key();
    const records: PlainClip[] = [];
    for (const id of distinct(ids)) {
      const clip = this.#t.clips.get(id);
      if (clip === undefined) continue;
      const plain: Record<string, unknown> = { ...withoutContent(clip), text: this.#codec.openText(key, clip.content) };
      if (clip.html !== undefined) plain.htmlText = this.#codec.openText(key, clip.html);
      records.push(plain as unknown as PlainClip);
    }
    return records;
  }

  #filtered(filter: ClipFilter): ClipRecord[] {
    const now = this.#now();
    const types = filter.types !== undefined && filter.types.length > 0 ? new Set(filter.types) : undefined;
    const clips = [...this.#t.clips.values()].filter((clip) => {
      if (filter.deletedOnly) {
        if (clip.deletedAt === undefined) return false;
      } else if (!filter.includeDeleted && clip.deletedAt !== undefined) {
        return false;
      }
      if (!filter.includeExpired && isExpired(clip, now)) return false;
      if (types !== undefined && !types.has(clip.type)) return false;
      if (filter.pinned === true && !clip.pinned) return false;
      if (filter.after !== undefined && clip.createdAt < filter.after) return false;
      if (filter.before !== undefined && clip.createdAt >= filter.before) return false;
      if (filter.collectionId !== undefined && !clip.collectionIds.includes(filter.collectionId)) return false;
      if (filter.blobsOnly === true && typeof clip.blob?.id !== 'string') return false;
      return true;
    });
    if (filter.afterId !== undefined) {
      const afterId = filter.afterId;
      const page = clips.filter((clip) => clip.id > afterId).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      return filter.limit === undefined ? page : page.slice(0, filter.limit);
    }
    clips.sort(compareListed);
    const offset = filter.offset ?? 0;
    return filter.limit === undefined ? clips.slice(offset) : clips.slice(offset, offset + filter.limit);
  }

  async listClips(filter: ClipFilter = {}): Promise<ClipRecord[]> {
    return this.#filtered(filter);
  }

  async listClipSummaries(filter: ClipFilter = {}): Promise<ClipSummary[]> {
    return this.#filtered(filter).map(withoutContent);
  }

  async findByHash(hash: string): Promise<ClipRecord | null> {
    const now = this.#now();
    for (const clip of this.#t.clips.values()) if (clip.hash === hash && isLive(clip, now)) return clip;
    return null;
  }

  async findByHashes(hashes: readonly string[]): Promise<ClipRecord[]> {
    const wanted = new Set(hashes);
    const now = this.#now();
    return [...this.#t.clips.values()].filter((clip) => wanted.has(clip.hash) && isLive(clip, now));
  }

  async listTrashPage(page: TrashPageRequest): Promise<ClipSummary[]> {
    if (!Number.isSafeInteger(page.limit) || page.limit < 0) throw new RangeError(`invalid limit ${page.limit}`);
    const now = this.#now();
    const { after } = page;
    const needle = trashNeedle(page.query);
    const later = (clip: ClipRecord & { deletedAt: string }) =>
      (after === undefined || clip.deletedAt < after.deletedAt || (clip.deletedAt === after.deletedAt && clip.id < after.id)) &&
      trashMatches(clip, needle);
    return [...this.#t.clips.values()]
      .filter((clip): clip is ClipRecord & { deletedAt: string } => clip.deletedAt !== undefined)
      .filter((clip) => !isExpired(clip, now) && later(clip))
      .sort((a, b) => (a.deletedAt !== b.deletedAt ? (a.deletedAt < b.deletedAt ? 1 : -1) : a.id < b.id ? 1 : a.id > b.id ? -1 : 0))
      .slice(0, page.limit)
      .map(withoutContent);
  }

  async purgeTrash(): Promise<number> {
    const ids = [...this.#t.clips.values()].filter((clip) => clip.deletedAt !== undefined).map((clip) => clip.id);
    await this.deleteClips(ids);
    return ids.length;
  }

  async listTrashedBefore(isoTime: string): Promise<string[]> {
    return [...this.#t.clips.values()]
      .filter((clip) => clip.deletedAt !== undefined && clip.deletedAt <= isoTime)
      .map((clip) => clip.id);
  }

  async deleteClips(ids: readonly string[]): Promise<void> {
    const unique = distinct(ids);
    if (unique.length === 0) return;
    for (const id of unique) this.#t.deleteClip(id);
    await this.#sync.recordPurged(unique);
  }

  async prune(options: PruneOptions = {}): Promise<number> {
    const now = options.now === undefined ? this.#now() : new Date(options.now);
    const oldest = options.maxAgeMs === undefined ? undefined : now.getTime() - options.maxAgeMs;
    const doomed = [...this.#t.clips.values()].filter((clip) => {
      if (isExpired(clip, now)) return true;
      return (
        oldest !== undefined && clip.deletedAt === undefined && !clip.pinned && Date.parse(clip.createdAt) < oldest
      );
    });
    for (const clip of doomed) this.#t.deleteClip(clip.id);
    return doomed.length;
  }

  // -------------------------------------------------------------------------------------------
  // Revisions

  async listClipRevisions(clipId: string): Promise<ClipRevision[]> {
    return [...(this.#t.revisions.get(clipId) ?? [])];
  }

  async saveClipRevision(revision: ClipRevision): Promise<void> {
    if (revision.reason !== 'conflict') throw new Error(REVISION_REFUSED);
    this.#t.revisions.set(revision.clipId, [revision]);
  }

  async deleteClipRevisions(clipId: string): Promise<void> {
    this.#t.revisions.delete(clipId);
  }
}
