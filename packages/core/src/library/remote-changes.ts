// Changes that the sync layer brings from other devices: the window refreshes what they name after a
// short delay, prunes blobs after purges, backfills embeddings once they settle, and copies a clip
// just copied on another device to this computer's clipboard.

import type { ClipRecord } from '../records/types.ts';
import type { InvokeCommand, LogLevel, StorageLogger } from '../storage/seams.ts';
import type { RemoteChange } from './contracts.ts';

export const REMOTE_REFRESH_MS = 120;
export const EMBED_AFTER_REMOTE_MS = 5000;
export const PRUNE_AFTER_PURGE_MS = 5000;
export const AUTO_COPY_WINDOW_MS = 60_000;
export const AUTO_COPY_PICTURE_LIMIT = 10_485_760;

/** Local storage key of the automatic copy: on unless it holds "false". */
export const AUTO_COPY_KEY = 'vondo.desktop.autoCopyRemote';

const AUTO_COPY_TEXT_KINDS: ReadonlySet<string> = new Set([
  'text',
  'link',
  'code',
  'color',
  'email',
  'phone',
  'address',
  'tracking',
]);

/** The id of the newest clip change created less than 60 seconds before `nowMs`, if any. */
export function autoCopyCandidate(changes: readonly RemoteChange[], nowMs: number): string | undefined {
  let best: { id: string; at: number } | undefined;
  for (const change of changes) {
    if (change.kind !== 'clip' || change.createdAt === undefined) continue;
    const at = Date.parse(change.createdAt);
    if (Number.isNaN(at) || nowMs - at >= AUTO_COPY_WINDOW_MS) continue;
    if (best === undefined || at > best.at) best = { id: change.id, at };
  }
  return best?.id;
}

/** Decoded size of a base64 data URL: three quarters of its base64 length without padding. */
export function dataUrlDecodedSize(dataUrl: string): number {
  const comma = dataUrl.indexOf(',');
  if (!dataUrl.startsWith('data:') || comma < 0 || !dataUrl.slice(0, comma).endsWith(';base64')) return 0;
  const base64 = dataUrl.slice(comma + 1).replace(/=+$/u, '');
  return Math.floor((base64.length * 3) / 4);
}

/**
 * How a remote clip would be copied: "image" for a picture, "text" for the text kinds, none for a
 * clip that is trashed, expired, concealed or of another kind.
 */
export function autoCopyKind(clip: ClipRecord, nowMs: number): 'image' | 'text' | undefined {
  if (clip.deletedAt !== undefined || clip.sensitive) return undefined;
  if (clip.expiresAt !== undefined && Date.parse(clip.expiresAt) <= nowMs) return undefined;
  if (clip.type === 'image') return 'image';
  return AUTO_COPY_TEXT_KINDS.has(clip.type) ? 'text' : undefined;
}

/** Whether the preference in local storage allows the automatic copy (on without local storage). */
export function autoCopyAllowed(read: () => string | null): boolean {
  try {
    return read() !== 'false';
  } catch {
    return true;
  }
}

export interface RemoteCopy {
  readonly clip: ClipRecord;
  readonly nowMs: number;
  /** The clip's plain text. */
  readonly text: () => string;
  /** A data URL of the clip's picture that the clipboard can take, or null. */
  readonly pictureDataUrl: () => Promise<string | null>;
  /** The back end's commands; absent in a plain browser. */
  readonly invoke?: InvokeCommand;
  readonly writeWebviewClipboard: (text: string) => Promise<void>;
  readonly log: StorageLogger;
}

/**
 * Copies a clip that was just copied on another device to this computer's clipboard: a picture of
 * at most 10 MiB through `copy_image_data_url`, a clip of a text kind with text through `copy_text`.
 * A failing write is logged; text then goes through the webview's own clipboard, pictures do not.
 * Never rejects.
 */
