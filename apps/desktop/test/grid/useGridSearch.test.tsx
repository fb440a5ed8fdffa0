// @vitest-environment jsdom
// The pane's search results follow the library: an edit or a pin of a clip they show runs the search
// again, and the old results stay on screen until the new answer comes.
import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { useGridSearch } from '../../src/grid/useGridSearch.ts';
import type { LibraryChanges } from '../../src/grid/useGridSearch.ts';
import type { GridSearch } from '../../src/grid/search-pages.ts';

const item = (fields: Partial<ClipItem>): ClipItem =>
  ({ id: 'c1', kind: 'text', source: '', title: 'notes', preview: 'notes', createdAt: '', copiedAt: '', favorite: false, pinned: false, collectionIds: [], ...fields }) as ClipItem;

describe('search results and library changes', () => {
  it('runs the shown search again on a change, keeping the old results until the answer', async () => {
    let stored = item({ preview: 'meeting notes, first draft' });
    let answer: (items: ClipItem[]) => void = () => undefined;
    let asked = 0;
    const search: GridSearch = () => {
      asked += 1;
      return asked === 1 ? Promise.resolve([stored]) : new Promise((resolve) => (answer = resolve));
    };
    const listeners = new Set<() => void>();
    const changes: LibraryChanges = (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    };
    const view = { kind: 'all' } as const;
    const { result, unmount } = renderHook(() => useGridSearch('notes', view, search, undefined, changes));
    await waitFor(() => expect(result.current.results?.[0]?.preview).toBe('meeting notes, first draft'));

    // An edit and a pin in one burst: one search again.
    stored = item({ preview: 'meeting notes, edited', pinned: true, favorite: true });
    act(() => {
      for (const listener of listeners) listener();
      for (const listener of listeners) listener();
    });
    await waitFor(() => expect(asked).toBe(2));
    expect(result.current.results?.[0]?.preview).toBe('meeting notes, first draft');
    expect(result.current.searching).toBe(false);
    await act(async () => answer([stored]));
    expect(result.current.results?.[0]).toMatchObject({ preview: 'meeting notes, edited', pinned: true });
    unmount();
    expect(listeners.size).toBe(0);
  });
});
