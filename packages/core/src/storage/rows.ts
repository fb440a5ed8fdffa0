// Rows of the library tables to records and back. Clip rows are checked column by column: a row that
// breaks the record's shape raises `InvalidClipRowError`, which the storage's projections catch so
// one bad row never hides the others.

import { isLamportStamp } from '../records/clock.ts';
import type {
  BlobRef,
  ClipRecord,
  CollectionRecord,
  DeviceRecord,
  Envelope,
  LamportStamp,
  MemberEntry,
  TrustState,
} from '../records/types.ts';
import type { ClipType, DevicePlatform } from '../records/kinds.ts';
import type { SqlRow } from '../database/bridge.ts';
import type { ClipDecryptor, EnvelopeCodec, GroupKey } from './seams.ts';
import type { SqlValue } from '../database/sql.ts';
import { linkPreviewRecordOf } from './link-record.ts';
import type {
  ClipEnrichment,
  ClipRevision,
  ClipSummary,
  ClipThumbnails,
  PlainClip,
} from './types.ts';

export const GROUP_KEY_UNAVAILABLE = 'Database group key is unavailable.';

/** The columns of a clip row checked for shape. */
type CheckedColumn = 'meta' | 'collection_ids' | 'fields_clock' | 'members' | 'blob';

export class InvalidClipRowError extends Error {
  readonly id: string;
  readonly columns: readonly string[];

  constructor(id: string, columns: readonly string[]) {
    super(`Invalid clip row ${id}: ${columns.join(', ')}`);
    this.name = 'InvalidClipRowError';
    this.id = id;
    this.columns = columns;
  }
}

/** The 19 columns of a clip write, in parameter order. */
export const CLIP_COLUMNS = [
  'id',
  'type',
  'content',
  'preview',
  'title',
  'meta',
  'pinned',
  'sensitive',
  'ephemeral',
  'expires_at',
  'collection_ids',
  'created_at',
  'updated_at',
  'deleted_at',
  'hash',
  'fields_clock',
  'members',
  'blob',
  'html',
] as const;

/** The columns of a list row without content. */
export const SUMMARY_COLUMNS = CLIP_COLUMNS.filter((column) => column !== 'content' && column !== 'html');

// ---------------------------------------------------------------------------------------------
// Small decoders