export async function copyRemoteClip(copy: RemoteCopy): Promise<void> {
  const kind = autoCopyKind(copy.clip, copy.nowMs);
  if (kind === undefined) return;
  try {
    if (kind === 'image') {
      const dataUrl = await copy.pictureDataUrl();
      if (dataUrl === null || dataUrlDecodedSize(dataUrl) > AUTO_COPY_PICTURE_LIMIT) return;
      if (copy.invoke !== undefined) await copy.invoke('copy_image_data_url', { dataUrl });
      return;
    }
    const text = copy.text();
    if (text.trim() === '') return;
    if (copy.invoke !== undefined) {
      try {
        await copy.invoke('copy_text', { text, html: null });
        return;
      } catch (error) {
        copy.log('warn', 'clipboard.autocopy.failed', { kind, error: String(error) });
      }
    }
    await copy.writeWebviewClipboard(text).catch(() => undefined);
  } catch (error) {
    copy.log('warn', 'clipboard.autocopy.failed', { kind, error: String(error) });
  }
}

/** What the scheduler does once its delays pass. */
export interface RemoteRefreshActions {
  /** Full refresh of list and trash. */
  readonly refreshAll: () => Promise<void>;
  /** Refresh of the collected ids and their "upsert" broadcast. */
  readonly refreshIds: (ids: readonly string[]) => Promise<void>;
  readonly pruneBlobs: () => Promise<void>;
  readonly backfillEmbeddings: () => Promise<void>;
  readonly log: (level: LogLevel, event: string, fields?: Readonly<Record<string, unknown>>) => void;
}

/**
 * The timers of remote changes, each at most one per window: ids collect until one 120 ms refresh
 * fires; blob pruning runs once, 5 seconds after the first request; embeddings are backfilled 5
 * seconds after the last change. Changes that arrive while a timer is pending only add to its work.
 */
export class RemoteRefreshScheduler {
  readonly #actions: RemoteRefreshActions;
  readonly #ids = new Set<string>();
  #full = false;
  #refreshTimer: ReturnType<typeof setTimeout> | undefined;
  #pruneTimer: ReturnType<typeof setTimeout> | undefined;
  #embedTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(actions: RemoteRefreshActions) {
    this.#actions = actions;
  }

  scheduleRefresh(ids: readonly string[], full: boolean): void {
    for (const id of ids) if (id !== '') this.#ids.add(id);
    if (full) this.#full = true;
    if (this.#ids.size === 0 && !this.#full) return;
    this.#refreshTimer ??= setTimeout(() => {
      this.#refreshTimer = undefined;
      void this.#runRefresh();
    }, REMOTE_REFRESH_MS);
  }

  async #runRefresh(): Promise<void> {
    const ids = [...this.#ids];
    const full = this.#full;
    this.#ids.clear();
    this.#full = false;
    try {
      if (full) await this.#actions.refreshAll();
      else await this.#actions.refreshIds(ids);
    } catch (error) {
      this.#actions.log('error', 'sync.remote_refresh.failed', { count: ids.length, full, error: String(error) });
    }
  }

  schedulePrune(): void {
    this.#pruneTimer ??= setTimeout(() => {
      this.#pruneTimer = undefined;
      this.#actions.pruneBlobs().catch((error: unknown) => {
        this.#actions.log('warn', 'blobs.prune.failed', { reason: 'remote-purge', error: String(error) });
      });
    }, PRUNE_AFTER_PURGE_MS);
  }

  scheduleBackfill(): void {
    if (this.#embedTimer !== undefined) clearTimeout(this.#embedTimer);
    this.#embedTimer = setTimeout(() => {
      this.#embedTimer = undefined;
      this.#actions.backfillEmbeddings().catch(() => undefined);
    }, EMBED_AFTER_REMOTE_MS);
  }

  /** Cancels the pending timers. */
  close(): void {
    for (const timer of [this.#refreshTimer, this.#pruneTimer, this.#embedTimer]) if (timer !== undefined) clearTimeout(timer);
    this.#refreshTimer = this.#pruneTimer = this.#embedTimer = undefined;
  }
}
