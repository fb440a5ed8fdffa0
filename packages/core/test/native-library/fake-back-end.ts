// An in-memory back end speaking the native library's commands: the same records, key order, page
// order (copy time descending, then id descending), page sizes and errors. Tests change `clips`,
// make commands fail and look at the calls made.

import type { LogLevel } from '../../src/log/log.ts';
import type { NativeLibraryPort } from '../../src/native-library/port.ts';
import type { LibraryCursor, LibraryPage, NativeClipDetail, NativeClipSummary } from '../../src/native-library/types.ts';

export interface FakeClip {
  id: string;
  type?: string;
  text?: string;
  copiedAt: string;
  pinned?: boolean;
  sensitive?: boolean;
  deletedAt?: string | null;
  collectionIds?: string[];
  meta?: Record<string, unknown>;
  blob?: Record<string, unknown> | null;
}

export interface Call {
  readonly command: string;
  readonly args: Readonly<Record<string, unknown>>;
}

function pageSize(limit: unknown): number {
  if (typeof limit !== 'number') return 80;
  return Math.min(200, Math.max(1, limit));
}

export class FakeBackEnd {
  clips: FakeClip[] = [];
  readonly calls: Call[] = [];
  readonly logs: { level: LogLevel; event: string; fields: Record<string, unknown> }[] = [];
  readonly sleeps: number[] = [];
  readonly cancelled = new Set<string>();
  /** Per command: how many more calls fail. */
  readonly failures = new Map<string, number>();
  /** Per command: a promise each call waits for before answering. */
  readonly gates = new Map<string, Promise<void>>();
  switches: Record<string, string> = {};
  /** How many matches a search ranks before it answers `recentOnly`; every match when unset. */
  rankedMatches: number | undefined;
  /** How many more start-up bundles say the back end is still counting (with zeros as counts). */
  countingReplies = 0;
  now = Date.parse('2026-05-01T12:00:00.000Z');
  private handlers: ((payload: unknown) => void)[] = [];

