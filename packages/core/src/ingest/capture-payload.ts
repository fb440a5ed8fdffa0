// A clipboard payload from the back end's capture thread, on its way to a `CaptureInput`: its bytes
// frame fetched and split, the payload converted, its content-free summary for the capture log, the
// outcome told back to the back end and the HUD texts of each capture phase.

import { utf8Length } from '../blobs/blob-helpers.ts';
import { utf8Decode, utf8DecodeStrict } from '../keys/bytes.ts';
import type { InvokeCommand } from '../storage/seams.ts';
import type { CaptureInput } from './capture-write.ts';

/** What the capture thread sends with `clipboard://changed`. */
export interface CapturePayload {
  readonly text?: string | null;
  readonly html?: string | null;
  readonly imageDimensions?: string | null;
  readonly pixelHash?: string | null;
  readonly perceptualHash?: string | null;
  readonly bytesTicket?: string | number | null;
  readonly files?: readonly string[] | null;
  readonly mime?: string | null;
  readonly sourceApp?: string | null;
  readonly sourceAppName?: string | null;
  readonly concealed?: boolean | null;
  readonly transient?: boolean | null;
}

/** A payload after its bytes frame was read. */
export interface ParsedPayload extends Omit<CapturePayload, 'bytesTicket'> {
  readonly blobContent?: Uint8Array;
  readonly thumbList?: Uint8Array;
  readonly thumbCard?: Uint8Array;
  /** The UTF-8 bytes of `text` when it came in the frame (and they were valid UTF-8). */
  readonly textBytes?: Uint8Array;
  /**
   * The payload had a frame but the back end no longer held it (it keeps a bounded number) or answered
   * something else: what travelled in it is missing.
   */
  readonly bytesLost?: true;
}

/** The two PNG thumbnails the back end made: 128 and 512 pixels. */
export interface CaptureThumbnails {
  readonly list?: Uint8Array;
  readonly card?: Uint8Array;
}

/** Reads a payload sent by the back end; anything that is not an object becomes an empty payload. */
export function asCapturePayload(value: unknown): CapturePayload {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as CapturePayload) : {};
}

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  return new Uint8Array(0);
}

/** Buffers of a capture-bytes frame: the picture, its two thumbnails, then a long text and rich text. */
const FRAME_BUFFERS = 5;

/**
 * Splits a capture-bytes frame: at most five buffers (the picture, the 128 and 512 pixel thumbnails,
 * the text and the rich text; a frame without texts ends after the third), each a 32-bit big-endian
 * length and then that many bytes (fewer when the frame ends first); a length of 0 is a missing buffer.
 */
export function splitBytesFrame(frame: Uint8Array): (Uint8Array | undefined)[] {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const buffers: (Uint8Array | undefined)[] = [];
  let at = 0;
  while (buffers.length < FRAME_BUFFERS && frame.length - at >= 4) {
    const length = view.getUint32(at, false);
    at += 4;
    buffers.push(length === 0 ? undefined : frame.slice(at, Math.min(frame.length, at + length)));
    at += length;
  }
  return buffers;
}

/**
 * The payload without its ticket, with the full picture and the two thumbnails of its frame, and the
 * text and rich text that were too long to travel in the event (decoded once here; invalid UTF-8,
 * which the back end never sends, becomes U+FFFD as it would in the event's JSON).
 */
