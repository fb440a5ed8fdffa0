// The Trash page's view of the trash snapshot: search, the three sorts, the deletion-day groups and
// the days each clip has left before it is purged.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { trashMatches, trashNeedle } from '@vondo/core/storage/types';

/** A trashed clip is purged 30 days after it was deleted. */
export const TRASH_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

export type TrashSort = 'recent' | 'expiring' | 'name';

export const TRASH_SORTS: ReadonlyArray<readonly [TrashSort, string]> = [
  ['recent', 'Recently deleted'],
  ['expiring', 'Expiring first'],
  ['name', 'Name'],
];

export type TrashGroup = 'Today' | 'Yesterday' | 'This week' | 'Earlier';

/** What a row shows as its name: the title, else the preview. */
export function rowName(item: Pick<ClipItem, 'title' | 'preview'>): string {
  return item.title || item.preview;
}

/** The rows whose title and preview, joined by a space, hold the query (ignoring case). */
export function searchTrash(items: readonly ClipItem[], query: string): ClipItem[] {
  const needle = trashNeedle(query);
  return items.filter((item) => trashMatches(item, needle));
}

function deletedMs(item: Pick<ClipItem, 'deletedAt'>): number {
  return item.deletedAt === undefined ? Number.NaN : Date.parse(item.deletedAt);
}

export function sortTrash(items: readonly ClipItem[], sort: TrashSort, locale?: string): ClipItem[] {
  const rows = [...items];
  if (sort === 'name') return rows.sort((a, b) => rowName(a).localeCompare(rowName(b), locale));
  const at = (item: ClipItem) => item.deletedAt ?? '';
  const newestFirst = (a: ClipItem, b: ClipItem) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0);
  return rows.sort(sort === 'recent' ? newestFirst : (a, b) => -newestFirst(a, b));
}

/** The deletion-day group of a row, by local midnights: today, yesterday, the six days before today. */
export function trashGroup(item: Pick<ClipItem, 'deletedAt'>, now: Date): TrashGroup {
  const at = deletedMs(item);
  if (!Number.isFinite(at)) return 'Earlier';
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (at >= midnight) return 'Today';
  if (at >= new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime()) return 'Yesterday';
  if (at >= new Date(now.getFullYear(), now.getMonth(), now.getDate() - 6).getTime()) return 'This week';
  return 'Earlier';
}

/** Rows in groups, in the order the groups first appear. */
export function groupTrash(items: readonly ClipItem[], now: Date): { group: TrashGroup; items: ClipItem[] }[] {
  const groups: { group: TrashGroup; items: ClipItem[] }[] = [];
  for (const item of items) {
    const group = trashGroup(item, now);
    const last = groups.at(-1);
    if (last?.group === group) last.items.push(item);
    else groups.push({ group, items: [item] });
  }
  return groups;
}

export interface DaysLeft {
  /** Whole days left, or undefined when the deletion time is unreadable. */
  readonly days: number | undefined;
  readonly text: string;
  /** Three days or fewer. */
  readonly urgent: boolean;
}

/** 30 minus the whole days since the deletion, never below 0. */
export function daysLeft(item: Pick<ClipItem, 'deletedAt'>, nowMs: number): DaysLeft {
  const at = deletedMs(item);
  if (!Number.isFinite(at)) return { days: undefined, text: 'Deleted', urgent: false };
  const days = Math.max(0, TRASH_DAYS - Math.floor((nowMs - at) / DAY_MS));
  const text = days === 0 ? 'Gone after today' : `${days} day${days === 1 ? '' : 's'} left`;
  return { days, text, urgent: days <= 3 };
}

/** A count in the locale's digit grouping with its word, plural unless 1. */
export const plural = (count: number, word: string) => `${count.toLocaleString()} ${word}${count === 1 ? '' : 's'}`;

/** The confirmation before deleting for good: everything, or the selected clips. */
export function purgeConfirmation(count: number, everything: boolean): { title: string; body: string } {
  const subject = everything ? 'Everything in the trash is' : count === 1 ? 'The clip and its stored files are' : 'The clips and their stored files are';
  return {
    title: everything ? 'Empty the trash?' : `Delete ${plural(count, 'clip')} forever?`,
    body: `${subject} removed for good from this computer and from every device it syncs with. This cannot be undone.`,
  };
}

export function restoredNote(count: number): string {
  return count === 1 ? 'Restored to your library' : `Restored ${count.toLocaleString()} clips to your library`;
}

/** `more`: older clips remain to be read, so the count read so far is not the trash's. */
export function searchPlaceholder(count: number, more = false): string {
  return more ? 'Search deleted clips…' : `Search ${plural(count, 'deleted clip')}…`;
}
