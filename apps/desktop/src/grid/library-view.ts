// What the library pane shows: the view, its key and title, which clips belong to it, the filters
// over it, the order it keeps, and the empty state it says when nothing is left.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { SearchPlan } from '@vondo/core/search/plan';
import { withinPlanDates } from '@vondo/core/search/plan';
import type { DateFilter, SensitiveFilter } from '@vondo/core/search/saved-searches';
import { dateFilterRange } from '@vondo/core/search/saved-searches';
import { isInSmartCollection, smartCollectionClips } from '@vondo/core/search/smart-collections';
import type { SmartCollection } from '@vondo/core/search/smart-collections';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import type { LibraryQuery } from '@vondo/core/native-library/types';
import type { EmptyKind } from '../cards/EmptyState.tsx';
import { KIND_FILTERS, kindFilterHas, kindFilterRecordTypes } from '../ui/kinds.ts';

export type LibraryView =
  | { readonly kind: 'all' }
  | { readonly kind: 'pinned' }
  | { readonly kind: 'snippets' }
  | { readonly kind: 'type'; readonly type: string }
  | { readonly kind: 'collection'; readonly id: string }
  | { readonly kind: 'label'; readonly label: string }
  | { readonly kind: 'smart'; readonly id: string };

export const ALL_VIEW: LibraryView = { kind: 'all' };

export interface LibraryFilters {
  readonly date: DateFilter;
  readonly device: string;
  readonly app: string;
  readonly collection: string;
  readonly sensitive: SensitiveFilter;
  readonly expiring: boolean;
  readonly unsynced: boolean;
}

export const DEFAULT_FILTERS: LibraryFilters = { date: 'any', device: '', app: '', collection: '', sensitive: 'any', expiring: false, unsynced: false };

type PlanDates = Pick<SearchPlan, 'after' | 'before'>;

const planHasDates = (plan: PlanDates | undefined): boolean => plan !== undefined && (plan.after !== undefined || plan.before !== undefined);

/** The date filter in force: "any" while the plan carries its own time range. */
export function effectiveDate(filters: LibraryFilters, plan?: PlanDates): DateFilter {
  return planHasDates(plan) ? 'any' : filters.date;
}

/** How many filters narrow the list. */
export function activeFilterCount(filters: LibraryFilters, plan?: PlanDates): number {
  return [
    effectiveDate(filters, plan) !== 'any',
    filters.device !== '',
    filters.app !== '',
    filters.collection !== '',
    filters.sensitive !== 'any',
    filters.expiring,
    filters.unsynced,
  ].filter(Boolean).length;
}

export function viewKey(view: LibraryView): string {
  switch (view.kind) {
    case 'type':
      return `type:${view.type}`;
    case 'collection':
    case 'smart':
      return `${view.kind}:${view.id}`;
    case 'label':
      return `label:${view.label}`;
    default:
      return view.kind;
  }
}

export const sameView = (a: LibraryView, b: LibraryView): boolean => viewKey(a) === viewKey(b);

export interface ViewNames {
  readonly collections: readonly { readonly id: string; readonly name: string }[];
  readonly smart: readonly Pick<SmartCollection, 'id' | 'label' | 'description'>[];
}

export function viewTitle(view: LibraryView, names: ViewNames): string {
  switch (view.kind) {
    case 'all':
      return 'All clips';
    case 'pinned':
      return 'Pinned';
    case 'snippets':
      return 'Snippets';
    case 'type':
      return KIND_FILTERS.find((entry) => entry.key === view.type)?.label ?? 'Clips';
    case 'collection':
      return names.collections.find((collection) => collection.id === view.id)?.name ?? 'Collection';
    case 'label':
      return view.label;
    case 'smart':
      return names.smart.find((collection) => collection.id === view.id)?.label ?? 'Smart collection';
  }
}

/** Whether a clip belongs to the view. */
export function inView(view: LibraryView, clip: ClipItem, now: number): boolean {
  switch (view.kind) {
    case 'all':
      return true;
    case 'pinned':
      return clip.pinned;
    case 'snippets':
      return clip.kind === 'template';
    case 'type':
      return kindFilterHas(view.type, clip.kind);
    case 'collection':
      return clip.collectionIds.includes(view.id);
    case 'label':
      return clip.labels?.includes(view.label) === true;
    case 'smart':
      return isInSmartCollection(clip, view.id, now);
  }
}

/** Views whose search results must also pass the view's own test, so are fetched with a growing limit. */
export const filtersSearchResults = (view: LibraryView): boolean => view.kind === 'smart' || view.kind === 'label' || view.kind === 'snippets';

/** The search options a view narrows its search with. */
export function viewSearchOptions(view: LibraryView): { types?: readonly string[]; pinned?: boolean; collectionId?: string } {
  if (view.kind === 'type') return { types: kindFilterRecordTypes(view.type) };
  if (view.kind === 'pinned') return { pinned: true };
  if (view.kind === 'collection') return { collectionId: view.id };
  return {};
}

/** What the back end's list of the view is asked for; the other views narrow the whole list here. */
export function viewListQuery(view: LibraryView): LibraryQuery | undefined {
  if (view.kind === 'type') return { types: kindFilterRecordTypes(view.type) };
  if (view.kind === 'pinned') return { pinned: true };
  if (view.kind === 'collection') return { collectionId: view.id };
  return undefined;
}

