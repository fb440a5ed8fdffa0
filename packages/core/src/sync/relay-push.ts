// A single record pushed through the relay, outside any session: an envelope under the current group
// key holding a clip or a collection, read into the range a session would have carried. Anything under
// another key, of another kind or malformed gives no range.

import { openJson } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { ClipRecord, Envelope } from '../records/types.ts';
import { readRecord } from './messages.ts';
import type { RangeMessage } from './messages.ts';
import { openSyncClip, type SyncRecord } from './records.ts';
import { acceptPushedThumbnails } from './thumbs.ts';

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isEnvelope = (value: unknown): value is Envelope =>
  isObject(value) && typeof value.keyId === 'string' && typeof value.iv === 'string' && typeof value.ciphertext === 'string';

export interface PushedRange {
  readonly from: string;
  readonly range: RangeMessage;
}

/**
 * The range of a pushed delta {from, seq, blob}; undefined when it is to be ignored. Throws when the
 * envelope names the current key but does not open or holds a malformed record.
 */
export function readRelayPush(delta: { readonly from: unknown; readonly seq: unknown; readonly blob: unknown }, current: GroupKey): PushedRange | undefined {
  const { from, seq, blob } = delta;
  if (typeof from !== 'string' || from === '' || !Number.isSafeInteger(seq) || (seq as number) <= 0) return undefined;
  if (!isEnvelope(blob) || blob.keyId !== current.id) return undefined;
  const body = openJson(current, blob);
  if (!isObject(body)) return undefined;
  const versions = { [from]: seq as number };
  let record: SyncRecord;
  if (body.kind === 'clip') {
    const clip = body.clip;
    if (!isObject(clip) || !isEnvelope(clip.content) || clip.content.keyId !== current.id) return undefined;
    const plain = openSyncClip(clip as unknown as ClipRecord, current);
    const read = readRecord({ kind: 'clip', id: plain.id, clip: plain, versions });
    if (read.kind !== 'clip') return undefined;
    const thumbs = acceptPushedThumbnails(read.clip, body.thumbs as Parameters<typeof acceptPushedThumbnails>[1], current);
    record = thumbs === undefined ? read : { ...read, thumbs };
  } else if (body.kind === 'collection') {
    const collection = body.collection;
    record = readRecord({ kind: 'collection', id: isObject(collection) ? collection.id : undefined, collection, versions });
  } else {
    return undefined;
  }
  const upTo = seq as number;
  return { from, range: { t: 'range', origin: from, after: upTo - 1, upTo, records: [record] } };
}