function parseJson(value: unknown): { ok: true; value: unknown } | { ok: false } {
  if (typeof value !== 'string') return { ok: false };
  try {
    return { ok: true, value: JSON.parse(value) as unknown };
  } catch {
    return { ok: false };
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  return String(value);
}

function optionalText(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : text(value);
}

function flag(value: unknown): boolean {
  return value === 1;
}

function optionalNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** Whether a value is a `BlobRef`: texts `id`, `keyId`, `iv` and a number `bytes`. */
export function isBlobRef(value: unknown): value is BlobRef {
  if (!isPlainObject(value)) return false;
  return (
    typeof value.id === 'string' &&
    typeof value.keyId === 'string' &&
    typeof value.iv === 'string' &&
    typeof value.bytes === 'number'
  );
}

/** Whether a value is an `Envelope`: texts `iv`, `ciphertext` and `keyId`. */
export function isEnvelope(value: unknown): value is Envelope {
  if (!isPlainObject(value)) return false;
  return typeof value.iv === 'string' && typeof value.ciphertext === 'string' && typeof value.keyId === 'string';
}

function isMemberEntry(value: unknown): value is MemberEntry {
  return isPlainObject(value) && typeof value.present === 'boolean' && isLamportStamp(value.clock);
}

/** A stored text that is the JSON of an envelope (rows written by older versions), else undefined. */
export function storedEnvelope(stored: string): Envelope | undefined {
  if (!stored.startsWith('{')) return undefined;
  const parsed = parseJson(stored);
  return parsed.ok && isEnvelope(parsed.value) ? parsed.value : undefined;
}

function blobRefOrNull(value: unknown): BlobRef | null {
  if (value === null || value === undefined) return null;
  const parsed = parseJson(value);
  return parsed.ok && isBlobRef(parsed.value) ? parsed.value : null;
}

// ---------------------------------------------------------------------------------------------
// Clips

/** Decodes the columns every clip row has (no content); raises `InvalidClipRowError`. */
export function decodeClipSummary(row: SqlRow): ClipSummary {
  const id = text(row.id);
  const bad: string[] = [];
  const decoded: Partial<Record<CheckedColumn, unknown>> = {};

  const meta = parseJson(row.meta);
  if (meta.ok && isPlainObject(meta.value)) decoded.meta = meta.value;
  else bad.push('meta');

  const collectionIds = parseJson(row.collection_ids);
  if (
    collectionIds.ok &&
    Array.isArray(collectionIds.value) &&
    collectionIds.value.every((item) => typeof item === 'string')
  ) {
    decoded.collection_ids = collectionIds.value;
  } else {
    bad.push('collection_ids');
  }

  const fieldsClock = parseJson(row.fields_clock);
  if (fieldsClock.ok && isLamportStamp(fieldsClock.value)) decoded.fields_clock = fieldsClock.value;
  else bad.push('fields_clock');

  const members = parseJson(row.members);
  if (members.ok && isPlainObject(members.value) && Object.values(members.value).every(isMemberEntry)) {
    decoded.members = members.value;
  } else {
    bad.push('members');
  }

  if (row.blob !== null && row.blob !== undefined) {
    const blob = parseJson(row.blob);
    if (blob.ok && isBlobRef(blob.value)) decoded.blob = blob.value;
    else bad.push('blob');
  }

  if (bad.length > 0) throw new InvalidClipRowError(id, bad);

  const summary: Record<string, unknown> = {
    id,
    type: text(row.type) as ClipType,
    preview: text(row.preview),
    title: text(row.title),
    meta: decoded.meta,
    pinned: flag(row.pinned),
    sensitive: flag(row.sensitive),
    ephemeral: flag(row.ephemeral),
    collectionIds: decoded.collection_ids,
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
    hash: text(row.hash),
    fieldsClock: decoded.fields_clock as LamportStamp,
    members: decoded.members,
  };
  const expiresAt = optionalText(row.expires_at);
  if (expiresAt !== undefined) summary.expiresAt = expiresAt;
  const deletedAt = optionalText(row.deleted_at);
  if (deletedAt !== undefined) summary.deletedAt = deletedAt;
  if (decoded.blob !== undefined) summary.blob = decoded.blob;
  return summary as unknown as ClipSummary;
}

/**
 * The group keys and the cipher that turn stored plaintext into envelopes and back. `currentKey`
 * answers the key in force (the active key set on the storage, else the key store's).
 */
export class ContentCipher {
  readonly #codec: EnvelopeCodec;
  readonly #currentKey: () => GroupKey | null;
  readonly #decrypt: ClipDecryptor | undefined;

  constructor(codec: EnvelopeCodec, currentKey: () => GroupKey | null, decrypt?: ClipDecryptor) {
    this.#codec = codec;
    this.#currentKey = currentKey;
    this.#decrypt = decrypt;
  }

  currentKey(): GroupKey | null {
    return this.#currentKey();
  }

  /** A stored text as the envelope of a record: a stored envelope as it is, else sealed lazily. */
  envelopeOf(stored: string): Envelope {
    const envelope = storedEnvelope(stored);
    if (envelope !== undefined) return envelope;
    const key = this.#currentKey();
    if (key === null) throw new Error(GROUP_KEY_UNAVAILABLE);
    return this.#codec.sealText(key, stored);
  }

  /** A stored text as plaintext: a stored envelope opened, any other text as it is. */
  async plaintextOfStored(stored: string): Promise<string> {
    const envelope = storedEnvelope(stored);
    if (envelope === undefined) return stored;
    if (this.#currentKey() === null) throw new Error(GROUP_KEY_UNAVAILABLE);
    return this.open(envelope);
  }

  /**
   * A record's envelope as plaintext: under the current key when it sealed it, otherwise through
   * the decryptor, which knows the retired keys.
   */
  async open(envelope: Envelope): Promise<string> {
    const key = this.#currentKey();
    if (key !== null && envelope.keyId === key.id) return this.#codec.openText(key, envelope);
    if (this.#decrypt !== undefined) return this.#decrypt(envelope);
    if (key !== null) return this.#codec.openText(key, envelope);
    throw new Error(`clip encrypted under unavailable group key ${envelope.keyId}`);
  }

  /** The `html` column: the plaintext, or the envelope's JSON while no key is loaded. */
  async htmlColumn(envelope: Envelope | undefined): Promise<string | null> {
    if (envelope === undefined) return null;
    if (this.#currentKey() === null && this.#decrypt === undefined) return JSON.stringify(envelope);
    return this.open(envelope);
  }
}

/** A full clip row as a record with sealed content. */
export function decodeClipRecord(row: SqlRow, cipher: ContentCipher): ClipRecord {
  const summary = decodeClipSummary(row);
  const record: Record<string, unknown> = { ...summary, content: cipher.envelopeOf(text(row.content)) };
  if (row.html !== null && row.html !== undefined) record.html = cipher.envelopeOf(text(row.html));
  return record as unknown as ClipRecord;
}

/** A full clip row in the plaintext form that sync carries. */
export async function decodePlainClip(row: SqlRow, cipher: ContentCipher): Promise<PlainClip> {
  const summary = decodeClipSummary(row);
  const plain: Record<string, unknown> = { ...summary, text: await cipher.plaintextOfStored(text(row.content)) };
  if (row.html !== null && row.html !== undefined) plain.htmlText = await cipher.plaintextOfStored(text(row.html));
  return plain as unknown as PlainClip;
}

/** The 19 values of a clip write, from the summary fields and the plaintext columns. */
export function clipParams(clip: ClipSummary, content: string, html: string | null): SqlValue[] {
  return [
    clip.id,
    clip.type,
    content,
    clip.preview,
    clip.title,
    JSON.stringify(clip.meta ?? {}),
    clip.pinned ? 1 : 0,
    clip.sensitive ? 1 : 0,
    clip.ephemeral ? 1 : 0,
    clip.expiresAt ?? null,
    JSON.stringify(clip.collectionIds ?? []),
    clip.createdAt,
    clip.updatedAt,
    clip.deletedAt ?? null,
    clip.hash,
    JSON.stringify(clip.fieldsClock),
    JSON.stringify(clip.members ?? {}),
    clip.blob === undefined ? null : JSON.stringify(clip.blob),
    html,
  ];
}

/** The values of a clip write from a record with sealed content. */
export async function recordParams(record: ClipRecord, cipher: ContentCipher): Promise<SqlValue[]> {
  const content = await cipher.open(record.content);
  const html = await cipher.htmlColumn(record.html);
  return clipParams(record, content, html);
}

/** The values of a clip write from the plaintext form. */
export function plainClipParams(clip: PlainClip): SqlValue[] {
  return clipParams(clip, clip.text, clip.htmlText ?? null);
}

/** A clip's search fields as the index upkeep compares them. */
export interface SearchFields {
  readonly hash: string;
  readonly title: string;
  readonly preview: string;
  readonly type: string;
  readonly sensitive: boolean;
  readonly deletedAt: string | null;
  readonly expiresAt: string | null;
}

export function searchFieldsOfRow(row: SqlRow): SearchFields {
  return {
    hash: text(row.hash),
    title: text(row.title),
    preview: text(row.preview),
    type: text(row.type),
    sensitive: flag(row.sensitive),
    deletedAt: optionalText(row.deleted_at) ?? null,
    expiresAt: optionalText(row.expires_at) ?? null,
  };
}

export function searchFieldsOf(clip: ClipSummary): SearchFields {
  return {
    hash: clip.hash,
    title: clip.title,
    preview: clip.preview,
    type: clip.type,
    sensitive: clip.sensitive,
    deletedAt: clip.deletedAt ?? null,
    expiresAt: clip.expiresAt ?? null,
  };
}

export function sameSearchFields(a: SearchFields, b: SearchFields): boolean {
  return (
    a.hash === b.hash &&
    a.title === b.title &&
    a.preview === b.preview &&
    a.type === b.type &&
    a.sensitive === b.sensitive &&
    a.deletedAt === b.deletedAt &&
    a.expiresAt === b.expiresAt
  );
}

// ---------------------------------------------------------------------------------------------
// Collections and devices

export const COLLECTION_COLUMNS_SQL =
  'id, name, icon, color, "order", updated_at, deleted_at, clock, local_only, description';

/** A collection row as a record, or null when its clock does not decode. */
export function decodeCollection(row: SqlRow): CollectionRecord | null {
  const clock = parseJson(row.clock);
  if (!clock.ok || !isLamportStamp(clock.value)) return null;
  const record: Record<string, unknown> = {
    id: text(row.id),
    name: text(row.name),
    icon: text(row.icon),
    color: text(row.color),
    order: Number(row.order ?? 0),
    updatedAt: text(row.updated_at),
    clock: clock.value,
  };
  const description = optionalText(row.description);
  if (description !== undefined && description !== '') record.description = description;
  if (flag(row.local_only)) record.localOnly = true;
  const deletedAt = optionalText(row.deleted_at);
  if (deletedAt !== undefined) record.deletedAt = deletedAt;
  return record as unknown as CollectionRecord;
}

export function collectionParams(collection: CollectionRecord): SqlValue[] {
  return [
    collection.id,
    collection.name,
    collection.icon,
    collection.color,
    collection.order,
    collection.updatedAt,
    collection.deletedAt ?? null,
    JSON.stringify(collection.clock),
    collection.localOnly === true ? 1 : 0,
    collection.description ?? '',
  ];
}

export const DEVICE_COLUMNS_SQL =
  'id, name, platform, last_seen_at, public_key, paired, online, is_current, last_converged_at, trust_state, revoked_at';

export function decodeDevice(row: SqlRow): DeviceRecord {
  const record: Record<string, unknown> = {
    id: text(row.id),
    name: text(row.name),
    platform: text(row.platform) as DevicePlatform,
    lastSeenAt: text(row.last_seen_at),
    publicKey: text(row.public_key),
    paired: flag(row.paired),
    online: flag(row.online),
    isCurrent: flag(row.is_current),
    trustState: (optionalText(row.trust_state) ?? 'trusted') as TrustState,
  };
  const lastConvergedAt = optionalText(row.last_converged_at);
  if (lastConvergedAt !== undefined) record.lastConvergedAt = lastConvergedAt;
  const revokedAt = optionalText(row.revoked_at);
  if (revokedAt !== undefined) record.revokedAt = revokedAt;
  return record as unknown as DeviceRecord;
}

export function deviceParams(device: DeviceRecord): SqlValue[] {
  return [
    device.id,
    device.name,
    device.platform,
    device.lastSeenAt,
    device.publicKey,
    device.paired ? 1 : 0,
    device.online ? 1 : 0,
    device.isCurrent ? 1 : 0,
    device.lastConvergedAt ?? null,
    device.trustState ?? 'trusted',
    device.revokedAt ?? null,
  ];
}

// ---------------------------------------------------------------------------------------------
// Enrichment, thumbnails, revisions

export const ENRICHMENT_COLUMNS_SQL =
  'clip_id, ocr_text, translated_text, source_language, target_language, labels, intent, model, updated_at, ' +
  'link_preview, ocr_confidence, ocr_script, classification_confidence, suggested_type, suggested_type_confidence';

export function decodeEnrichment(row: SqlRow): ClipEnrichment {
  const record: Record<string, unknown> = {
    clipId: text(row.clip_id),
    model: text(row.model),
    updatedAt: text(row.updated_at),
  };
  const texts: [string, unknown][] = [
    ['ocrText', row.ocr_text],
    ['ocrScript', row.ocr_script],
    ['translatedText', row.translated_text],
    ['sourceLanguage', row.source_language],
    ['targetLanguage', row.target_language],
    ['intent', row.intent],
    ['suggestedType', row.suggested_type],
  ];
  for (const [field, value] of texts) {
    const decoded = optionalText(value);
    if (decoded !== undefined) record[field] = decoded;
  }
  const numbers: [string, unknown][] = [
    ['ocrConfidence', row.ocr_confidence],
    ['classificationConfidence', row.classification_confidence],
    ['suggestedTypeConfidence', row.suggested_type_confidence],
  ];
  for (const [field, value] of numbers) {
    const decoded = optionalNumber(value);
    if (decoded !== undefined) record[field] = decoded;
  }
  const labels = parseJson(row.labels ?? '[]');
  record.labels = labels.ok && Array.isArray(labels.value) ? labels.value.filter((l) => typeof l === 'string') : [];
  if (row.link_preview !== null && row.link_preview !== undefined) {
    const link = parseJson(row.link_preview);
    const read = link.ok ? linkPreviewRecordOf(link.value) : undefined;
    if (read !== undefined) record.link = read;
  }
  return record as unknown as ClipEnrichment;
}

export function enrichmentParams(enrichment: ClipEnrichment): SqlValue[] {
  return [
    enrichment.clipId,
    enrichment.ocrText ?? null,
    enrichment.translatedText ?? null,
    enrichment.sourceLanguage ?? null,
    enrichment.targetLanguage ?? null,
    JSON.stringify(enrichment.labels ?? []),
    enrichment.intent ?? null,
    enrichment.model,
    enrichment.updatedAt,
    enrichment.link === undefined ? null : JSON.stringify(enrichment.link),
    enrichment.ocrConfidence ?? null,
    enrichment.ocrScript ?? null,
    enrichment.classificationConfidence ?? null,
    enrichment.suggestedType ?? null,
    enrichment.suggestedTypeConfidence ?? null,
  ];
}

export function decodeThumbnails(row: SqlRow): ClipThumbnails {
  return { clipId: text(row.clip_id), list: blobRefOrNull(row.thumb_list), card: blobRefOrNull(row.thumb_card) };
}

export function thumbnailParams(entry: ClipThumbnails): SqlValue[] {
  return [
    entry.clipId,
    entry.list ? JSON.stringify(entry.list) : null,
    entry.card ? JSON.stringify(entry.card) : null,
  ];
}

export function decodeRevision(row: SqlRow, cipher: ContentCipher): ClipRevision {
  const revision: Record<string, unknown> = {
    id: text(row.id),
    clipId: text(row.clip_id),
    title: text(row.title),
    content: cipher.envelopeOf(text(row.content)),
    bytes: optionalNumber(row.bytes) ?? 0,
    reason: text(row.reason),
    createdAt: text(row.created_at),
  };
  const operation = optionalText(row.operation);
  if (operation !== undefined) revision.operation = operation;
  const model = optionalText(row.model);
  if (model !== undefined) revision.model = model;
  return revision as unknown as ClipRevision;
}
