import { describe, expect, it } from 'vitest';
import {
  addSavedSearch,
  createSavedSearch,
  dateFilterRange,
  exportSavedSearches,
  IMPORT_NOT_AN_EXPORT,
  IMPORT_NOT_JSON,
  IMPORT_TOO_NEW,
  importSavedSearches,
  mergeSavedSearches,
  moveSavedSearch,
  removeSavedSearch,
  renameSavedSearch,
  sortSavedSearches,
  togglePinSavedSearch,
} from '../../src/search/saved-searches.ts';
import type { SavedSearch } from '../../src/search/saved-searches.ts';

process.env.TZ = 'America/New_York';

const FILTERS = { date: 'week', device: 'Pixel', app: '', collection: 'col-work', sensitive: 'no', expiring: true, unsynced: false } as const;

function search(id: string, overrides: Partial<SavedSearch> = {}): SavedSearch {
  return { id, name: id, query: `q-${id}`, filters: { ...FILTERS }, pinned: false, createdAt: '2024-06-01T00:00:00.000Z', ...overrides };
}

const ids = (list: readonly SavedSearch[]) => list.map((entry) => entry.id);
const orders = (list: readonly SavedSearch[]) => list.map((entry) => entry.order);

describe('saved search list', () => {
  it('creates with a normalised name, copied filters, unpinned, stamped now', () => {
    const filters = { ...FILTERS };
    const made = createSavedSearch({ id: 's1', name: '  Weekly\n  report  ', query: 'Report ', filters, now: new Date('2024-06-15T12:00:00Z') });
    expect(made).toEqual({ id: 's1', name: 'Weekly report', query: 'Report ', filters: FILTERS, pinned: false, createdAt: '2024-06-15T12:00:00.000Z' });
    expect(made.filters).not.toBe(filters);
    expect(createSavedSearch({ id: 's2', name: 'x'.repeat(80), query: '', filters: {} }).name).toBe('x'.repeat(60));
  });

  it('sorts pinned first, then by order, creation time and name', () => {
    const list = [
      search('late', { createdAt: '2024-06-03T00:00:00.000Z' }),
      search('b-early', { createdAt: '2024-06-02T00:00:00.000Z' }),
      search('a-early', { createdAt: '2024-06-02T00:00:00.000Z' }),
      search('undated', { createdAt: undefined }),
      search('ordered', { order: 5 }),
      search('pinned', { pinned: true, order: 9 }),
    ];
    expect(ids(sortSavedSearches(list))).toEqual(['pinned', 'ordered', 'undated', 'a-early', 'b-early', 'late']);
  });

  it('adds, pins and removes, renumbering each time', () => {
    let list = addSavedSearch([], search('a'));
    list = addSavedSearch(list, search('b', { createdAt: '2024-06-02T00:00:00.000Z' }));
    expect([ids(list), orders(list)]).toEqual([['a', 'b'], [0, 1]]);
    list = togglePinSavedSearch(list, 'b');
    expect([ids(list), orders(list)]).toEqual([['b', 'a'], [0, 1]]);
    list = removeSavedSearch(list, 'b');
    expect([ids(list), orders(list)]).toEqual([['a'], [0]]);
  });

  it('renames in place and ignores a blank name', () => {
    const list = [search('a', { order: 1 }), search('b', { order: 0 })];
    expect(renameSavedSearch(list, 'a', '  New   name ')).toEqual([{ ...list[0], name: 'New name' }, list[1]]);
    expect(renameSavedSearch(list, 'a', ' \t ')).toEqual(list);
  });

  it('moves within the group only', () => {
    const list = renumberedList(['p1', 'p2'], ['u1', 'u2', 'u3']);
    const moved = moveSavedSearch(list, 'u3', 0);
    expect([ids(moved), orders(moved)]).toEqual([['p1', 'p2', 'u3', 'u1', 'u2'], [0, 1, 2, 3, 4]]);
    // Held to the group: the unpinned one cannot pass the pinned ones.
    expect(ids(moveSavedSearch(list, 'u1', -3))).toEqual(['p1', 'p2', 'u1', 'u2', 'u3']);
    expect(ids(moveSavedSearch(list, 'p1', 99))).toEqual(['p2', 'p1', 'u1', 'u2', 'u3']);
  });

  it('leaves a move to the same place, or of an unknown id, sorted but unrenumbered', () => {
    const list = [search('only', { pinned: true, order: 7 }), search('u', { order: 3 })];
    expect(moveSavedSearch(list, 'only', 5)).toEqual(list);
    expect(moveSavedSearch(list, 'missing', 0)).toEqual(list);
  });
});

