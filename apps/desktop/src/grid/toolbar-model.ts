// What the chip toolbar offers and how its choices rewrite the query: the quick dates and kinds, the
// accents of smart collections, the selection buttons' words and the suggested groups.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { removePlanPhrase } from '@vondo/core/search/plan';
import type { PlanChip, SearchPlan } from '@vondo/core/search/plan';
import type { SmartCollection } from '@vondo/core/search/smart-collections';

export const QUICK_DATE_FILTERS: readonly { readonly label: string; readonly phrase: string }[] = [
  { label: 'Today', phrase: 'today' },
  { label: 'Yesterday', phrase: 'yesterday' },
  { label: 'Last 7 days', phrase: 'last 7 days' },
  { label: 'Last 30 days', phrase: 'last 30 days' },
];

export const QUICK_TYPE_FILTERS: readonly { readonly kind: string; readonly label: string; readonly phrase: string }[] = [
  { kind: 'image', label: 'Images', phrase: 'images' },
  { kind: 'link', label: 'Links', phrase: 'links' },
  { kind: 'code', label: 'Code', phrase: 'code' },
  { kind: 'email', label: 'Emails', phrase: 'emails' },
  { kind: 'address', label: 'Addresses', phrase: 'addresses' },
  { kind: 'phone', label: 'Phone numbers', phrase: 'phone numbers' },
  { kind: 'file', label: 'Files', phrase: 'files' },
  { kind: 'color', label: 'Colors', phrase: 'colors' },
];

export const SMART_COLLECTION_ACCENTS: Readonly<Record<string, string>> = {
  'recent-paste': '#059669',
  frequent: '#d97706',
  sensitive: '#e11d48',
  'local-only': '#475569',
  unsynced: '#0891b2',
  expiring: '#db2777',
  app: '#7c3aed',
  device: '#2563eb',
};

export const smartAccent = (collection: Pick<SmartCollection, 'id' | 'kind'>): string | undefined => SMART_COLLECTION_ACCENTS[collection.id] ?? SMART_COLLECTION_ACCENTS[collection.kind];

const appended = (query: string, phrase: string): string => `${query.trim()} ${phrase}`.trim();

/**
 * The query after choosing a quick date: the checked one removes its phrase; another replaces the
 * current time phrase, if any, with its own.
 */
export function chooseDate(query: string, plan: Pick<SearchPlan, 'chips'>, choice: { label: string; phrase: string }): string {
  const time = plan.chips.find((chip) => chip.kind === 'time');
  if (time?.label === choice.label) return removePlanPhrase(query, time.phrase);
  const without = time === undefined ? query : removePlanPhrase(query, time.phrase);
  return appended(without, choice.phrase);
}

/** The query after choosing a quick kind: a checked kind's phrase leaves, another is appended. */
export function chooseType(query: string, plan: Pick<SearchPlan, 'chips'>, choice: { label: string; phrase: string }): string {
  const chip = plan.chips.find((entry) => entry.kind === 'type' && entry.label === choice.label);
  return chip === undefined ? appended(query, choice.phrase) : removePlanPhrase(query, chip.phrase);
}

export const chipChecked = (plan: Pick<SearchPlan, 'chips'>, kind: PlanChip['kind'], label: string): boolean => plan.chips.some((chip) => chip.kind === kind && chip.label === label);

export interface SelectButton {
  readonly text: string;
  readonly name: string;
}

/** The toolbar's select button for a list of `count` clips. */
export function selectButton(count: number, allSelected: boolean, more: boolean): SelectButton {
  if (allSelected) return { text: 'Clear selection', name: 'Clear the selection' };
  const clips = count === 1 ? 'clip' : 'clips';
  if (more) return { text: `Select ${count} loaded`, name: `Select the ${count} ${clips} loaded so far. Scroll to load the rest.` };
  return { text: `Select all ${count}`, name: count === 1 ? 'Select the 1 clip' : `Select all ${count} clips` };
}

export interface SuggestedGroup {
  readonly label: string;
  readonly clipIds: readonly string[];
}

/** AI labels carried by at least 2 clips that match no collection name (ignoring case), most clips first. */
export function suggestedGroups(clips: readonly Pick<ClipItem, 'id' | 'labels'>[], collectionNames: readonly string[]): SuggestedGroup[] {
  const taken = new Set(collectionNames.map((name) => name.trim().toLowerCase()));
  const groups = new Map<string, string[]>();
  for (const clip of clips) {
    for (const label of new Set(clip.labels ?? [])) {
      if (label.trim() === '' || taken.has(label.trim().toLowerCase())) continue;
      groups.set(label, [...(groups.get(label) ?? []), clip.id]);
    }
  }
  return [...groups.entries()]
    .filter(([, ids]) => ids.length >= 2)
    .sort((a, b) => b[1].length - a[1].length || a[0].localeCompare(b[0]))
    .map(([label, clipIds]) => ({ label, clipIds }));
}
