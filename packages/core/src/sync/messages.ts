// The messages sessions exchange, and their checks. A peer's message is outside input: each is read
// field by field, a malformed one is refused with the field named, and nil fields (an unset field
// travels as nil) are read as absent.

import { isLamportStamp } from '../records/clock.ts';
import type { SyncRecord } from './records.ts';
import type { SyncRange, VersionVector } from './vectors.ts';

export const CAP_BLOB_RAW = 'blob-raw-v1';
export const CAP_HOLES = 'holes-v1';
export const DEFAULT_CAPABILITIES: readonly string[] = [CAP_BLOB_RAW, CAP_HOLES];

export interface HaveMessage {
  readonly t: 'have';
  readonly vector: VersionVector;
  readonly acks: number;
  readonly sid: string;
  readonly seeded?: number;
  readonly caps?: readonly string[];
}

export interface RangeMessage extends SyncRange {
  readonly t: 'range';
  readonly records: readonly SyncRecord[];
  readonly unserved?: readonly number[];
  readonly answer?: true;
  readonly done?: true;
}

export interface WantMessage extends SyncRange {
  readonly t: 'want';
}

export type SessionMessage = HaveMessage | RangeMessage | WantMessage;

type Fields = Readonly<Record<string, unknown>>;

export class BadMessageError extends Error {
  constructor(what: string) {
    super(`malformed sync message: ${what}`);
    this.name = 'BadMessageError';
  }
}

const isMap = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof Uint8Array);
const isSeq = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

function need<T>(ok: boolean, value: T, what: string): T {
  if (!ok) throw new BadMessageError(what);
  return value;
}

/** A map without its nil fields. */
function withoutNil(value: Fields): Record<string, unknown> {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== null && v !== undefined));
}

export function readVector(value: unknown, what: string): VersionVector {
  need(isMap(value), 0, what);
  const vector: Record<string, number> = {};
  for (const [origin, seq] of Object.entries(value as Fields)) vector[origin] = need(isSeq(seq), seq as number, `${what}.${origin}`);
  return vector;
}

function readThumb(value: unknown, what: string): unknown {
  const thumb = need(isMap(value), value as Fields, what);
  const ref = thumb.ref as Fields;
  need(isMap(ref) && typeof ref.id === 'string' && typeof ref.keyId === 'string' && typeof ref.iv === 'string', 0, `${what}.ref`);
  need(thumb.bytes instanceof Uint8Array, 0, `${what}.bytes`);
  return { ref: withoutNil(ref), bytes: thumb.bytes };
}

function readClip(value: unknown, id: string): Record<string, unknown> {
  const clip = withoutNil(need(isMap(value), value as Fields, 'record.clip'));
  need(clip.id === id, 0, `clip ${id}: id`);
  for (const field of ['type', 'text', 'preview', 'title', 'createdAt', 'updatedAt', 'hash']) {
    need(typeof clip[field] === 'string', 0, `clip ${id}: ${field}`);
  }
  for (const field of ['pinned', 'sensitive', 'ephemeral']) need(typeof clip[field] === 'boolean', 0, `clip ${id}: ${field}`);
  for (const field of ['htmlText', 'deletedAt', 'expiresAt']) {
    need(clip[field] === undefined || typeof clip[field] === 'string', 0, `clip ${id}: ${field}`);
  }
  need(isLamportStamp(clip.fieldsClock), 0, `clip ${id}: fieldsClock`);
  need(isMap(clip.meta), 0, `clip ${id}: meta`);
  need(Array.isArray(clip.collectionIds) && clip.collectionIds.every((c) => typeof c === 'string'), 0, `clip ${id}: collectionIds`);
  need(isMap(clip.members), 0, `clip ${id}: members`);
  for (const [collection, entry] of Object.entries(clip.members as Fields)) {
    const ok = isMap(entry) && typeof entry.present === 'boolean' && isLamportStamp(entry.clock);
    need(ok, 0, `clip ${id}: members.${collection}`);
  }
  if (clip.blob !== undefined) {
    const blob = clip.blob as Fields;
    const ok = isMap(blob) && typeof blob.id === 'string' && typeof blob.keyId === 'string' && typeof blob.iv === 'string' && isSeq(blob.bytes);
    need(ok, 0, `clip ${id}: blob`);
    clip.blob = withoutNil(blob);
  }
  return clip;
}

