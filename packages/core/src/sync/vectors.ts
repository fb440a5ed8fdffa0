// Version vectors: per origin, the highest sequence number held without a gap. An absent origin
// counts as 0, so {A: 0} and {} hold the same. Every operation here is pure.

import type { VersionVector } from '../storage/sync-statements.ts';

export type { VersionVector };

/** The sequence numbers of one origin in (`after`, `upTo`]. */
export interface SyncRange {
  readonly origin: string;
  readonly after: number;
  readonly upTo: number;
}

export function seqOf(vector: VersionVector, origin: string): number {
  return Object.hasOwn(vector, origin) ? (vector[origin] ?? 0) : 0;
}

/** A copy of `a` raised to every entry of `b` that is greater. */
export function mergeVectors(a: VersionVector, b: VersionVector): Record<string, number> {
  const merged: Record<string, number> = { ...a };
  for (const [origin, seq] of Object.entries(b)) {
    if (!Object.hasOwn(merged, origin) || seq > (merged[origin] ?? 0)) merged[origin] = seq;
  }
  return merged;
}

/** Whether `a` holds everything `b` holds. */
export function vectorCovers(a: VersionVector, b: VersionVector): boolean {
  return Object.entries(b).every(([origin, seq]) => seqOf(a, origin) >= seq);
}

export function sameVector(a: VersionVector, b: VersionVector): boolean {
  return vectorCovers(a, b) && vectorCovers(b, a);
}

/** What `a` holds beyond `b`: one range per origin of `a` that is ahead, in `a`'s order. */
export function missingRanges(a: VersionVector, b: VersionVector): SyncRange[] {
  const ranges: SyncRange[] = [];
  for (const [origin, seq] of Object.entries(a)) {
    const held = seqOf(b, origin);
    if (seq > held) ranges.push({ origin, after: held, upTo: seq });
  }
  return ranges;
}
