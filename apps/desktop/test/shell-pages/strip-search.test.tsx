// @vitest-environment jsdom
// The strip's search results follow the library: a new clip source (a change of the library) runs the
// shown search again, and the old results stay shown meanwhile.
import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { ALL_FILTER } from '../../src/strip/kind-filters.ts';
import { useStripSearch } from '../../src/strip/useStripSearch.ts';
import type { SearchFunction } from '../../src/strip/useStripSearch.ts';

const item = (fields: Partial<ClipItem>): ClipItem =>
  ({ id: 'c1', kind: 'text', source: '', title: 'notes', preview: 'notes', createdAt: '', copiedAt: '', favorite: false, pinned: false, collectionIds: [], ...fields }) as ClipItem;

describe('strip search and library changes', () => {
  it('runs the search again when the library changes, keeping the old results until the answer', async () => {
    let stored = item({ preview: 'meeting notes, first draft' });
    let asked = 0;
    const search: SearchFunction = async () => {
      asked += 1;
      return [stored];
    };
    const { result, rerender } = renderHook(({ source }) => useStripSearch(source, 'notes', ALL_FILTER, search), {
      initialProps: { source: [] as readonly ClipItem[] },
    });
    await waitFor(() => expect(result.current.items[0]?.preview).toBe('meeting notes, first draft'));
    stored = item({ preview: 'meeting notes, edited', pinned: true });
    rerender({ source: [stored] });
    expect(result.current).toMatchObject({ pending: false, items: [expect.objectContaining({ preview: 'meeting notes, first draft' })] });
    await waitFor(() => expect(result.current.items[0]).toMatchObject({ preview: 'meeting notes, edited', pinned: true }));
    expect(asked).toBe(2);
  });
});
