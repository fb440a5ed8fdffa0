// Saved searches: named queries with the main window's filters, kept in the settings document under
// `savedSearches`, ordered by the user (pinned ones first), exported to a file and imported from one.
// Every function here is pure; the caller stores the list it answers.

export type DateFilter = 'any' | 'today' | 'yesterday' | 'week' | 'month';
export type SensitiveFilter = 'any' | 'yes' | 'no';

/** The main window's filters when the search was saved. */
export interface SavedSearchFilters {
  readonly date?: DateFilter;
  /** Device name, or empty. */
  readonly device?: string;
  /** Application name, or empty. */
  readonly app?: string;
  /** Collection id, or empty. */
  readonly collection?: string;
  readonly sensitive?: SensitiveFilter;
  readonly expiring?: boolean;
  readonly unsynced?: boolean;
  readonly [other: string]: unknown;
}

export interface SavedSearch {
  readonly id: string;
  /** Trimmed, blanks collapsed, at most 60 characters. */
  readonly name: string;
  /** The search text as typed. */
  readonly query: string;
  readonly filters: SavedSearchFilters;
  readonly pinned: boolean;
  readonly createdAt?: string;
  /** Position in the list, renumbered 0, 1, 2, … after every reordering. */
  readonly order?: number;
}

export const SAVED_SEARCH_NAME_MAX = 60;
export const SAVED_SEARCH_IMPORT_MAX = 500;
export const SAVED_SEARCH_EXPORT_KIND = 'vondo.saved-searches';
export const SAVED_SEARCH_EXPORT_VERSION = 1;

export const IMPORT_NOT_JSON = "That file isn't valid JSON.";
export const IMPORT_NOT_AN_EXPORT = "That file isn't a Vondo saved-search export.";
export const IMPORT_TOO_NEW = 'That export was written by a newer version of Vondo.';

/** The filters an imported search starts from. */
export const IMPORTED_FILTER_DEFAULTS: SavedSearchFilters = {
  date: 'any',
  device: '',
  app: '',
  sensitive: 'any',
  expiring: false,
  unsynced: false,
};

const DATE_FILTERS: readonly string[] = ['any', 'today', 'yesterday', 'week', 'month'];
const SENSITIVE_FILTERS: readonly string[] = ['any', 'yes', 'no'];
const NO_ORDER = Number.MAX_SAFE_INTEGER;
const DAY_MS = 86_400_000;

/** A name trimmed, its blanks collapsed to one space, cut to 60 characters. */
export function normaliseSavedSearchName(name: string): string {
  return Array.from(name.trim().replace(/\s+/gu, ' ')).slice(0, SAVED_SEARCH_NAME_MAX).join('');
}

export function createSavedSearch(input: {
  readonly id: string;
  readonly name: string;
  readonly query: string;
  readonly filters: SavedSearchFilters;
  readonly now?: Date;
}): SavedSearch {
  return {
    id: input.id,
    name: normaliseSavedSearchName(input.name),
    query: input.query,
    filters: { ...input.filters },
    pinned: false,
    createdAt: (input.now ?? new Date()).toISOString(),
  };
}

/**
 * Display order: pinned first; then `order` (none counts last); then creation time (none first);
 * equal times by name in locale order.
 */