export async function readCaptureBytes(
  payload: CapturePayload,
  fetchBytes: (ticket: string | number) => Promise<unknown>,
): Promise<ParsedPayload> {
  const { bytesTicket, ...rest } = payload;
  if (bytesTicket === undefined || bytesTicket === null) return rest;
  const buffers = splitBytesFrame(asBytes(await fetchBytes(bytesTicket)));
  // The back end parks a frame only when something travels in it: none at all means it was lost.
  if (buffers.length === 0) return { ...rest, bytesLost: true };
  const [blobContent, thumbList, thumbCard, textBytes, htmlBytes] = buffers;
  const strictText = textBytes === undefined ? null : utf8DecodeStrict(textBytes);
  return {
    ...rest,
    ...(blobContent === undefined ? {} : { blobContent }),
    ...(thumbList === undefined ? {} : { thumbList }),
    ...(thumbCard === undefined ? {} : { thumbCard }),
    ...(textBytes === undefined ? {} : { text: strictText ?? utf8Decode(textBytes) }),
    ...(strictText === null ? {} : { textBytes }),
    ...(htmlBytes === undefined ? {} : { html: utf8Decode(htmlBytes) }),
  };
}

const DATA_URL_HEAD = /^data:[^,;]+;base64,/iu;

/** The decoded size of a base64 data URL, else 0. */
export function dataUrlByteLength(text: string): number {
  if (!DATA_URL_HEAD.test(text)) return 0;
  const body = text.slice(text.indexOf(',') + 1).replace(/=+$/u, '');
  return Math.floor((body.length * 3) / 4);
}

const hasFiles = (payload: CapturePayload): boolean => Array.isArray(payload.files) && payload.files.length > 0;
const present = (value: unknown): boolean => value !== undefined && value !== null;

/** The `CaptureInput` of a parsed payload. */
export function captureInputFromPayload(payload: ParsedPayload): CaptureInput {
  const files = hasFiles(payload) ? (payload.files as readonly string[]) : [];
  const content = payload.text ?? payload.html ?? (files.length > 0 ? files.join('\n') : '');
  const mime = present(payload.text) && payload.mime === 'text/html' ? 'text/plain' : payload.mime;
  const dataUrlBytes = dataUrlByteLength(content);
  const bytes = payload.blobContent?.length ?? (dataUrlBytes > 0 ? dataUrlBytes : undefined);
  const input: Record<string, unknown> = {
    content,
    html: payload.html,
    mime,
    isImage: present(payload.imageDimensions),
    isFile: files.length > 0,
    blobContent: payload.blobContent,
    contentBytes: present(payload.text) ? payload.textBytes : undefined,
    bytes,
    dimensions: payload.imageDimensions,
    pixelHash: payload.pixelHash,
    perceptualHash: payload.perceptualHash,
    sourceApp: payload.sourceApp,
    sourceAppName: payload.sourceAppName,
    concealed: payload.concealed === true,
    transient: payload.transient === true,
  };
  return Object.fromEntries(Object.entries(input).filter(([, value]) => value !== undefined && value !== null)) as unknown as CaptureInput;
}

/** The payload's thumbnails, or undefined when it carried neither. */
export function captureThumbnails(payload: ParsedPayload): CaptureThumbnails | undefined {
  if (payload.thumbList === undefined && payload.thumbCard === undefined) return undefined;
  return { ...(payload.thumbList ? { list: payload.thumbList } : {}), ...(payload.thumbCard ? { card: payload.thumbCard } : {}) };
}

/** What the capture log says of a payload instead of its content. */
export function payloadSummary(value: unknown): Readonly<Record<string, unknown>> {
  const payload = asCapturePayload(value) as ParsedPayload & { readonly bytesTicket?: unknown };
  const fileCount = Array.isArray(payload.files) ? payload.files.length : 0;
  const kind = present(payload.imageDimensions) ? 'image' : fileCount > 0 ? 'file' : present(payload.html) ? 'html' : 'text';
  return {
    kind,
    hasText: typeof payload.text === 'string',
    hasHtml: typeof payload.html === 'string',
    fileCount,
    mime: payload.mime ?? null,
    sourceApp: payload.sourceApp ?? null,
    concealed: payload.concealed === true,
    transient: payload.transient === true,
    imageDimensions: payload.imageDimensions ?? null,
    ...(payload.blobContent instanceof Uint8Array ? { blobBytes: payload.blobContent.length } : {}),
    ...(present(payload.bytesTicket) ? { bytesTicket: payload.bytesTicket } : {}),
    textChars: typeof payload.text === 'string' ? payload.text.length : 0,
    htmlChars: typeof payload.html === 'string' ? payload.html.length : 0,
  };
}