export const snippetFolderOf = (clip: ClipItem): string => (normalizeSnippetSettings(clip.snippet).folder ?? '').trim();

export interface ListOptions {
  readonly view: LibraryView;
  readonly filters: LibraryFilters;
  /** The search results, or null without a search. */
  readonly results: readonly ClipItem[] | null;
  readonly plan?: PlanDates;
  readonly pinnedOrder: readonly string[];
  readonly snippetFolder?: string;
  readonly now: number;
}

/** The clips the pane shows, in order: the view's clips (or its search results), the filters applied. */
export function viewList(clips: readonly ClipItem[], options: ListOptions): ClipItem[] {
  const { view, filters, now } = options;
  const searched = options.results !== null;
  let list = (options.results ?? clips).filter((clip) => inView(view, clip, now));
  const date = effectiveDate(filters, options.plan);
  if (date !== 'any') {
    const range = dateFilterRange(date, new Date(now));
    list = list.filter((clip) => withinPlanDates(clip.createdAt, range));
  }
  if (filters.device !== '') list = list.filter((clip) => clip.deviceName === filters.device);
  if (filters.app !== '') {
    const app = filters.app.trim().toLowerCase();
    list = list.filter((clip) => (clip.sourceApp ?? '').trim().toLowerCase() === app);
  }
  if (filters.collection !== '') list = list.filter((clip) => clip.collectionIds.includes(filters.collection));
  if (filters.sensitive !== 'any') list = list.filter((clip) => (clip.concealed === true) === (filters.sensitive === 'yes'));
  if (filters.expiring) list = list.filter((clip) => clip.expiresAt !== undefined);
  if (filters.unsynced) list = list.filter((clip) => clip.unsynced === true);
  const folder = options.snippetFolder ?? '';
  if (view.kind === 'snippets' && folder !== '') list = list.filter((clip) => snippetFolderOf(clip) === folder);
  if (view.kind === 'pinned') return pinnedOrdered(list, options.pinnedOrder);
  if (view.kind === 'smart' && !searched) return smartCollectionClips(list, view.id, now);
  return list;
}

/** Clips in the user's pinned order; those it does not name go last in their own order. */
export function pinnedOrdered<T extends { readonly id: string }>(clips: readonly T[], order: readonly string[]): T[] {
  const place = new Map(order.map((id, index) => [id, index]));
  const named = clips.filter((clip) => place.has(clip.id)).sort((a, b) => (place.get(a.id) ?? 0) - (place.get(b.id) ?? 0));
  return [...named, ...clips.filter((clip) => !place.has(clip.id))];
}

/** The pinned order after moving `dragged` to the place of `target` among the shown clips. */
export function movedPinnedOrder(shown: readonly string[], dragged: string, target: string): readonly string[] {
  if (dragged === target) return shown;
  const others = shown.filter((id) => id !== dragged);
  const at = others.indexOf(target);
  if (at < 0) return shown;
  return [...others.slice(0, at), dragged, ...others.slice(at)];
}

/** The pinned order after moving a clip one place up (-1) or down (+1). */
export function steppedPinnedOrder(shown: readonly string[], id: string, step: -1 | 1): readonly string[] {
  const from = shown.indexOf(id);
  const to = from + step;
  if (from < 0 || to < 0 || to >= shown.length) return shown;
  const next = [...shown];
  next[from] = shown[to]!;
  next[to] = id;
  return next;
}

export type EmptyAction = 'search-all' | 'clear-filters' | 'new-snippet' | 'pair-device';

export interface EmptyChoice {
  readonly kind: EmptyKind;
  readonly name?: string;
  readonly query?: string;
  readonly detail?: string;
  readonly action?: EmptyAction;
}

const quoted = (text: string): string => `“${text}”`;

/** The empty state for a list with nothing to show. */
export function emptyChoice(view: LibraryView, options: { query: string; filtersActive: boolean; title: string; smartDescription?: string }): EmptyChoice {
  const { query, filtersActive, title } = options;
  if (query !== '') {
    if (view.kind === 'all' && !filtersActive) return { kind: 'no-results', query };
    return { kind: 'no-results-in-view', query, name: view.kind === 'all' ? 'these filters' : quoted(title), action: 'search-all' };
  }
  if (filtersActive) return { kind: 'no-matching-filters', ...(view.kind === 'all' ? {} : { name: quoted(title) }), action: 'clear-filters' };
  switch (view.kind) {
    case 'pinned':
      return { kind: 'empty-pinned' };
    case 'snippets':
      return { kind: 'empty-snippets', action: 'new-snippet' };
    case 'collection':
      return { kind: 'empty-collection', name: quoted(title) };
    case 'label':
      return { kind: 'empty-label', name: quoted(view.label) };
    case 'type':
      return { kind: 'empty-type', name: title };
    case 'smart':
      return { kind: 'empty-smart', name: quoted(title), ...(options.smartDescription === undefined ? {} : { detail: options.smartDescription }) };
    default:
      return { kind: 'empty-library', action: 'pair-device' };
  }
}