  summary(clip: FakeClip): NativeClipSummary {
    const text = clip.text ?? `text of ${clip.id}`;
    return {
      id: clip.id,
      type: clip.type ?? 'text',
      preview: text.slice(0, 40),
      title: text.split('\n')[0] ?? '',
      meta: { lastCopiedAt: clip.copiedAt, ...(clip.meta ?? {}) },
      pinned: clip.pinned ?? false,
      sensitive: clip.sensitive ?? false,
      ephemeral: false,
      expiresAt: null,
      collectionIds: clip.collectionIds ?? [],
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: clip.copiedAt,
      deletedAt: clip.deletedAt ?? null,
      blob: clip.blob ?? null,
      copiedAt: clip.copiedAt,
      hasPlaceholders: /\{\{[^}]+\}\}/u.test(text),
    };
  }

  private sorted(): FakeClip[] {
    return [...this.clips].sort((a, b) => (a.copiedAt !== b.copiedAt ? (a.copiedAt > b.copiedAt ? -1 : 1) : a.id > b.id ? -1 : 1));
  }

  private page(query: Record<string, unknown>, match: (clip: FakeClip) => boolean = () => true, size = pageSize(query.limit)): LibraryPage {
    const cursor = query.cursor as LibraryCursor | null | undefined;
    const rows = this.sorted().filter((clip) => {
      if (query.includeDeleted !== true && (clip.deletedAt ?? null) !== null) return false;
      if (typeof query.pinned === 'boolean' && (clip.pinned ?? false) !== query.pinned) return false;
      if (typeof query.collectionId === 'string' && !(clip.collectionIds ?? []).includes(query.collectionId)) return false;
      if (Array.isArray(query.types) && !query.types.includes(clip.type ?? 'text')) return false;
      if (cursor && !(clip.copiedAt < cursor.copiedAt || (clip.copiedAt === cursor.copiedAt && clip.id < cursor.id))) return false;
      return match(clip);
    });
    const items = rows.slice(0, size).map((clip) => this.summary(clip));
    const hasMore = rows.length > size;
    const last = items[items.length - 1];
    return { items, nextCursor: hasMore && last ? { copiedAt: last.copiedAt, id: last.id } : null, hasMore, revision: 7 };
  }

  private answer(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'app_bootstrap': {
        const surface = String(args.surface);
        const live = this.clips.filter((clip) => (clip.deletedAt ?? null) === null);
        const collectionCounts: Record<string, number> = {};
        for (const clip of live) for (const id of clip.collectionIds ?? []) collectionCounts[id] = (collectionCounts[id] ?? 0) + 1;
        if (this.countingReplies > 0) {
          this.countingReplies -= 1;
          const page = this.page({ limit: surface === 'strip' ? 80 : surface === 'tray' ? 20 : 100 });
          return { surface, page, counts: { total: 0, pinned: 0, concealed: 0, trash: 0 }, collectionCounts: {}, counting: true, settings: {} };
        }
        return {
          surface,
          page: this.page({ limit: surface === 'strip' ? 80 : surface === 'tray' ? 20 : 100 }),
          counts: {
            total: live.length,
            pinned: live.filter((clip) => clip.pinned).length,
            concealed: live.filter((clip) => clip.sensitive).length,
            trash: this.clips.length - live.length,
          },
          collectionCounts,
          settings: {},
        };
      }
      case 'library_page':
        return this.page(args.query as Record<string, unknown>);
      case 'library_search': {
        const query = args.query as Record<string, unknown>;
        if (this.cancelled.has(String(query.requestId))) throw new Error('search cancelled');
        const words = String(query.text).toLowerCase();
        const matches = (clip: FakeClip) => (clip.text ?? `text of ${clip.id}`).toLowerCase().includes(words);
        const all = this.page({ ...query, cursor: null }, matches, Number.MAX_SAFE_INTEGER);
        const offset = Number(query.offset ?? 0);
        const size = pageSize(query.limit);
        const items = all.items.slice(offset, offset + size);
        const recentOnly = this.rankedMatches !== undefined && all.items.length > this.rankedMatches;
        return { items, nextCursor: null, hasMore: all.items.length > offset + size, revision: 7, recentOnly };
      }
      case 'cancel_search': {
        const id = String(args.requestId);
        const fresh = !this.cancelled.has(id);
        this.cancelled.add(id);
        return fresh;
      }
      case 'library_total_count':
        if (this.countingReplies > 0) return null;
        return this.clips.filter((clip) => (clip.deletedAt ?? null) === null).length;
      case 'clip_detail': {
        const clip = this.clips.find((candidate) => candidate.id === args.id);
        if (clip === undefined) return null;
        const content = clip.text ?? `text of ${clip.id}`;
        const detail: NativeClipDetail = { ...this.summary(clip), content, html: null, enrichment: null };
        // Cut as the back end cuts: the first `heldChars` UTF-16 units, and the whole length.
        const held = args.heldChars;
        if (typeof held === 'number' && content.length > held) return { ...detail, content: content.slice(0, held), contentCut: true, contentChars: content.length };
        return detail;
      }
      case 'clip_card_previews': {
        const ids = (args.ids as string[]).slice(0, 400);
        return ids.flatMap((id) => {
          const clip = this.clips.find((candidate) => candidate.id === id);
          if (clip === undefined || clip.sensitive || (clip.deletedAt ?? null) !== null) return [];
          return [{ id, preview: (clip.text ?? `text of ${clip.id}`).split('\n').slice(0, 12).join('\n') }];
        });
      }
      default:
        throw new Error(`unknown command ${command}`);
    }
  }

  /** Sends a library change event to every listener. */
  emit(payload: Record<string, unknown>): void {
    for (const handler of this.handlers) handler({ revision: 8, origin: 'main', scope: 'clips', ids: [], ...payload });
  }

  count(command: string): number {
    return this.calls.filter((call) => call.command === command).length;
  }

  readonly port: NativeLibraryPort = {
    call: async <T>(command: string, args: Readonly<Record<string, unknown>> = {}): Promise<T> => {
      this.calls.push({ command, args });
      const gate = this.gates.get(command);
      if (gate !== undefined) await gate;
      else await Promise.resolve();
      const failing = this.failures.get(command) ?? 0;
      if (failing > 0) {
        this.failures.set(command, failing - 1);
        throw new Error(`${command} failed`);
      }
      return structuredClone(this.answer(command, { ...args })) as T;
    },
    listenChanges: async (handler) => {
      this.handlers.push(handler);
      return () => {
        this.handlers = this.handlers.filter((candidate) => candidate !== handler);
      };
    },
    inShell: () => true,
    switchValue: (surface) => this.switches[surface] ?? null,
    log: (level, event, fields = {}) => {
      this.logs.push({ level, event, fields: fields as Record<string, unknown> });
    },
    sleep: async (ms) => {
      this.sleeps.push(ms);
    },
    now: () => this.now,
  };
}

/** `n` text clips, newest first by id: c0000 is the newest. */
export function manyClips(n: number, start = 0): FakeClip[] {
  return Array.from({ length: n }, (_, index) => {
    const number = start + index;
    return { id: `c${String(number).padStart(4, '0')}`, copiedAt: new Date(Date.parse('2026-04-30T00:00:00.000Z') - number * 60_000).toISOString() };
  });
}

/** Lets every pending promise chain run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 20; round += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
