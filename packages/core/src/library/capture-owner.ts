// Becoming the window that owns capture. Only the window labelled "main" asks the back end for
// ownership; the paste strip and every other window never do, so captured payloads always reach
// the window that writes clips and runs the library's background work.

import { BACK_END_EVENTS, eventSender, fromBackEnd } from '../platform/events.ts';
import type { InvokeCommand, ListenEvent } from '../storage/seams.ts';
import type { CaptureIngestion } from './contracts.ts';

/** The one window label that may own capture. */
export const CAPTURE_OWNER_LABEL = 'main';

/** The back end's reply to `claim_capture_owner`. */
export interface CaptureOwnership {
  readonly isOwner: boolean;
  readonly pending: readonly unknown[];
}

const NOT_OWNER: CaptureOwnership = { isOwner: false, pending: [] };

/** The longest a quit waits for the copies the owner has queued. */
export const QUIT_QUEUE_WAIT_MS = 10_000;

/** Reads the claim's reply; anything malformed counts as "not the owner". */
export function readOwnership(reply: unknown): CaptureOwnership {
  if (typeof reply !== 'object' || reply === null) return NOT_OWNER;
  const { isOwner, pending } = reply as { isOwner?: unknown; pending?: unknown };
  if (isOwner !== true) return NOT_OWNER;
  return { isOwner: true, pending: Array.isArray(pending) ? pending : [] };
}

/** The capture log: "capture." and the step's name, with content-free fields. */
export type CaptureLog = (name: string, fields?: Readonly<Record<string, unknown>>, error?: unknown) => void;

export interface CaptureOwnerOptions {
  readonly label: string;
  readonly invoke: InvokeCommand;
  readonly listen: ListenEvent;
  readonly ingestion: CaptureIngestion;
  readonly log: CaptureLog;
  /** Called once ownership was granted (the window becomes sync owner and starts background work). */
  readonly onOwner: () => void;
  /** Receives the owner's listeners, so the window can stop them when it closes. */
  readonly keep?: (stop: () => void) => void;
}

/**
 * Claims capture ownership for this window. The payload listener is installed before the claim so
 * that a payload sent right after it is not lost; a window that is not granted ownership removes it
 * again. Answers whether this window owns capture now. Never rejects: a failure is logged and the
 * window runs without capture.
 */
export async function claimCaptureOwnership(options: CaptureOwnerOptions): Promise<boolean> {
  const { label, invoke, listen, ingestion, log } = options;
  if (label !== CAPTURE_OWNER_LABEL) {
    log('listener.skip', { reason: 'ineligible-surface', surface: label });
    return false;
  }
  const stops: (() => void)[] = [];
  try {
    stops.push(
      await listen(BACK_END_EVENTS.clipboardChanged, (message) => {
        // Only the capture thread hands over clipboard content; a window never does.
        if (!fromBackEnd(message)) {
          log('event.refused', { event: BACK_END_EVENTS.clipboardChanged, sender: eventSender(message) });
          return;
        }
        log('event.received', ingestion.payloadSummary(message.payload));
        void ingestion.enqueuePayload(message.payload);
      }),
    );
    let ownership: CaptureOwnership;
    try {
      ownership = readOwnership(await invoke('claim_capture_owner', {}));
    } catch {
      ownership = NOT_OWNER;
    }
    if (!ownership.isOwner) {
      for (const stop of stops.splice(0)) stop();
      log('listener.skip', { reason: 'not-capture-owner' });
      return false;
    }
    log('listener.install', { surface: label, drained: ownership.pending.length });
    for (const payload of ownership.pending) void ingestion.enqueuePayload(payload);
    stops.push(
      await listen(BACK_END_EVENTS.hudAction, (message) => {
        // The HUD's buttons reach the back end through `hud_action`, which sends this event; a window
        // sending it itself is not the HUD.
        if (!fromBackEnd(message)) {
          log('event.refused', { event: BACK_END_EVENTS.hudAction, sender: eventSender(message) });
          return;
        }
        const { action, clipId } = (message.payload ?? {}) as { action?: unknown; clipId?: unknown };
        if (typeof action === 'string' && typeof clipId === 'string') void ingestion.runHudAction(action, clipId).catch(() => undefined);
      }),
    );
    stops.push(
      await listen(BACK_END_EVENTS.quitRequested, (message) => {
        if (!fromBackEnd(message)) {
          log('event.refused', { event: BACK_END_EVENTS.quitRequested, sender: eventSender(message) });
          return;
        }
        // The back end quits on `quit_now`, or by itself a little after the bound.
        void ingestion
          .finishBeforeQuit(QUIT_QUEUE_WAIT_MS)
          .catch(() => undefined)
          .then(() => invoke('quit_now', {}))
          .catch(() => undefined);
      }),
    );
    for (const stop of stops) options.keep?.(stop);
    options.onOwner();
    return true;
  } catch (error) {
    log('listener.failed', {}, error);
    return false;
  }
}
