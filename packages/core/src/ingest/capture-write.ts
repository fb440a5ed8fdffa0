// The core of capture: decide whether one captured item may be stored, build its clip, look its
// content up under the duplicate policy, move large bodies into the blob store and write the clip
// with its outbox entry and full-text rows in one storage batch. Free of windows, events and the HUD.

import { v7 as uuidv7 } from 'uuid';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { blobIdOf, BLOB_OFFLOAD_BYTES, storeBlob, utf8Length } from '../blobs/blob-helpers.ts';
import type { BlobStore } from '../blobs/store.ts';
import { classifyContent } from '../capture/classify.ts';
import type { ClassificationResult } from '../capture/classify.ts';
import { evaluateIgnoreRules, findAppRule, prepareIgnoreRules } from '../capture/ignore-rules.ts';
import type { CaptureDecision, IgnoreRule } from '../capture/ignore-types.ts';
import { appRuleEffect, CONCEALED_TITLE, isSensitiveResult } from '../capture/sensitivity.ts';
import { utf8Encode } from '../keys/bytes.ts';
import { sealText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import { fileListTitle, previewFor, previewLine } from '../clips/clip-text.ts';
import type { LamportClock } from '../records/clock.ts';
import { clipHash } from '../records/hash.ts';
import { sha256Hex, streamedClipHash, textClipHash } from './content-hash.ts';
import type { ClipType } from '../records/kinds.ts';
import { stampEdit } from '../records/stamping.ts';
import { isSyncable } from '../records/syncable.ts';
import type { BlobRef, ClipMeta, ClipRecord, Envelope } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { OutboxBody, Storage } from '../storage/types.ts';

/** The largest clip: 8 MiB. */
export const MAX_CLIP_BYTES = 8 * 1024 * 1024;
/** The largest rich-text flavour kept beside the text. */
export const MAX_HTML_BYTES = 1024 * 1024;
/** Clips looked at when reusing a blob that is already stored. */
const BLOB_REFERENCE_SCAN = 8;
/** Clips read per page when a storage can only list them. */
export const BLOB_REFERENCE_PAGE = 500;

/** One captured item, as `clipRepo.capture` takes it. */
export interface CaptureInput {
  readonly content: string;
  readonly html?: string | null;
  readonly mime?: string | null;
  readonly isImage?: boolean;
  readonly isFile?: boolean;
  /** Saved on the user's request: the picture and file switches do not apply. */
  readonly explicit?: boolean;
  readonly blobContent?: Uint8Array;
  /** The hexadecimal SHA-256 of `blobContent` (its blob's id), when the capture took it already. */
  readonly blobId?: string;
  /**
   * The UTF-8 bytes of `content`, when the capture already holds them (a long text arrives as bytes):
   * its size, hash and stored body are then taken from them instead of encoding the text again.
   */
  readonly contentBytes?: Uint8Array;
  readonly bytes?: number;
  readonly dimensions?: string | null;
  readonly pixelHash?: string | null;
  readonly perceptualHash?: string | null;
  readonly sourceApp?: string | null;
  readonly sourceAppName?: string | null;
  readonly sourceDevice?: string | null;
  readonly concealed?: boolean;
  readonly transient?: boolean;
}

/** What the decision and the write work against. */
export interface CaptureContext {
  readonly group: GroupKey;
  readonly clock: LamportClock;
  readonly settings: SettingsDocument;
  /** The current time, ISO-8601 UTC with milliseconds. */
  readonly now?: () => string;
  readonly blobStore?: BlobStore | null;
  /** Seals a text under the group key (the envelope module's by default). */
  readonly sealText?: (group: GroupKey, text: string) => Envelope;
  /** A new version-7 UUID. */
  readonly newId?: () => string;
}

export type CaptureVerdict =
  | { readonly status: 'ignored'; readonly decision: Extract<CaptureDecision, { ignored: true }> }
  | { readonly status: 'captured'; readonly clip: ClipRecord; readonly classification: ClassificationResult };

const nowOf = (context: CaptureContext): string => context.now?.() ?? new Date().toISOString();
const seal = (context: CaptureContext, text: string): Envelope => (context.sealText ?? sealText)(context.group, text);

/** The UTF-8 size of the captured text. */
function textSize(input: Pick<CaptureInput, 'content' | 'contentBytes'>): number {
  return input.contentBytes?.length ?? utf8Length(input.content);
}

/** The size the limit is measured against: the declared size or the text's, whichever is larger. */
export function captureSize(input: Pick<CaptureInput, 'bytes' | 'content' | 'contentBytes'>): number {
  return Math.max(input.bytes ?? 0, textSize(input));
}

/**
 * The title of a new clip: a colour's code, a link's domain, a picture's size, a file list's first name
 * (with " + N more"), else the preview line.
 */
export function captureTitle(kind: ClipType, text: string, classification: ClassificationResult, dimensions?: string | null): string {
  if (kind === 'color') return classification.colorHex?.toUpperCase() ?? text.trim();
  if (kind === 'link') return classification.domain ?? text.trim();
  if (kind === 'image') return capturePreview(kind, text, dimensions);
  if (kind === 'file') return fileListTitle(text) ?? previewLine(text);
  return previewLine(text);
}

/** The preview of a new clip: "Image" and its size for a picture, else the preview line. */
export function capturePreview(kind: ClipType, text: string, dimensions?: string | null): string {
  return previewFor(kind, text, dimensions ?? undefined);
}

/** A clip's copy time: its last copy, else its creation. */
export function copiedAtOf(clip: Pick<ClipRecord, 'meta' | 'createdAt'>): string {
  return typeof clip.meta.lastCopiedAt === 'string' ? clip.meta.lastCopiedAt : clip.createdAt;
}

function ignoreRulesOf(settings: SettingsDocument): readonly IgnoreRule[] {
  return Array.isArray(settings.ignoreRules) ? (settings.ignoreRules as readonly IgnoreRule[]) : [];
}

const hasPixelHash = (input: CaptureInput): input is CaptureInput & { pixelHash: string } =>
  typeof input.pixelHash === 'string' && input.pixelHash !== '';

function contentHash(kind: ClipType, input: CaptureInput): string {
  if (hasPixelHash(input)) return clipHash(kind, input.pixelHash);
  if (input.blobContent !== undefined) return clipHash(kind, input.blobId ?? bytesToHex(sha256(input.blobContent)));
  return streamedClipHash(kind, input.content, input.contentBytes);
}

/** What `prepareCapture` works out ahead of the decision. */
export interface PreparedCapture {
  readonly classification: ClassificationResult;
  readonly hash: string;
}

/**
 * The classification and content hash of a capture, with long bytes hashed off the page's thread; with
 * them, the input gains its blob id (hashed once, for the lookup and the blob). `decideCapture` given
 * them decides exactly as it would alone. Nothing is prepared for a capture over the size limit.
 */
export async function prepareCapture(given: CaptureInput): Promise<{ input: CaptureInput; prepared?: PreparedCapture }> {
  if (captureSize(given) > MAX_CLIP_BYTES) return { input: given };
  let input = given;
  if (input.blobContent !== undefined && input.blobId === undefined) input = { ...input, blobId: await sha256Hex(input.blobContent) };
  const classification = classifyCapture(input);
  const kind = classification.type;
  let hash: string;
  if (hasPixelHash(input) || input.blobContent !== undefined) hash = contentHash(kind, input);
  else hash = await textClipHash(kind, input.content, input.contentBytes);
  return { input, prepared: { classification, hash } };
}

function compactMeta(meta: Record<string, unknown>): ClipMeta {
  return Object.fromEntries(Object.entries(meta).filter(([, value]) => value !== undefined && value !== null)) as ClipMeta;
}

/** Characters classified again when a whole text overflows the classifier (a multi-megabyte line). */
const CLASSIFY_FALLBACK_CHARS = 65_536;

function classifyCapture(input: CaptureInput): ClassificationResult {
  const classify = (content: string) =>
    classifyContent({ content, ...(input.mime == null ? {} : { mime: input.mime }), isFile: input.isFile === true, isImage: input.isImage === true });
  try {
    return classify(input.content);
  } catch (error) {
    if (!(error instanceof RangeError) || input.content.length <= CLASSIFY_FALLBACK_CHARS) throw error;
    return classify(input.content.slice(0, CLASSIFY_FALLBACK_CHARS));
  }
}

/** Loads what `decideCapture` needs for the context's rules (the pattern engine, when a pattern rule is on). */
export function prepareDecision(context: CaptureContext): Promise<void> {
  return prepareIgnoreRules(ignoreRulesOf(context.settings));
}

/**
 * Whether a capture may be stored and, when it may, its new clip (its body not yet offloaded). `prepared`
 * (from `prepareCapture` of the same input) saves classifying and hashing again. `prepareDecision` first.
 */
export function decideCapture(input: CaptureInput, context: CaptureContext, prepared?: PreparedCapture): CaptureVerdict {
  if (captureSize(input) > MAX_CLIP_BYTES) return { status: 'ignored', decision: { ignored: true, reason: 'too-large' } };

  const classification = prepared?.classification ?? classifyCapture(input);
  const kind = classification.type;
  const { settings } = context;
  if (input.explicit !== true && ((kind === 'image' && !settings.captureImages) || (kind === 'file' && !settings.captureFiles))) {
    return { status: 'ignored', decision: { ignored: true, reason: 'rule' } };
  }
  const rules = ignoreRulesOf(settings);
  const decision = evaluateIgnoreRules(
    {
      content: input.content,
      sourceApp: input.sourceApp ?? null,
      domain: classification.domain ?? null,
      concealed: input.concealed === true,
      transient: input.transient === true,
    },
    rules,
  );
  if (decision.ignored) return { status: 'ignored', decision };

  const now = nowOf(context);
  const appRule = findAppRule(input.sourceApp ?? null, rules);
  const effect = appRuleEffect(appRule, now);
  const sensitive = isSensitiveResult(kind, classification) || effect.sensitive;
  const size = input.blobContent?.length ?? textSize(input);
  const offloaded = context.blobStore != null && (kind === 'image' || kind === 'file' || size > BLOB_OFFLOAD_BYTES);
  const html = input.html;
  const keepHtml =
    typeof html === 'string' && html !== input.content && !sensitive && kind !== 'image' && kind !== 'file' && utf8Length(html) <= MAX_HTML_BYTES;

  const meta = compactMeta({
    sourceApp: input.sourceAppName || input.sourceApp || undefined,
    sourceDevice: input.sourceDevice || undefined,
    domain: classification.domain,
    language: classification.language,
    colorHex: classification.colorHex,
    mime: input.mime ?? undefined,
    sensitiveReason: classification.sensitiveReason,
    sensitivity: classification.sensitivity,
    intentAction: classification.intentAction,
    bytes: input.bytes,
    dimensions: input.dimensions ?? undefined,
    localOnly: effect.localOnly ? true : undefined,
    perceptualHash: input.perceptualHash ?? undefined,
  });
  const clip: ClipRecord = {
    id: (context.newId ?? uuidv7)(),
    type: kind,
    content: seal(context, offloaded ? '' : input.content),
    ...(keepHtml ? { html: seal(context, html) } : {}),
    preview: sensitive ? '' : capturePreview(kind, input.content, input.dimensions),
    title: sensitive ? CONCEALED_TITLE : captureTitle(kind, input.content, classification, input.dimensions),
    meta,
    pinned: false,
    sensitive,
    ephemeral: effect.ephemeral,
    ...(effect.expiresAt === undefined ? {} : { expiresAt: effect.expiresAt }),
    collectionIds: [],
    createdAt: now,
    updatedAt: now,
    hash: prepared?.hash ?? contentHash(kind, input),
    fieldsClock: context.clock.tick(),
    members: {},
  };
  return { status: 'captured', clip, classification };
}

const byId = (a: { readonly id: string }, b: { readonly id: string }): number => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/**
 * The reference of a clip that already points at this blob (trashed and expired clips included),
 * or null. Clips outside sync (local-only, expiring) are looked at too, so a blob that any clip
 * still refers to is reused as it is and never sealed again under another IV.
 */
export async function findBlobReference(storage: Storage, blobId: string): Promise<BlobRef | null> {
  if (storage.clipsWithBlobId !== undefined) {
    const holders = (await storage.clipsWithBlobId(blobId)).filter((clip) => clip.blob?.id === blobId).sort(byId);
    return holders[0]?.blob ?? null;
  }
  if (storage.listSyncClipIds !== undefined) {
    const ids = await storage.listSyncClipIds({ blobId, includeDeleted: true, includeExpired: true });
    const sorted = [...ids].sort().slice(0, BLOB_REFERENCE_SCAN);
    if (sorted.length > 0) {
      for (const clip of await storage.getClips(sorted)) if (clip.blob?.id === blobId) return clip.blob;
    }
  }
  // In id order, a page at a time: the first holder found is the one with the smallest id.
  let afterId = '';
  for (;;) {
    const page = await storage.listClipSummaries({ includeDeleted: true, includeExpired: true, blobsOnly: true, afterId, limit: BLOB_REFERENCE_PAGE });
    const holder = page.find((clip) => clip.blob?.id === blobId);
    if (holder !== undefined) return holder.blob ?? null;
    if (page.length < BLOB_REFERENCE_PAGE) return null;
    afterId = page[page.length - 1]!.id;
  }
}

/** What `storeCaptureBody` answers: the clip, and whether this call wrote its blob. */
export interface StoredBody {
  readonly clip: ClipRecord;
  /** The id of a blob this call wrote (so a failed write can delete it again). */
  readonly wroteBlob?: string;
}

/** Moves a new clip's body into the blob store when it belongs there. */
export async function storeCaptureBody(
  clip: ClipRecord,
  text: string,
  context: CaptureContext,
  storage: Storage,
  blobBytes?: Uint8Array,
  textBytes?: Uint8Array,
  blobId?: string,
): Promise<StoredBody> {
  const store = context.blobStore;
  const size = blobBytes?.length ?? textBytes?.length ?? utf8Length(text);
  if (store == null || (clip.type !== 'image' && clip.type !== 'file' && size <= BLOB_OFFLOAD_BYTES)) return { clip };
  const bytes = blobBytes ?? textBytes ?? utf8Encode(text);
  const id = blobBytes !== undefined && blobId !== undefined ? blobId : blobIdOf(bytes);
  const mime = clip.meta.mime;
  // A store that cannot answer may still hold the blob: a clip's reference to it is then reused too,
  // so a blob some clip refers to is never sealed again under another IV.
  const exists = await store.has(id).catch(() => undefined);
  const existing = exists === false ? null : await findBlobReference(storage, id);
  let blob: BlobRef;
  let wroteBlob: string | undefined;
  if (existing !== null) {
    const { mime: _oldMime, ...rest } = existing;
    blob = { ...rest, bytes: size, ...(mime === undefined ? (existing.mime === undefined ? {} : { mime: existing.mime }) : { mime }) };
  } else {
    blob = await storeBlob(store, context.group, bytes, mime, { overwrite: true });
    wroteBlob = blob.id;
  }
  return { clip: { ...clip, blob, meta: { ...clip.meta, bytes: size } }, ...(wroteBlob === undefined ? {} : { wroteBlob }) };
}

/** Writes a clip with its outbox rows in one batch where the storage offers it. */
async function writeCapture(storage: Storage, record: ClipRecord, contentBytes?: Uint8Array): Promise<void> {
  const outbox: OutboxBody[] = isSyncable(record) ? [{ kind: 'clip', clip: record }] : [];
  if (typeof storage.commitCapture === 'function') {
    await storage.commitCapture(record, outbox, contentBytes);
    return;
  }
  const legacy = storage as Pick<Storage, 'upsertClip' | 'enqueueOutboxMany'>;
  await legacy.upsertClip(record);
  if (outbox.length > 0) await legacy.enqueueOutboxMany(outbox);
}

/** What `ingestCapture` did. */
export type IngestOutcome =
  | { readonly status: 'ignored'; readonly decision: Extract<CaptureDecision, { ignored: true }> }
  | { readonly status: 'duplicate' }
  | { readonly status: 'stored'; readonly clip: ClipRecord; readonly bumped: boolean };

/**
 * Decides (unless given the decision), looks the content up under the duplicate policy and writes one batch. A dropped repeat
 * writes nothing. When the write fails, a blob this capture wrote is deleted again (a blob that was
 * stored before stays) and the error is thrown on. `found` is the lookup of the decided clip's hash when
 * the caller started it already.
 */
export async function ingestCaptureOutcome(
  storage: Storage,
  input: CaptureInput,
  context: CaptureContext,
  decided?: CaptureVerdict,
  found?: Promise<ClipRecord | null>,
): Promise<IngestOutcome> {
  let verdict = decided;
  if (verdict === undefined) {
    await prepareDecision(context);
    verdict = decideCapture(input, context);
  }
  if (verdict.status === 'ignored') return verdict;
  const now = nowOf(context);
  const fresh = verdict.clip;
  const existing = await (found ?? storage.findByHash(fresh.hash));
  const behavior = context.settings.duplicateBehavior;

  if (existing !== null && behavior === 'ignore-window') {
    const age = Date.parse(now) - Date.parse(existing.updatedAt);
    if (age <= context.settings.duplicateWindowSeconds * 1000) return { status: 'duplicate' };
  }
  if (existing !== null && behavior === 'bump') {
    const copyCount = (typeof existing.meta.copyCount === 'number' ? existing.meta.copyCount : 1) + 1;
    const bumped = stampEdit(existing, { meta: { ...existing.meta, copyCount, lastCopiedAt: now } }, context.clock.tick(), now);
    await writeCapture(storage, bumped);
    return { status: 'stored', clip: bumped, bumped: true };
  }

  const { clip, wroteBlob } = await storeCaptureBody(
    fresh,
    input.content,
    context,
    storage,
    input.blobContent,
    input.contentBytes,
    input.blobId,
  );
  try {
    // The text's bytes go along while they are the clip's body (not moved into a blob).
    await writeCapture(storage, clip, clip.blob === undefined ? input.contentBytes : undefined);
  } catch (error) {
    if (wroteBlob !== undefined) await context.blobStore?.delete(wroteBlob).catch(() => undefined);
    throw error;
  }
  return { status: 'stored', clip, bumped: false };
}

/** The stored or bumped clip, or null for a dropped repeat or an ignored capture. */
export async function ingestCapture(storage: Storage, input: CaptureInput, context: CaptureContext): Promise<ClipRecord | null> {
  const outcome = await ingestCaptureOutcome(storage, input, context);
  return outcome.status === 'stored' ? outcome.clip : null;
}