export function sortSavedSearches(list: readonly SavedSearch[]): SavedSearch[] {
  return [...list].sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    const order = (a.order ?? NO_ORDER) - (b.order ?? NO_ORDER);
    if (order !== 0) return order;
    const createdA = a.createdAt ?? '';
    const createdB = b.createdAt ?? '';
    if (createdA !== createdB) return createdA < createdB ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

const renumber = (list: readonly SavedSearch[]): SavedSearch[] => list.map((search, order) => ({ ...search, order }));

/** Sorted and renumbered. */
function arranged(list: readonly SavedSearch[]): SavedSearch[] {
  return renumber(sortSavedSearches(list));
}

export function addSavedSearch(list: readonly SavedSearch[], search: SavedSearch): SavedSearch[] {
  return arranged([...list, search]);
}

export function removeSavedSearch(list: readonly SavedSearch[], id: string): SavedSearch[] {
  return arranged(list.filter((search) => search.id !== id));
}

export function togglePinSavedSearch(list: readonly SavedSearch[], id: string): SavedSearch[] {
  return arranged(list.map((search) => (search.id === id ? { ...search, pinned: !search.pinned } : search)));
}

/** Renames a search; a name that normalises to nothing changes nothing. The order is kept. */
export function renameSavedSearch(list: readonly SavedSearch[], id: string, name: string): SavedSearch[] {
  const normalised = normaliseSavedSearchName(name);
  if (normalised === '') return [...list];
  return list.map((search) => (search.id === id ? { ...search, name: normalised } : search));
}

/**
 * Moves a search to `index` within its group (pinned or not), the index held inside the group.
 * An unknown id, or a move to where the search already is, answers the sorted list unrenumbered.
 */
export function moveSavedSearch(list: readonly SavedSearch[], id: string, index: number): SavedSearch[] {
  const sorted = sortSavedSearches(list);
  const moved = sorted.find((search) => search.id === id);
  if (moved === undefined) return sorted;
  const group = sorted.filter((search) => search.pinned === moved.pinned);
  const target = Math.min(Math.max(Math.trunc(index), 0), group.length - 1);
  const from = group.indexOf(moved);
  if (target === from) return sorted;
  group.splice(from, 1);
  group.splice(target, 0, moved);
  const others = sorted.filter((search) => search.pinned !== moved.pinned);
  return renumber(moved.pinned ? [...group, ...others] : [...others, ...group]);
}

/** The export file: the list in display order, indented by two spaces. */
export function exportSavedSearches(list: readonly SavedSearch[], now: Date = new Date()): string {
  return JSON.stringify(
    {
      kind: SAVED_SEARCH_EXPORT_KIND,
      version: SAVED_SEARCH_EXPORT_VERSION,
      exportedAt: now.toISOString(),
      searches: sortSavedSearches(list),
    },
    null,
    2,
  );
}

export type SavedSearchImport = { readonly searches: SavedSearch[] } | { readonly error: string };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** One entry of an export file as a saved search, or nothing when it breaks the rules. */
function importedEntry(entry: unknown): SavedSearch | undefined {
  if (!isObject(entry)) return undefined;
  const { id, name, query, filters, pinned, createdAt } = entry;
  if (typeof id !== 'string' || id === '' || typeof name !== 'string' || typeof query !== 'string' || !isObject(filters)) return undefined;
  const normalised = normaliseSavedSearchName(name);
  if (normalised === '') return undefined;
  if (filters.date !== undefined && !DATE_FILTERS.includes(filters.date as string)) return undefined;
  if (filters.sensitive !== undefined && !SENSITIVE_FILTERS.includes(filters.sensitive as string)) return undefined;
  return {
    id,
    name: normalised,
    query,
    filters: { ...IMPORTED_FILTER_DEFAULTS, ...filters },
    pinned: pinned === true,
    ...(typeof createdAt === 'string' ? { createdAt } : {}),
  };
}

/**
 * The valid searches of an export file (at most its first 500 entries; an entry that breaks the
 * rules is skipped), without `order` until they are merged; or the reason the file is refused.
 */
export function importSavedSearches(text: string): SavedSearchImport {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: IMPORT_NOT_JSON };
  }
  if (!isObject(parsed) || parsed.kind !== SAVED_SEARCH_EXPORT_KIND || !Array.isArray(parsed.searches)) {
    return { error: IMPORT_NOT_AN_EXPORT };
  }
  if (typeof parsed.version !== 'number' || !(parsed.version <= SAVED_SEARCH_EXPORT_VERSION)) return { error: IMPORT_TOO_NEW };
  const searches = parsed.searches.slice(0, SAVED_SEARCH_IMPORT_MAX).flatMap((entry) => importedEntry(entry) ?? []);
  return { searches };
}

/**
 * The union by id (an imported search replaces the one with its id), sorted and renumbered. Imported
 * searches without a position keep the order they came in (an export file lists them in display
 * order), after the searches already there.
 */
export function mergeSavedSearches(list: readonly SavedSearch[], imported: readonly SavedSearch[]): SavedSearch[] {
  const byId = new Map<string, SavedSearch>();
  for (const search of list) byId.set(search.id, search);
  const placed = list.flatMap((search) => (search.order !== undefined && Number.isFinite(search.order) ? [search.order] : []));
  const next = placed.length === 0 ? 0 : Math.max(...placed) + 1;
  imported.forEach((search, index) => {
    byId.delete(search.id);
    byId.set(search.id, search.order === undefined ? { ...search, order: next + index } : search);
  });
  return arranged([...byId.values()]);
}

/** The bounds of a date filter in local time, as ISO-8601 texts; none for "any" or an unknown value. */
export function dateFilterRange(date: string, now: Date = new Date()): { readonly after?: string; readonly before?: string } {
  const midnight = (daysBack: number) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack).toISOString();
  switch (date) {
    case 'today':
      return { after: midnight(0) };
    case 'yesterday':
      return { after: midnight(1), before: midnight(0) };
    case 'week':
      return { after: new Date(now.getTime() - 7 * DAY_MS).toISOString() };
    case 'month':
      return { after: new Date(now.getTime() - 30 * DAY_MS).toISOString() };
    default:
      return {};
  }
}
