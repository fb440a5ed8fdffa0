// Sync records: what travels between devices. A clip travels in its plain form (`text`, `htmlText`
// in place of the sealed envelopes), so merges and comparisons never meet random IVs; it is sealed
// again under the group key only where a record form with envelopes is needed.

import { compareStamps } from '../records/clock.ts';
import { mergeClips, mergeCollections } from '../records/merge.ts';
import { hashProvesText } from '../records/hash.ts';
import type { BlobRef, ClipRecord, CollectionRecord, LamportStamp, Members } from '../records/types.ts';
import { openText, sealText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { PlainClip } from '../storage/types.ts';
import { mergeVectors, type VersionVector } from './vectors.ts';

export interface SyncThumb {
  readonly ref: BlobRef;
  /** The sealed thumbnail file as stored. */
  readonly bytes: Uint8Array;
}

export interface SyncThumbs {
  readonly list?: SyncThumb;
  readonly card?: SyncThumb;
}

export interface SyncClipRecord {
  readonly kind: 'clip';
  readonly id: string;
  readonly clip: PlainClip;
  readonly versions: VersionVector;
  readonly thumbs?: SyncThumbs;
}

export interface SyncCollectionRecord {
  readonly kind: 'collection';
  readonly id: string;
  readonly collection: CollectionRecord;
  readonly versions: VersionVector;
}

export interface SyncPurgeRecord {
  readonly kind: 'purge';
  readonly id: string;
  readonly versions: VersionVector;
}

export type SyncRecord = SyncClipRecord | SyncCollectionRecord | SyncPurgeRecord;

/** What a replica reports as changed. */
export type ChangeSummary =
  | {
      readonly kind: 'clip';
      readonly id: string;
      readonly blobId?: string;
      readonly createdAt: string;
      readonly clipType: string;
      readonly deleted: boolean;
    }
  | { readonly kind: 'collection' | 'purge'; readonly id: string };

/** Sealed-byte caps of thumbnails that arrive with a pushed record. */
export const THUMB_CAPS = { list: 65_536, card: 196_608 } as const;

const sameStamp = (a: LamportStamp, b: LamportStamp): boolean => compareStamps(a, b) === 0;

export function recordKey(kind: string, id: string): string {
  return `${kind}:${id}`;
}

export function changeSummary(record: SyncRecord): ChangeSummary {
  if (record.kind !== 'clip') return { kind: record.kind, id: record.id };
  const clip = record.clip;
  return {
    kind: 'clip',
    id: clip.id,
    ...(clip.blob ? { blobId: clip.blob.id } : {}),
    createdAt: clip.createdAt,
    clipType: clip.type,
    deleted: clip.deletedAt !== undefined && clip.deletedAt !== null,
  };
}

/** The sync form of a clip held with envelopes. */
export function openSyncClip(clip: ClipRecord, group: GroupKey): PlainClip {
  const { content, html, ...rest } = clip;
  const text = openText(group, content);
  return html === undefined ? { ...rest, text } : { ...rest, text, htmlText: openText(group, html) };
}

/** The record form of a sync clip: `text` and `htmlText` sealed afresh under the group key. */
export function sealSyncClip(clip: PlainClip, group: GroupKey): ClipRecord {
  const { text, htmlText, ...rest } = clip;
  const content = sealText(group, text);
  return htmlText === undefined || htmlText === null
    ? { ...rest, content }
    : { ...rest, content, html: sealText(group, htmlText) };
}

export function sameMembers(a: Members, b: Members): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((id) => {
    const left = a[id];
    const right = Object.hasOwn(b, id) ? b[id] : undefined;
    return left !== undefined && right !== undefined && left.present === right.present && sameStamp(left.clock, right.clock);
  });
}

/** Whether `b` brings nothing new over `a`; fields outside the clocks, stamps and text are not compared. */
export function sameSyncRecord(a: SyncRecord, b: SyncRecord): boolean {
  if (a.kind === 'clip' && b.kind === 'clip') {
    const x = a.clip;
    const y = b.clip;
    return (
      sameStamp(x.fieldsClock, y.fieldsClock) &&
      x.createdAt === y.createdAt &&
      x.updatedAt === y.updatedAt &&
      sameMembers(x.members, y.members) &&
      x.text === y.text
    );
  }
  if (a.kind === 'purge' && b.kind === 'purge') return true;
  if (a.kind === 'collection' && b.kind === 'collection') {
    return sameStamp(a.collection.clock, b.collection.clock) && a.collection.updatedAt === b.collection.updatedAt;
  }
  return false;
}

/**
 * An emptied text comes back from whichever side still has one that the clip's hash proves, so a
 * copy that lost its body (a failed read, an older device) cannot wipe it everywhere. A clip with a
 * blob keeps its empty text: its content lives in the blob.
 */
function restoreText(merged: PlainClip, sides: readonly PlainClip[]): PlainClip {
  if (merged.text !== '' || merged.blob) return merged;
  const source = sides.find((side) => hashProvesText(side.text, merged.hash));
  if (source === undefined) return merged;
  const htmlText = merged.htmlText ?? source.htmlText;
  return htmlText === undefined || htmlText === null ? { ...merged, text: source.text } : { ...merged, text: source.text, htmlText };
}

/**
 * Two records of one key merged. The clip and collection merges are joins (see records/merge.ts), so
 * the outcome does not depend on which side is local; only the id is taken from the local side.
 * Records of different kinds or ids are refused.
 */
export function mergeSyncRecords(local: SyncRecord, incoming: SyncRecord): SyncRecord {
  if (local.kind !== incoming.kind) throw new Error(`cannot merge ${local.kind} with ${incoming.kind}`);
  const versions = mergeVectors(local.versions, incoming.versions);
  if (local.kind === 'clip' && incoming.kind === 'clip') {
    const merged = restoreText(mergeClips(local.clip, incoming.clip), [local.clip, incoming.clip]);
    const thumbs = local.thumbs ?? incoming.thumbs;
    return { kind: 'clip', id: local.id, clip: merged, versions, ...(thumbs ? { thumbs } : {}) };
  }
  if (local.kind === 'collection' && incoming.kind === 'collection') {
    return { kind: 'collection', id: local.id, collection: mergeCollections(local.collection, incoming.collection), versions };
  }
  if (local.id !== incoming.id) throw new Error(`cannot merge different purges: ${local.id} vs ${incoming.id}`);
  return { kind: 'purge', id: local.id, versions };
}

/** UTF-8 length counted over UTF-16 units: a surrogate pair is 4 bytes, a lone surrogate 3. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/** The estimated size of a record, which bounds a range. */
export function syncRecordBytes(record: SyncRecord): number {
  if (record.kind === 'purge') return 64;
  if (record.kind === 'collection') return 512 + utf8Length(record.collection.description ?? '');
  const clip = record.clip;
  return (
    1024 +
    (record.thumbs?.list?.bytes.length ?? 0) +
    (record.thumbs?.card?.bytes.length ?? 0) +
    utf8Length(clip.text) +
    utf8Length(clip.htmlText ?? '') +
    utf8Length(clip.preview)
  );
}
