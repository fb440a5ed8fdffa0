// The four ways a local edit stamps a clip. Each takes a fresh stamp from the window's clock; an
// operation that changes several things takes one fresh stamp per step.

import { nextStamp } from './clock.ts';
import type { ClipRecord, LamportStamp, Members } from './types.ts';

/** Fields an edit may not set: identity, clocks, membership and the instants the rules keep. */
const FIXED_FIELDS = ['id', 'fieldsClock', 'members', 'collectionIds', 'createdAt', 'updatedAt'] as const;
type FixedField = (typeof FIXED_FIELDS)[number];

const OPTIONAL_FIELDS: ReadonlySet<string> = new Set(['html', 'expiresAt', 'deletedAt', 'blob']);

/** The fields an edit lays over a clip. An optional field given as undefined is removed. */
export type ClipChanges = { readonly [K in Exclude<keyof ClipRecord, FixedField>]?: ClipRecord[K] };

/** The ids of the present membership entries, in ascending text order. */
export function deriveCollectionIds(members: Members): string[] {
  return Object.keys(members)
    .filter((id) => members[id]?.present === true)
    .sort();
}

/** `stampEdit`: the changed fields laid over the clip, its fields clock advanced. */
export function stampEdit(clip: ClipRecord, changes: ClipChanges, fresh: LamportStamp, now: string): ClipRecord {
  const edited: Record<string, unknown> = { ...clip };
  for (const [key, value] of Object.entries(changes)) {
    if ((FIXED_FIELDS as readonly string[]).includes(key)) {
      throw new TypeError(`a clip edit cannot set ${key}`);
    }
    if (value !== undefined) {
      edited[key] = value;
    } else if (OPTIONAL_FIELDS.has(key)) {
      delete edited[key];
    } else {
      throw new TypeError(`a clip edit cannot remove ${key}`);
    }
  }
  edited.fieldsClock = nextStamp(fresh, clip.fieldsClock);
  edited.updatedAt = now;
  return edited as unknown as ClipRecord;
}

/** `stampTrash`: the clip moved to the trash at `now`. */
export function stampTrash(clip: ClipRecord, fresh: LamportStamp, now: string): ClipRecord {
  return { ...clip, deletedAt: now, fieldsClock: nextStamp(fresh, clip.fieldsClock), updatedAt: now };
}

/** `stampRestore`: the clip taken out of the trash. */
export function stampRestore(clip: ClipRecord, fresh: LamportStamp, now: string): ClipRecord {
  const { deletedAt: _trashedAt, ...rest } = clip;
  return { ...rest, fieldsClock: nextStamp(fresh, clip.fieldsClock), updatedAt: now };
}

/**
 * `stampMembership`: the clip's entry for one collection set to `present`, stamped on its own
 * clock; `collectionIds` follows. The fields clock is not touched.
 */
export function stampMembership(
  clip: ClipRecord,
  collectionId: string,
  present: boolean,
  fresh: LamportStamp,
  now: string,
): ClipRecord {
  const clock = nextStamp(fresh, clip.members[collectionId]?.clock);
  const members: Members = { ...clip.members, [collectionId]: { present, clock } };
  return { ...clip, members, collectionIds: deriveCollectionIds(members), updatedAt: now };
}
