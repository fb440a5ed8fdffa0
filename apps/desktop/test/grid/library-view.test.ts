import { describe, expect, it } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { literalSearchPlan } from '@vondo/core/search/plan';
import { activeFilterCount, DEFAULT_FILTERS, emptyChoice, movedPinnedOrder, viewList } from '../../src/grid/library-view.ts';
import type { LibraryView } from '../../src/grid/library-view.ts';

const NOW = new Date(2026, 5, 15, 12).getTime();
const daysAgo = (days: number) => new Date(NOW - days * 86_400_000).toISOString();

const clip = (id: string, fields: Partial<ClipItem> = {}): ClipItem =>
  ({ id, kind: 'text', title: id, preview: '', createdAt: daysAgo(0), copiedAt: daysAgo(0), favorite: false, pinned: false, source: 'linux', collectionIds: [], ...fields }) as ClipItem;

const clips = [
  clip('link', { kind: 'link', pinned: true, sourceApp: ' Firefox ', deviceName: 'Laptop' }),
  clip('old', { createdAt: daysAgo(40), collectionIds: ['c1'], labels: ['travel'] }),
  clip('secret', { concealed: true, expiresAt: daysAgo(-1), pinned: true }),
  clip('snippet', { kind: 'template', unsynced: true, snippet: { folder: 'Mail' } }),
];

const ids = (view: LibraryView, filters = DEFAULT_FILTERS, extra: { results?: ClipItem[]; pinnedOrder?: string[]; plan?: { after?: string } } = {}) =>
  viewList(clips, { view, filters, results: extra.results ?? null, pinnedOrder: extra.pinnedOrder ?? [], now: NOW, ...(extra.plan === undefined ? {} : { plan: extra.plan }) }).map((item) => item.id);

describe('the list of a view', () => {
  it.each<[LibraryView, string[]]>([
    [{ kind: 'all' }, ['link', 'old', 'secret', 'snippet']],
    [{ kind: 'pinned' }, ['link', 'secret']],
    [{ kind: 'snippets' }, ['snippet']],
    [{ kind: 'type', type: 'link' }, ['link']],
    [{ kind: 'collection', id: 'c1' }, ['old']],
    [{ kind: 'label', label: 'travel' }, ['old']],
    [{ kind: 'smart', id: 'sensitive' }, ['secret']],
  ])('%o keeps %o', (view, expected) => {
    expect(ids(view)).toEqual(expected);
  });

  it('applies each filter, and drops the date filter while the plan has its own range', () => {
    const all: LibraryView = { kind: 'all' };
    expect(ids(all, { ...DEFAULT_FILTERS, date: 'week' })).toEqual(['link', 'secret', 'snippet']);
    expect(ids(all, { ...DEFAULT_FILTERS, date: 'week' }, { plan: { after: daysAgo(100) } })).toEqual(['link', 'old', 'secret', 'snippet']);
    expect(ids(all, { ...DEFAULT_FILTERS, app: 'firefox' })).toEqual(['link']);
    expect(ids(all, { ...DEFAULT_FILTERS, device: 'Laptop' })).toEqual(['link']);
    expect(ids(all, { ...DEFAULT_FILTERS, sensitive: 'yes' })).toEqual(['secret']);
    expect(ids(all, { ...DEFAULT_FILTERS, sensitive: 'no' })).toEqual(['link', 'old', 'snippet']);
    expect(ids(all, { ...DEFAULT_FILTERS, expiring: true, unsynced: false })).toEqual(['secret']);
    expect(ids(all, { ...DEFAULT_FILTERS, unsynced: true })).toEqual(['snippet']);
  });

  it('keeps only the results that belong to the view, and orders pins as the user set them', () => {
    expect(ids({ kind: 'pinned' }, DEFAULT_FILTERS, { results: [clips[0]!, clips[1]!] })).toEqual(['link']);
    expect(ids({ kind: 'pinned' }, DEFAULT_FILTERS, { pinnedOrder: ['secret', 'gone'] })).toEqual(['secret', 'link']);
    expect(movedPinnedOrder(['a', 'b', 'c', 'd'], 'd', 'b')).toEqual(['a', 'd', 'b', 'c']);
  });

  it('counts active filters, the date only without a time phrase in the query', () => {
    const filters = { ...DEFAULT_FILTERS, date: 'yesterday' as const, expiring: true };
    expect(activeFilterCount(filters)).toBe(2);
    expect(activeFilterCount(filters, literalSearchPlan('notes today', { now: new Date(NOW) }))).toBe(1);
  });
});

describe('empty states', () => {
  it.each([
    [{ kind: 'all' }, 'invoice', false, { kind: 'no-results', query: 'invoice' }],
    [{ kind: 'all' }, 'invoice', true, { kind: 'no-results-in-view', name: 'these filters', action: 'search-all' }],
    [{ kind: 'pinned' }, 'invoice', false, { kind: 'no-results-in-view', name: '“Pinned”', action: 'search-all' }],
    [{ kind: 'all' }, '', true, { kind: 'no-matching-filters', action: 'clear-filters' }],
    [{ kind: 'collection', id: 'c' }, '', true, { kind: 'no-matching-filters', name: '“Pinned”' }],
    [{ kind: 'snippets' }, '', false, { kind: 'empty-snippets', action: 'new-snippet' }],
    [{ kind: 'label', label: 'travel' }, '', false, { kind: 'empty-label', name: '“travel”' }],
    [{ kind: 'all' }, '', false, { kind: 'empty-library', action: 'pair-device' }],
  ] as const)('%o with %j (filters %s) says %o', (view, query, filtersActive, expected) => {
    expect(emptyChoice(view, { query, filtersActive, title: 'Pinned' })).toMatchObject(expected);
  });
});
