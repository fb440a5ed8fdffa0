// Merging two versions of one record. Every merge here is a join: the result does not depend on
// which version is `a` (commutative), on how a set of versions is grouped or ordered (associative),
// or on how often a version is merged in (idempotent). Devices that have seen the same versions
// therefore hold the same record, whatever the order in which the versions arrived.
//
// Cases, for clips:
//  1. Different ids: a programming error, refused.
//  2. Fields: the version with the greater `fieldsClock` supplies every field except the four below.
//  3. Equal `fieldsClock` (two windows of one device share an id and can issue the same stamp):
//     the version whose canonical text, without the four fields below, is greater wins. Equal texts
//     mean equal fields, so either side gives the same record.
//  4. Membership is merged entry by entry (`mergeMembers`), each entry on its own clock.
//  5. `createdAt` is the earlier of the two, `updatedAt` the later; `collectionIds` is derived from
//     the merged membership.
// Collections follow 2, 3 and 5 with `clock` in place of `fieldsClock` and only `updatedAt` left
// out of the comparison.
//
// Ties are never broken by `updatedAt`: a merged record carries the later `updatedAt` of the two,
// not the one of the version that gave its fields, so a rule on it would let the grouping of
// merges change the outcome.

import { canonicalObject, canonicalText, compareTexts } from './canonical.ts';
import { compareStamps, isLamportStamp } from './clock.ts';
import { deriveCollectionIds } from './stamping.ts';
import type { ClipRecord, CollectionRecord, LamportStamp, MemberEntry, Members } from './types.ts';

/**
 * What a clip merge needs of a version. Both the in-memory record (sealed `content`) and the form
 * sync carries (plain `text`) have it, and both merge the same way.
 */
export interface MergeableClip {
  readonly id: string;
  readonly fieldsClock: LamportStamp;
  readonly members: Members;
  readonly collectionIds: readonly string[];
  readonly createdAt: string;
  readonly updatedAt: string;
}

/** What a collection merge needs of a version. */
export interface MergeableCollection {
  readonly id: string;
  readonly clock: LamportStamp;
  readonly updatedAt: string;
}

const CLIP_TIE_LEFT_OUT: ReadonlySet<string> = new Set(['members', 'collectionIds', 'createdAt', 'updatedAt']);
const COLLECTION_TIE_LEFT_OUT: ReadonlySet<string> = new Set(['updatedAt']);

function checkStamp(stamp: unknown, what: string): void {
  if (!isLamportStamp(stamp)) {
    throw new RangeError(`cannot merge ${what}: invalid stamp ${JSON.stringify(stamp) ?? 'undefined'}`);
  }
}

/** The version that supplies the fields: the later stamp, else the greater canonical text. */
function winnerOf<T extends object>(a: T, b: T, byStamp: number, leaveOut: ReadonlySet<string>): T {
  if (byStamp > 0) return a;
  if (byStamp < 0) return b;
  const textA = canonicalObject(a as Readonly<Record<string, unknown>>, leaveOut);
  const textB = canonicalObject(b as Readonly<Record<string, unknown>>, leaveOut);
  return compareTexts(textA, textB) >= 0 ? a : b;
}

function earlier(a: string, b: string): string {
  return compareTexts(a, b) <= 0 ? a : b;
}

function later(a: string, b: string): string {
  return compareTexts(a, b) >= 0 ? a : b;
}

function mergeEntry(a: MemberEntry, b: MemberEntry): MemberEntry {
  const byClock = compareStamps(a.clock, b.clock);
  if (byClock !== 0) return byClock > 0 ? a : b;
  // Equal clocks: the greater canonical text, so "present" wins over "removed" at the same instant.
  return compareTexts(canonicalText(a), canonicalText(b)) >= 0 ? a : b;
}

/**
 * `mergeMembers`: for each collection id in either map, the entry with the greater clock (equal
 * clocks: the greater canonical text); an entry on one side only is taken as it is. The result's
 * keys are in ascending text order.
 */
export function mergeMembers(a: Members, b: Members): Members {
  const merged: Record<string, MemberEntry> = {};
  const ids = [...new Set([...Object.keys(a), ...Object.keys(b)])].sort();
  for (const id of ids) {
    const left = Object.hasOwn(a, id) ? a[id] : undefined;
    const right = Object.hasOwn(b, id) ? b[id] : undefined;
    if (left !== undefined) checkStamp(left.clock, `membership ${id}`);
    if (right !== undefined) checkStamp(right.clock, `membership ${id}`);
    const entry = left === undefined ? right : right === undefined ? left : mergeEntry(left, right);
    if (entry !== undefined) merged[id] = entry;
  }
  return merged;
}

/** `mergeClips`: two versions of one clip merged; see the cases at the top of this file. */
export function mergeClips<C extends MergeableClip = ClipRecord>(a: C, b: C): C {
  if (a.id !== b.id) throw new Error(`cannot merge different clips: ${a.id} vs ${b.id}`);
  checkStamp(a.fieldsClock, `clip ${a.id}`);
  checkStamp(b.fieldsClock, `clip ${b.id}`);
  const winner = winnerOf(a, b, compareStamps(a.fieldsClock, b.fieldsClock), CLIP_TIE_LEFT_OUT);
  const members = mergeMembers(a.members, b.members);
  return {
    ...winner,
    createdAt: earlier(a.createdAt, b.createdAt),
    updatedAt: later(a.updatedAt, b.updatedAt),
    members,
    collectionIds: deriveCollectionIds(members),
  };
}

/** `mergeCollections`: the version with the greater clock (ties as for clips); the later `updatedAt`. */
export function mergeCollections<C extends MergeableCollection = CollectionRecord>(a: C, b: C): C {
  if (a.id !== b.id) throw new Error(`cannot merge different collections: ${a.id} vs ${b.id}`);
  checkStamp(a.clock, `collection ${a.id}`);
  checkStamp(b.clock, `collection ${b.id}`);
  const winner = winnerOf(a, b, compareStamps(a.clock, b.clock), COLLECTION_TIE_LEFT_OUT);
  return { ...winner, updatedAt: later(a.updatedAt, b.updatedAt) };
}