/** The input with `sourceDevice` filled when it has none. */
export function withSourceDevice(input: CaptureInput, deviceName: string): CaptureInput {
  return input.sourceDevice ? input : { ...input, sourceDevice: deviceName };
}

/** Tells the back end whether the content was stored (no reason) or why not. */
export async function reportCaptureOutcome(invoke: InvokeCommand, sourceApp: string | null | undefined, ignoredReason: string | null): Promise<void> {
  await invoke('report_capture_outcome', { sourceApp: sourceApp ?? null, ignoredReason });
}

/** The reason told for content over the size limit: its size in MiB rounded up. */
export function tooLargeReason(input: Pick<CaptureInput, 'bytes' | 'content'>): string {
  const size = input.bytes ?? utf8Length(input.content);
  return `content is too large to save or sync (${Math.ceil(size / (1024 * 1024))} MB; 8 MB limit)`;
}

/** The reason told for a repeat dropped within the duplicate window. */
export const DUPLICATE_REASON = 'duplicate ignored within the configured window';

// ---------------------------------------------------------------------------------------------
// HUD texts

export type CapturePhase = 'saving' | 'slow' | 'saved' | 'duplicate' | 'ignored' | 'failed';

/** The HUD's clip summary of a saved clip. */
export interface HudClipSummary {
  readonly id: string;
  readonly kind: string;
  readonly title: string;
  readonly preview: string;
  readonly sourceApp?: string;
  readonly thumbUrl?: string;
}

/** A message for the HUD window. */
export interface HudMessage {
  readonly kind: 'saving' | 'saved' | 'info' | 'error';
  readonly title: string;
  readonly detail?: string;
  readonly icon?: 'check' | 'blocked' | 'warning';
  readonly timeoutMs: number;
  readonly clip?: HudClipSummary;
}

/** How long an outcome stays on the HUD. */
export const HUD_OUTCOME_MS = 20_000;
/** How long a HUD action's confirmation stays. */
export const HUD_ACTION_MS = 3_500;

/** The HUD while a quit waits for `queued` copies to be written. */
export function quitHudMessage(queued: number): HudMessage {
  return {
    kind: 'saving',
    title: queued > 1 ? `Saving ${queued} clips before quitting…` : 'Saving a clip before quitting…',
    detail: 'Vondo quits once they are in your library',
    timeoutMs: 0,
  };
}

/** The HUD message of a phase with `queued` payloads queued or running. */
export function captureHudMessage(phase: CapturePhase, queued: number, clip?: HudClipSummary): HudMessage {
  const more = queued > 1;
  switch (phase) {
    case 'saving':
      return { kind: 'saving', title: more ? `Saving ${queued} clips…` : 'Saving clip…', timeoutMs: 0 };
    case 'slow':
      return { kind: 'saving', title: 'Still saving…', detail: 'A large clip, or the disk is busy', timeoutMs: 0 };
    case 'duplicate':
      return { kind: 'info', title: 'Already saved', detail: 'It’s already in your library', icon: 'check', timeoutMs: HUD_OUTCOME_MS };
    case 'ignored':
      return { kind: 'info', title: 'Not saved', detail: 'It didn’t match your capture rules', icon: 'blocked', timeoutMs: HUD_OUTCOME_MS };
    case 'failed':
      return { kind: 'error', title: 'Couldn’t save that', detail: 'Copy it again to retry', icon: 'warning', timeoutMs: HUD_OUTCOME_MS };
    case 'saved':
      return {
        kind: 'saved',
        title: more ? 'Clip saved. Saving next…' : 'Clip saved',
        ...(clip === undefined ? {} : { clip }),
        timeoutMs: more ? 0 : HUD_OUTCOME_MS,
      };
  }
}