function renumberedList(pinned: readonly string[], unpinned: readonly string[]): SavedSearch[] {
  return [...pinned.map((id) => search(id, { pinned: true })), ...unpinned.map((id) => search(id))].map((entry, order) => ({ ...entry, order }));
}

describe('export and import', () => {
  const exportFile = (searches: readonly unknown[], extra: Record<string, unknown> = {}) =>
    JSON.stringify({ kind: 'vondo.saved-searches', version: 1, exportedAt: '2024-06-15T12:00:00.000Z', searches, ...extra });

  it('gives back an equal list', () => {
    // The last search has no creation time, so sorting by time alone would move it up: the file's
    // order has to hold.
    const list = renumberedList(['p'], ['a', 'b']).map((entry, i) => (i === 2 ? { ...entry, createdAt: undefined } : entry));
    const text = exportSavedSearches(list, new Date('2024-06-15T12:00:00Z'));
    expect(text.split('\n')[1]).toBe('  "kind": "vondo.saved-searches",');
    expect(JSON.parse(text)).toMatchObject({ version: 1, exportedAt: '2024-06-15T12:00:00.000Z' });
    const imported = importSavedSearches(text);
    expect('searches' in imported && mergeSavedSearches([], imported.searches)).toEqual(list);
  });

  it.each([
    ['not JSON', '{', IMPORT_NOT_JSON],
    ['another kind', JSON.stringify({ kind: 'vondo.snippets', version: 1, searches: [] }), IMPORT_NOT_AN_EXPORT],
    ['no list', JSON.stringify({ kind: 'vondo.saved-searches', version: 1, searches: {} }), IMPORT_NOT_AN_EXPORT],
    ['a list of files', '[]', IMPORT_NOT_AN_EXPORT],
    ['version 2', exportFile([], { version: 2 }), IMPORT_TOO_NEW],
    ['no version', exportFile([], { version: '1' }), IMPORT_TOO_NEW],
  ])('refuses %s', (_name, text, error) => {
    expect(importSavedSearches(text)).toEqual({ error });
  });

  it('reads the first 500 entries and skips those that break the rules', () => {
    const entries = Array.from({ length: 700 }, (_, i) => ({ id: `s${i}`, name: `Search ${i}`, query: 'q', filters: {} }));
    const imported = importSavedSearches(exportFile(entries));
    expect('searches' in imported && imported.searches.map((entry) => entry.id)).toEqual(entries.slice(0, 500).map((entry) => entry.id));

    const mixed = importSavedSearches(
      exportFile([
        { id: 'ok', name: ` ${'n'.repeat(70)} `, query: '', filters: { date: 'today', extra: 1 }, pinned: 'yes', createdAt: 5 },
        { id: 'bad-date', name: 'x', query: '', filters: { date: 'decade' } },
        { id: 'bad-sensitive', name: 'x', query: '', filters: { sensitive: 'maybe' } },
        { id: '', name: 'x', query: '', filters: {} },
        { id: 'blank', name: '   ', query: '', filters: {} },
        { id: 'no-query', name: 'x', filters: {} },
        { id: 'list-filters', name: 'x', query: '', filters: [] },
        'text',
      ]),
    );
    expect(mixed).toEqual({
      searches: [
        {
          id: 'ok',
          name: 'n'.repeat(60),
          query: '',
          filters: { date: 'today', device: '', app: '', sensitive: 'any', expiring: false, unsynced: false, extra: 1 },
          pinned: false,
        },
      ],
    });
  });

  it('lets an imported search replace the one with its id', () => {
    const list = renumberedList([], ['a', 'b']);
    const merged = mergeSavedSearches(list, [{ ...search('a'), name: 'Renamed', order: undefined }]);
    expect(merged.map((entry) => [entry.id, entry.name, entry.order])).toEqual([
      ['b', 'b', 0],
      ['a', 'Renamed', 1],
    ]);
  });
});

describe('dateFilterRange', () => {
  // 2024-03-11 00:30 EDT, just after the 23-hour day of the spring change.
  const now = new Date('2024-03-11T04:30:00.000Z');
  it.each([
    ['today', { after: '2024-03-11T04:00:00.000Z' }],
    ['yesterday', { after: '2024-03-10T05:00:00.000Z', before: '2024-03-11T04:00:00.000Z' }],
    ['week', { after: '2024-03-04T04:30:00.000Z' }],
    ['month', { after: '2024-02-10T04:30:00.000Z' }],
    ['any', {}],
    ['decade', {}],
  ])('%s', (date, range) => {
    expect(dateFilterRange(date, now)).toEqual(range);
  });
});
