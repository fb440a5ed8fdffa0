// The capture owner's side of capture: payloads from the back end, and explicit saves made in the
// window, handled strictly one at a time on one serial queue. Each payload's bytes are fetched, it
// is decided and written, its thumbnails stored, the outcome told to the back end, the lists of every
// window refreshed, sync pushed and the clip queued for enrichment; progress goes to the HUD and to
// every window as `vondo://capture-progress`.

import { storeBlobUnlessSame } from '../blobs/blob-helpers.ts';
import type { ClipThumbnails } from '../blobs/library-blobs.ts';
import { classifyError, errorCategoryMessage, failureReason } from '../log/categories.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import { displayKindOf } from '../records/kinds.ts';
import { isSyncable } from '../records/syncable.ts';
import type { ClipRecord } from '../records/types.ts';
import { SerialQueue } from '../queues/serial-queue.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { EmitEvent, InvokeCommand } from '../storage/seams.ts';
import {
  asCapturePayload,
  captureHudMessage,
  quitHudMessage,
  captureInputFromPayload,
  captureThumbnails,
  DUPLICATE_REASON,
  HUD_ACTION_MS,
  payloadSummary,
  readCaptureBytes,
  reportCaptureOutcome,
  tooLargeReason,
  withSourceDevice,
} from './capture-payload.ts';
import type { CaptureIngestion, CaptureLog } from './contract.ts';
import type { CapturePhase, CaptureThumbnails, HudClipSummary, HudMessage } from './capture-payload.ts';
import { captureSize, decideCapture, ingestCaptureOutcome, prepareCapture, prepareDecision } from './capture-write.ts';
import type { CaptureInput } from './capture-write.ts';

/** A payload still running this long is marked slow. */
export const CAPTURE_SLOW_MS = 15_000;

export type CaptureResult = 'saved' | 'duplicate' | 'ignored';

/** What the repository gives its capture queue. */
export interface CaptureHooks {
  readonly desktop: boolean;
  readonly invoke?: InvokeCommand;
  readonly emit?: EmitEvent;
  readonly engine: () => Promise<StorageEngine>;
  /** Reads the group key again from the secret store; fails when it is missing or damaged. */
  readonly reloadGroupKey: () => Promise<void>;
  readonly settings: () => SettingsDocument;
  readonly ownDeviceName: () => string;
  readonly refreshClipIds: (ids: readonly string[]) => Promise<void>;
  readonly broadcastClips: (ids: readonly string[], operation: 'upsert') => Promise<void>;
  readonly pushSync: () => void;
  readonly queueEnrichment: (clipId: string) => void;
  /** The list thumbnail's URL of a picture clip, or null. */
  readonly thumbnailUrl: (clipId: string) => Promise<string | null>;
  readonly notifyThumbnails: (clipId: string) => void;
  readonly togglePin: (clipId: string) => Promise<void>;
  /** Whether this window's copy of the clip is pinned. */
  readonly isPinned: (clipId: string) => boolean;
  readonly remove: (clipIds: readonly string[]) => Promise<unknown>;
  readonly log: CaptureLog;
  /** Warnings of the window's log. */
  readonly warn: (event: string, fields: Readonly<Record<string, unknown>>) => void;
  readonly nowIso: () => string;
  /** The difference hash of a picture given as a data URL (decoded once), or undefined. */
  readonly perceptualHashOfDataUrl?: (dataUrl: string) => Promise<string | undefined>;
}

/** The capture owner's queue of payloads and the capture routine. */
export class CaptureQueue implements CaptureIngestion {
  readonly #hooks: CaptureHooks;
  readonly #queue = new SerialQueue();
  #depth = 0;
  #lastCaptured: { readonly id: string; readonly clip: HudClipSummary } | undefined;

  constructor(hooks: CaptureHooks) {
    this.#hooks = hooks;
  }

  /** Payloads queued or running. */
  get depth(): number {
    return this.#depth;
  }

  payloadSummary(payload: unknown): Readonly<Record<string, unknown>> {
    return payloadSummary(payload);
  }

