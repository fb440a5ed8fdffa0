import { describe, expect, it, vi } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { searchPages } from '../../src/grid/search-pages.ts';
import type { GridSearch } from '../../src/grid/search-pages.ts';

const clip = (index: number, labels: readonly string[] = []): ClipItem =>
  ({ id: `c${index}`, kind: 'text', title: `Clip ${index}`, preview: '', createdAt: '', copiedAt: '', favorite: false, pinned: false, source: 'linux', collectionIds: [], labels }) as ClipItem;

/** A search over `total` matches, the first `labelled` of which carry the label "travel". */
function library(total: number, labelled = 0) {
  const all = Array.from({ length: total }, (_, index) => clip(index, index < labelled ? ['travel'] : []));
  return vi.fn<GridSearch>(async (_text, options) => all.slice(0, options.limit));
}

describe('search pages', () => {
  it('marks more only past 180 per page, and asks 181 then 361', async () => {
    const exact = library(180);
    expect(await searchPages(exact, { text: 'x', pages: 1, options: {} })).toMatchObject({ more: false });
    expect(exact.mock.calls[0]?.[1].limit).toBe(181);

    const larger = library(400);
    const first = await searchPages(larger, { text: 'x', pages: 1, options: { pinned: true } });
    expect(first.items).toHaveLength(180);
    expect(first.more).toBe(true);
    const second = await searchPages(larger, { text: 'x', pages: 2, options: { pinned: true } });
    expect(second.items).toHaveLength(360);
    expect(larger.mock.calls.map(([, options]) => options)).toEqual([
      { pinned: true, limit: 181 },
      { pinned: true, limit: 361 },
    ]);
  });

  it('grows the limit for a view that tests its results until they stop growing', async () => {
    const search = library(500, 3);
    const page = await searchPages(search, { text: 'x', pages: 1, options: {}, test: (item) => item.labels?.includes('travel') === true });
    expect(search.mock.calls.map(([, options]) => options.limit)).toEqual([181, 362, 724]);
    expect(page.items.map((item) => item.id)).toEqual(['c0', 'c1', 'c2']);
    expect(page.more).toBe(false);
  });

  it('stops growing once enough pass, or when the answer did not grow', async () => {
    const plenty = library(5000, 5000);
    await searchPages(plenty, { text: 'x', pages: 1, options: {}, test: () => true });
    expect(plenty.mock.calls).toHaveLength(1);

    // A search that caps its answer below every limit asked.
    const capped = vi.fn<GridSearch>(async (_text, options) => Array.from({ length: Math.min(options.limit, 181) }, (_, index) => clip(index)));
    await searchPages(capped, { text: 'x', pages: 1, options: {}, test: () => false });
    expect(capped.mock.calls.map(([, options]) => options.limit)).toEqual([181, 362]);
  });

  it('passes a failure on', async () => {
    await expect(searchPages(async () => Promise.reject(new Error('index gone')), { text: 'x', pages: 1, options: {} })).rejects.toThrow('index gone');
  });
});
