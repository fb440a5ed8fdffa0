// What the agent tools share: which clips agents may see, the summary they get of one, and the reads
// of the library every tool goes through (clips by id, the newest clips of a filter, a clip's full
// text, time bounds, collections by name or id). Everything goes through the window's repository and
// its storage layer; nothing here keeps state.
import { openBlobText } from '@vondo/core/blobs/blob-helpers';
import { copiedAtOf } from '@vondo/core/ingest/capture-write';
import { openText } from '@vondo/core/keys/envelope';
import type { ClipRepository } from '@vondo/core/library/repository';
import type { ClipRecord } from '@vondo/core/records/types';
import type { ClipFilter } from '@vondo/core/storage/types';

/** What the tools use of the page: its repository, the capture pause and the clock. */
export interface AgentToolHost {
  readonly repo: Pick<ClipRepository, 'getEngine' | 'lists' | 'search' | 'edits' | 'collections' | 'bulk' | 'settings'>;
  setPaused(paused: boolean): Promise<{ readonly paused: boolean }>;
  /** Milliseconds since the epoch. */
  now(): number;
}

export const NO_SUCH_CLIP = 'No clip with that id, or it is one agents cannot see.';

/** A clip agents may see: live, unexpired, neither concealed, ephemeral nor a password. */
export function agentVisibleClip(clip: ClipRecord, nowIso: string): boolean {
  return (
    clip.deletedAt === undefined &&
    !clip.sensitive &&
    !clip.ephemeral &&
    clip.type !== 'password' &&
    (clip.expiresAt === undefined || clip.expiresAt > nowIso)
  );
}

/** The element of every clip list. */
export function clipSummary(clip: ClipRecord, matchedByMeaning = false): Record<string, unknown> {
  const sourceApp = clip.meta.sourceApp;
  return {
    id: clip.id,
    type: clip.type,
    title: clip.title,
    preview: clip.preview,
    ...(clip.pinned ? { pinned: true } : {}),
    ...(clip.collectionIds.length > 0 ? { collectionIds: [...clip.collectionIds] } : {}),
    ...(typeof sourceApp === 'string' ? { sourceApp } : {}),
    copiedAt: copiedAtOf(clip),
    createdAt: clip.createdAt,
    ...(matchedByMeaning ? { matchedBy: 'meaning' } : {}),
  };
}

export function clipList(clips: readonly Record<string, unknown>[]) {
  return { clips, count: clips.length };
}

const nowIso = (host: AgentToolHost): string => new Date(host.now()).toISOString();

/** The agent-visible clips among the ids, in the order of the ids. */
export async function visibleClipsByIds(host: AgentToolHost, ids: readonly string[]): Promise<ClipRecord[]> {
  if (ids.length === 0) return [];
  const { storage } = await host.repo.getEngine();
  const byId = new Map((await storage.getClips(ids)).map((clip) => [clip.id, clip]));
  const now = nowIso(host);
  return ids.flatMap((id) => {
    const clip = byId.get(id);
    return clip !== undefined && agentVisibleClip(clip, now) ? [clip] : [];
  });
}

/** The one agent-visible clip with this id; fails alike for unknown and hidden clips. */
export async function requireVisibleClip(host: AgentToolHost, id: string): Promise<ClipRecord> {
  const [clip] = await visibleClipsByIds(host, [id.trim()]);
  if (clip === undefined) throw new Error(NO_SUCH_CLIP);
  return clip;
}

const MAX_PINNED = 200;

/** The newest agent-visible clips of a filter, by last-copied time alone (pinned clips come first in storage). */
export async function recentVisibleClips(host: AgentToolHost, filter: ClipFilter, limit: number): Promise<ClipRecord[]> {
  const { storage } = await host.repo.getEngine();
  const pinned = await storage.listClips({ ...filter, pinned: true, limit: MAX_PINNED });
  const all = await storage.listClips({ ...filter, limit: Math.min(3 * limit, 300) + pinned.length });
  const merged = new Map<string, ClipRecord>();
  for (const clip of [...pinned, ...all]) if (!merged.has(clip.id)) merged.set(clip.id, clip);
  const now = nowIso(host);
  return [...merged.values()]
    .sort((a, b) => {
      const [x, y] = [copiedAtOf(a), copiedAtOf(b)];
      return x < y ? 1 : x > y ? -1 : 0;
    })
    .filter((clip) => agentVisibleClip(clip, now))
    .slice(0, limit);
}

/** A clip's full text: its blob's text, or its content opened with any known key; undefined when neither reads. */
export async function clipFullText(host: AgentToolHost, clip: ClipRecord): Promise<string | undefined> {
  const engine = await host.repo.getEngine();
  if (clip.blob !== undefined) {
    try {
      return (await openBlobText(engine.blobStore, engine.groups, clip.blob)) ?? undefined;
    } catch {
      return undefined;
    }
  }
  const keys = engine.groups;
  const tried = new Set<unknown>();
  const ordered = [keys.find((key) => key.id === clip.content.keyId), engine.group, ...keys];
  for (const key of ordered) {
    if (key === undefined || tried.has(key)) continue;
    tried.add(key);
    try {
      return openText(key, clip.content);
    } catch {
      // The next key may open it.
    }
  }
  return undefined;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * A time bound as ISO-8601 UTC text; undefined for an empty text. A date alone is the local midnight
 * that starts the day, or, for the end, the one that starts the next day.
 */
export function parseTimeBound(text: string, end: boolean): string | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  const refuse = () =>
    new Error(`"${trimmed}" is not an ISO-8601 date or time. Use a form like 2026-10-16 or 2026-10-16T09:00:00Z.`);
  const date = DATE_ONLY.exec(trimmed);
  if (date !== null) {
    const [year, month, day] = [Number(date[1]), Number(date[2]) - 1, Number(date[3])];
    const start = new Date(year, month, day);
    // A day that does not exist (2026-02-30) would roll over into another.
    if (start.getFullYear() !== year || start.getMonth() !== month || start.getDate() !== day) throw refuse();
    return (end ? new Date(year, month, day + 1) : start).toISOString();
  }
  const time = Date.parse(trimmed);
  if (Number.isNaN(time)) throw refuse();
  return new Date(time).toISOString();
}

/** The live collection with this name (ignoring case and surrounding blanks), made when missing. */
export async function getOrCreateCollection(host: AgentToolHost, name: string): Promise<{ id: string; name: string; created: boolean }> {
  const wanted = name.trim();
  if (wanted === '') throw new Error('A collection needs a name.');
  const { storage } = await host.repo.getEngine();
  const lower = wanted.toLowerCase();
  const found = (await storage.listCollections()).find(
    (collection) => collection.deletedAt === undefined && collection.name.trim().toLowerCase() === lower,
  );
  if (found !== undefined) return { id: found.id, name: found.name, created: false };
  const id = await host.repo.collections.createCollection(wanted);
  return { id, name: wanted, created: true };
}

/** The id of a live collection; fails for a missing or deleted one. */
export async function requireCollection(host: AgentToolHost, id: string): Promise<string> {
  const { storage } = await host.repo.getEngine();
  const collection = await storage.getCollection(id.trim());
  if (collection === null || collection.deletedAt !== undefined) {
    throw new Error(`No collection with id ${id}. Use list_collections, or pass a name in collections to create one.`);
  }
  return collection.id;
}