  /** Queues a payload from the back end; answers the phase it ended with. */
  enqueuePayload(payload: unknown): Promise<CapturePhase> {
    return this.#enqueue(payloadSummary(payload), () => this.capturePayload(payload));
  }

  /**
   * Queues an explicit save (a picture or files handed over in the window) behind the payloads, so
   * its lookup and write never overlap a capture's. Nothing is announced for it; its own failure
   * reaches the caller.
   */
  capture(input: unknown, thumbnails?: unknown): Promise<CaptureResult> {
    return this.#queue.run(() => this.#capture(input as CaptureInput, thumbnails as CaptureThumbnails | undefined));
  }

  #enqueue(summary: Readonly<Record<string, unknown>>, run: () => Promise<CapturePhase>): Promise<CapturePhase> {
    const { log } = this.#hooks;
    this.#depth += 1;
    this.broadcastCaptureProgress('saving');
    log('queue.enqueue', { depth: this.#depth, ...summary });
    const onSlow = () => {
      log('queue.slow', { afterMs: CAPTURE_SLOW_MS, depth: this.#depth, ...summary });
      this.broadcastCaptureProgress('slow');
    };
    return this.#queue.run(async () => {
      log('queue.start', { depth: this.#depth, ...summary });
      let phase: CapturePhase;
      try {
        phase = await run();
      } catch (error) {
        log('queue.failed', { ...summary }, error);
        phase = 'failed';
      }
      this.broadcastCaptureProgress(phase);
      this.#depth = Math.max(0, this.#depth - 1);
      log('queue.done', { depth: this.#depth, ...summary });
      return phase;
    }, { slowAfterMs: CAPTURE_SLOW_MS, onSlow });
  }

  /**
   * A quit waits for the copies queued now: the HUD says how many, and this settles when the last of
   * them is written or after `boundMs`, whichever comes first (what is left then is logged).
   */
  async finishBeforeQuit(boundMs: number): Promise<void> {
    const queued = this.#depth;
    if (queued === 0) return;
    this.#hooks.log('quit.wait', { queued, boundMs });
    await this.#showHud(quitHudMessage(queued));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bound = new Promise<'bound'>((resolve) => {
      timer = setTimeout(() => resolve('bound'), boundMs);
    });
    const written = this.#queue.run(() => 'written' as const);
    const outcome = await Promise.race([written, bound]);
    clearTimeout(timer);
    this.#hooks.log('quit.ready', { outcome, left: this.#depth });
  }

  /** Handles one payload: its key, its bytes, then the capture routine. */
  async capturePayload(value: unknown): Promise<CaptureResult> {
    const { log } = this.#hooks;
    const payload = asCapturePayload(value);
    // The key is read again (another window may have rotated it) while the bytes come over and the
    // content is hashed and looked up: none waits for the others, and the key is in before anything is
    // decided or written.
    const keyed = this.#hooks.reloadGroupKey();
    keyed.catch(() => undefined); // awaited below; a failure before then is not unhandled
    const parsed = await readCaptureBytes(payload, (ticket) => this.#invoke('take_capture_bytes', { ticket }));
    log('payload.convert', payloadSummary(parsed));
    const input = captureInputFromPayload(parsed);
    const thumbnails = captureThumbnails(parsed);
    try {
      if (input.isImage === true && input.blobContent === undefined && !input.content.startsWith('data:')) {
        // The back end no longer held the picture's bytes: a picture clip without them would be empty.
        throw new Error('The picture’s bytes were no longer available.');
      }
      if (parsed.bytesLost === true) throw new Error('The copied content was no longer available.');
      return await this.#capture(input, thumbnails, keyed);
    } catch (error) {
      const why = failureReason(error);
      const reason = `capture failed (${classifyError(error)}${why === undefined ? '' : `: ${why}`})`;
      log('failed', {}, error);
      void this.#report(input, reason).catch(() => undefined);
      throw error;
    }
  }

  /** The capture routine: decide, write, then tell everyone; `keyed` settles once the group key is read again. */
  async #capture(given: CaptureInput, thumbnails: CaptureThumbnails | undefined, keyed?: Promise<unknown>): Promise<CaptureResult> {
    const hooks = this.#hooks;
    const { log } = hooks;
    let input = given;
    log('start', {
      sourceApp: input.sourceApp ?? null,
      isImage: input.isImage === true,
      isFile: input.isFile === true,
      mime: input.mime ?? null,
      bytes: input.bytes ?? input.blobContent?.length ?? captureSize({ content: input.content }),
      blobBytes: input.blobContent?.length ?? null,
      dimensions: input.dimensions ?? null,
    });
    const hashOf = hooks.perceptualHashOfDataUrl;
    if (hashOf !== undefined && !input.perceptualHash && /^data:image\//iu.test(input.content)) {
      const perceptualHash = await hashOf(input.content).catch(() => undefined);
      if (perceptualHash) input = { ...input, perceptualHash };
    }
    input = withSourceDevice(input, hooks.ownDeviceName());
    const [engine, { input: hashed, prepared }] = await Promise.all([hooks.engine(), prepareCapture(input)]);
    input = hashed;
    // The lookup by hash needs no key: it runs while the key is read.
    const found = prepared === undefined ? undefined : engine.storage.findByHash(prepared.hash);
    found?.catch(() => undefined); // awaited by the write; a capture ignored meanwhile never needs it
    await keyed;
    log('build', {});
    const context = { group: engine.group, clock: engine.clock, settings: hooks.settings(), now: hooks.nowIso, blobStore: engine.blobStore };
    await prepareDecision(context);
    const verdict = decideCapture(input, context, prepared);
    if (verdict.status === 'ignored') {
      const { decision } = verdict;
      const reason = decision.reason === 'too-large' ? tooLargeReason(input) : (decision.reason ?? 'capture rule');
      log('ignored', { reason, sourceApp: input.sourceApp ?? null, mime: input.mime ?? null });
      await this.#report(input, reason).catch(() => undefined);
      return 'ignored';
    }
    log('ingest.start', {});
    const outcome = await ingestCaptureOutcome(engine.storage, input, context, verdict, found);
    if (outcome.status === 'ignored') return 'ignored';
    log('ingest.done', { stored: outcome.status === 'stored' });
    if (outcome.status === 'duplicate') {
      log('duplicate', { sourceApp: input.sourceApp ?? null, mime: input.mime ?? null });
      await this.#report(input, DUPLICATE_REASON).catch(() => undefined);
      return 'duplicate';
    }
    const clip = outcome.clip;
    log('stored', {
      id: clip.id.slice(0, 8),
      type: clip.type,
      blobId: clip.blob?.id.slice(0, 12) ?? null,
      blobBytes: clip.blob?.bytes ?? null,
      synced: isSyncable(clip),
    });
    await this.#report(input, null).catch(() => undefined);
    if (clip.type === 'image') await this.#saveThumbnails(engine, clip, thumbnails);
    this.#lastCaptured = { id: clip.id, clip: hudSummary(clip) };
    log('refresh.start', {});
    await hooks.refreshClipIds([clip.id]);
    log('refresh.done', {});
    hooks.pushSync();
    await hooks.broadcastClips([clip.id], 'upsert').catch(() => undefined);
    hooks.queueEnrichment(clip.id);
    return 'saved';
  }

  /**
   * Announces a phase: the HUD message and `vondo://capture-progress` to every window. The capture log
   * records each phase sent with its count, so the progress can be followed in the diagnostic log.
   */
  broadcastCaptureProgress(phase: CapturePhase): void {
    if (!this.#hooks.desktop) return;
    const queued = this.#depth;
    void this.announceCapture(phase, queued);
    try {
      void Promise.resolve(this.#hooks.emit?.(WINDOW_EVENTS.captureProgress, { phase, queued })).catch(() => undefined);
    } catch {
      // Nobody hears it this time.
    }
    this.#hooks.log('progress', { phase, queued });
  }

  /** Shows the HUD message of a phase; the end phases clear the saved clip's summary. */
  async announceCapture(phase: CapturePhase, queued: number): Promise<void> {
    let summary: HudClipSummary | undefined;
    if (phase === 'saved') {
      summary = this.#lastCaptured?.clip;
      this.#lastCaptured = undefined;
      if (summary !== undefined && summary.kind === 'image') {
        const thumbUrl = await this.#hooks.thumbnailUrl(summary.id).catch(() => null);
        if (thumbUrl) summary = { ...summary, thumbUrl };
      }
    } else if (phase !== 'saving' && phase !== 'slow') {
      this.#lastCaptured = undefined;
    }
    await this.#showHud(captureHudMessage(phase, queued, summary));
  }

  /** A HUD button: "pin" toggles the pin, "delete" moves the clip to the trash. */
  async runHudAction(action: string, clipId: string): Promise<void> {
    const hooks = this.#hooks;
    try {
      if (action === 'pin') {
        await hooks.togglePin(clipId);
        await this.#showHud({ kind: 'saved', title: hooks.isPinned(clipId) ? 'Pinned' : 'Unpinned', icon: 'check', timeoutMs: HUD_ACTION_MS });
      } else if (action === 'delete') {
        await hooks.remove([clipId]);
        await this.#showHud({ kind: 'info', title: 'Deleted', detail: 'Restore it from Trash', icon: 'blocked', timeoutMs: HUD_ACTION_MS });
      }
    } catch (error) {
      hooks.warn('hud.action.failed', { action, error: String(error) });
      await this.#showHud({
        kind: 'error',
        title: 'That didn’t work',
        detail: errorCategoryMessage(classifyError(error)),
        icon: 'warning',
        timeoutMs: HUD_ACTION_MS,
      });
    }
  }

  async #showHud(message: HudMessage): Promise<void> {
    if (!this.#hooks.desktop || this.#hooks.invoke === undefined) return;
    await this.#hooks.invoke('show_hud', { message }).catch(() => undefined);
  }

  #invoke(command: string, args: Readonly<Record<string, unknown>>): Promise<unknown> {
    const { invoke } = this.#hooks;
    if (invoke === undefined) return Promise.reject(new Error(`${command} needs the desktop shell.`));
    return invoke(command, args);
  }

  #report(input: CaptureInput, reason: string | null): Promise<void> {
    const { invoke } = this.#hooks;
    if (!this.#hooks.desktop || invoke === undefined) return Promise.resolve();
    return reportCaptureOutcome(invoke, input.sourceAppName || input.sourceApp || null, reason);
  }

  /** Stores the back end's thumbnails of a picture clip; failures are ignored. */
  async #saveThumbnails(engine: StorageEngine, clip: ClipRecord, thumbnails: CaptureThumbnails | undefined): Promise<void> {
    if (thumbnails === undefined) return;
    for (const size of ['list', 'card'] as const) {
      const png = thumbnails[size];
      if (png === undefined) continue;
      try {
        const ref = await storeBlobUnlessSame(engine.blobStore, engine.group, png, 'image/png', clip.blob);
        const stored = await engine.storage.getClipThumbnails(clip.id);
        const record: ClipThumbnails = { ...(stored ?? { clipId: clip.id }), clipId: clip.id, [size]: ref };
        await engine.storage.saveClipThumbnails(record);
        this.#hooks.notifyThumbnails(clip.id);
      } catch {
        // The picture is saved; its thumbnail is made again when first shown.
      }
    }
  }
}

/** The HUD's summary of a saved clip; a concealed clip shows no content. */
export function hudSummary(clip: ClipRecord): HudClipSummary {
  const kind = displayKindOf(clip.type, { snippet: clip.meta.snippet !== undefined, masked: clip.sensitive });
  if (clip.sensitive) return { id: clip.id, kind, title: 'Sensitive clip', preview: '' };
  return { id: clip.id, kind, title: clip.title, preview: clip.preview, ...(clip.meta.sourceApp ? { sourceApp: clip.meta.sourceApp } : {}) };
}
