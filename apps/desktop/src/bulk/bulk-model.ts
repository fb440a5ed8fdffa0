// What the bulk bar works out from the selected clips: whether all are pinned or concealed, how each
// collection holds them, the texts it shows, and the name of an exported text file.
import { countPhrase } from '@vondo/core/clips/clip-text';

/** The grid's selection as the bar receives it: ids in list order. The bar never keeps its own. */
export interface GridSelection {
  readonly ids: readonly string[];
  clear(): void;
}

/** What the bar reads of a selected clip. */
export interface BulkClip {
  readonly id: string;
  readonly pinned: boolean;
  readonly concealed?: boolean | undefined;
  readonly collectionIds: readonly string[];
}

export interface BulkCollection {
  readonly id: string;
  readonly name: string;
  readonly emoji?: string | undefined;
}

export type Membership = 'all' | 'some' | 'none';

export interface CollectionChoice extends BulkCollection {
  readonly membership: Membership;
  /** The menu entry: the name, with "(add remaining clips)" when only some are in it. */
  readonly label: string;
}

export const allPinned = (clips: readonly BulkClip[]): boolean => clips.length > 0 && clips.every((clip) => clip.pinned);
export const allConcealed = (clips: readonly BulkClip[]): boolean => clips.length > 0 && clips.every((clip) => clip.concealed === true);

/** How the selection sits in each collection; choosing an entry fills it, or empties it when all are in. */
export function collectionChoices(clips: readonly BulkClip[], collections: readonly BulkCollection[]): CollectionChoice[] {
  return collections.map((collection) => {
    const inside = clips.filter((clip) => clip.collectionIds.includes(collection.id)).length;
    const membership: Membership = clips.length > 0 && inside === clips.length ? 'all' : inside > 0 ? 'some' : 'none';
    return { ...collection, membership, label: membership === 'some' ? `${collection.name} (add remaining clips)` : collection.name };
  });
}

/** The selected clips in the order of the selection, among those the list has loaded. */
export function selectedClips<T extends { readonly id: string }>(ids: readonly string[], clips: readonly T[]): T[] {
  const byId = new Map(clips.map((clip) => [clip.id, clip]));
  return ids.flatMap((id) => byId.get(id) ?? []);
}

/** "1 clip" or "n clips" (grouped digits). */
const phrase = (count: number): string => (count === 1 ? countPhrase(1) : `${count.toLocaleString()} clips`);

export const toolbarName = (count: number): string => `${phrase(count)} selected`;
export const copyAllLabel = (count: number): string => `Copy all ${phrase(count)}`;

/** The button that widens the selection to the list, or null when all of it is selected. */
export function selectAllLabel(selected: number, listSize: number, moreLoadable: boolean): string | null {
  if (selected >= listSize) return null;
  return moreLoadable ? `Select ${listSize.toLocaleString()} loaded` : `Select all ${listSize.toLocaleString()}`;
}

export interface Confirmation {
  readonly title: string;
  readonly paragraphs: readonly string[];
  readonly confirmLabel: string;
}

export function keepOnDeviceConfirmation(count: number): Confirmation {
  return {
    title: `Keep ${phrase(count)} on this device?`,
    paragraphs: [
      'They will be excluded from every sync transport from now on.',
      'Clips that have already synced stay on the devices that received them. This stops future changes leaving, but it does not recall past ones.',
      'This cannot be undone in one click. The undo of “make this private” is “put it back on the network”, and that is the one direction this decision must not fail in. A clip is released back into sync one at a time, from the clip itself.',
    ],
    confirmLabel: 'Keep on this device',
  };
}

/**
 * "vondo-" + the view title (each run of characters other than letters, digits, "_" and "-" made one
 * "-", lower-cased) + "-" + the UTC date + ".txt".
 */
export function exportFileName(viewTitle: string, now: Date): string {
  const slug = viewTitle.replace(/[^\p{L}\p{N}_-]+/gu, '-').toLowerCase();
  return `vondo-${slug}-${now.toISOString().slice(0, 10)}.txt`;
}