function readCollection(value: unknown, id: string): Record<string, unknown> {
  const collection = withoutNil(need(isMap(value), value as Fields, 'record.collection'));
  need(collection.id === id, 0, `collection ${id}: id`);
  for (const field of ['name', 'icon', 'color', 'updatedAt']) need(typeof collection[field] === 'string', 0, `collection ${id}: ${field}`);
  need(typeof collection.order === 'number' && Number.isFinite(collection.order), 0, `collection ${id}: order`);
  need(isLamportStamp(collection.clock), 0, `collection ${id}: clock`);
  return collection;
}

export function readRecord(value: unknown): SyncRecord {
  const record = need(isMap(value), value as Fields, 'record');
  const id = need(typeof record.id === 'string' && record.id !== '', record.id as string, 'record.id');
  const versions = readVector(record.versions, `record ${id}: versions`);
  if (record.kind === 'purge') return { kind: 'purge', id, versions };
  if (record.kind === 'collection') return { kind: 'collection', id, versions, collection: readCollection(record.collection, id) as never };
  need(record.kind === 'clip', 0, `record ${id}: kind`);
  const clip = readClip(record.clip, id);
  const thumbsIn = record.thumbs === null || record.thumbs === undefined ? undefined : need(isMap(record.thumbs), record.thumbs as Fields, `clip ${id}: thumbs`);
  const thumbs: Record<string, unknown> = {};
  for (const size of ['list', 'card']) {
    const entry = thumbsIn?.[size];
    if (entry !== undefined && entry !== null) thumbs[size] = readThumb(entry, `clip ${id}: thumbs.${size}`);
  }
  return Object.keys(thumbs).length > 0
    ? { kind: 'clip', id, versions, clip: clip as never, thumbs }
    : { kind: 'clip', id, versions, clip: clip as never };
}

function readSpan(message: Fields): SyncRange {
  const origin = need(typeof message.origin === 'string' && message.origin !== '', message.origin as string, 'origin');
  const after = need(isSeq(message.after), message.after as number, 'after');
  const upTo = need(isSeq(message.upTo) && (message.upTo as number) >= after, message.upTo as number, 'upTo');
  return { origin, after, upTo };
}

/**
 * A received session message; none for a message of another type (blob messages are read by the
 * blob transfer, unknown ones ignored). Throws `BadMessageError` for a malformed one.
 */
export function readSessionMessage(value: unknown): SessionMessage | undefined {
  const message = need(isMap(value), value as Fields, 'not a map');
  if (message.t === 'have') {
    const sid = need(typeof message.sid === 'string', message.sid as string, 'have.sid');
    const acks = need(isSeq(message.acks), message.acks as number, 'have.acks');
    const vector = readVector(message.vector, 'have.vector');
    const seeded = isSeq(message.seeded) ? message.seeded : undefined;
    const caps = Array.isArray(message.caps) ? message.caps.filter((c): c is string => typeof c === 'string') : undefined;
    return { t: 'have', vector, acks, sid, ...(seeded ? { seeded } : {}), ...(caps ? { caps } : {}) };
  }
  if (message.t === 'range') {
    const span = readSpan(message);
    need(Array.isArray(message.records), 0, 'range.records');
    const records = (message.records as unknown[]).map(readRecord);
    const unserved = Array.isArray(message.unserved)
      ? message.unserved.filter((n): n is number => Number.isSafeInteger(n) && n > span.after && n <= span.upTo)
      : [];
    return {
      t: 'range',
      ...span,
      records,
      ...(unserved.length > 0 ? { unserved } : {}),
      ...(message.answer === true ? { answer: true as const } : {}),
      ...(message.done === true ? { done: true as const } : {}),
    };
  }
  if (message.t === 'want') {
    // A malformed want is ignored rather than refused (see the session).
    const { origin, after, upTo } = message;
    if (typeof origin !== 'string' || !Number.isSafeInteger(after) || !Number.isSafeInteger(upTo)) return undefined;
    return { t: 'want', origin, after: after as number, upTo: upTo as number };
  }
  return undefined;
}
