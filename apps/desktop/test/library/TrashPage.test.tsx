// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { TrashPage } from '../../src/library/trash/TrashPage';
import { daysLeft, groupTrash, purgeConfirmation, sortTrash } from '../../src/library/trash/trash-rows';

afterEach(cleanup);

const HOUR = 60 * 60 * 1000;
const NOW = new Date(2026, 5, 17, 15, 0, 0).getTime();
const ago = (hours: number) => new Date(NOW - hours * HOUR).toISOString();

function item(id: string, fields: Partial<ClipItem> = {}): ClipItem {
  return {
    id,
    kind: 'text',
    source: 'linux',
    title: id,
    preview: `${id} preview`,
    createdAt: ago(2000),
    copiedAt: ago(2000),
    favorite: false,
    pinned: false,
    collectionIds: [],
    deletedAt: ago(1),
    ...fields,
  };
}

describe('trash rows', () => {
  it.each([
    [0, '30 days left', false],
    [695, '2 days left', true],
    [696, '1 day left', true],
    [719, '1 day left', true],
    [720, 'Gone after today', true],
    [2000, 'Gone after today', true],
    [24 * 26, '4 days left', false],
    [24 * 27, '3 days left', true],
  ])('%j hours after the deletion: %j', (hours, text, urgent) => {
    expect(daysLeft({ deletedAt: ago(hours) }, NOW)).toMatchObject({ text, urgent });
  });

  it('reads an unreadable time as "Deleted", grouped under Earlier', () => {
    expect(daysLeft({ deletedAt: 'not a time' }, NOW)).toEqual({ days: undefined, text: 'Deleted', urgent: false });
    expect(groupTrash([item('x', { deletedAt: 'garbage' })], new Date(NOW))[0]!.group).toBe('Earlier');
  });

  it('groups by local midnights', () => {
    const rows = [
      item('today', { deletedAt: new Date(2026, 5, 17, 0, 0, 1).toISOString() }),
      item('yesterday', { deletedAt: new Date(2026, 5, 16, 23, 59).toISOString() }),
      item('week', { deletedAt: new Date(2026, 5, 11, 0, 0).toISOString() }),
      item('earlier', { deletedAt: new Date(2026, 5, 10, 23, 59).toISOString() }),
    ];
    expect(groupTrash(rows, new Date(NOW)).map(({ group, items }) => [group, items.map((row) => row.id)])).toEqual([
      ['Today', ['today']],
      ['Yesterday', ['yesterday']],
      ['This week', ['week']],
      ['Earlier', ['earlier']],
    ]);
  });

  it('sorts by name with the preview standing in for a missing title', () => {
    const rows = [item('b', { title: 'Banana' }), item('a', { title: '', preview: 'apple' }), item('c', { title: 'cherry' })];
    expect(sortTrash(rows, 'name', 'en').map((row) => row.id)).toEqual(['a', 'b', 'c']);
    expect(sortTrash([item('old', { deletedAt: ago(5) }), item('new')], 'expiring').map((row) => row.id)).toEqual(['old', 'new']);
  });

  it('words the confirmation for one clip, several and everything', () => {
    expect(purgeConfirmation(1, false)).toEqual({
      title: 'Delete 1 clip forever?',
      body: 'The clip and its stored files are removed for good from this computer and from every device it syncs with. This cannot be undone.',
    });
    expect(purgeConfirmation(3, false).body).toMatch(/^The clips and their stored files are removed/);
    expect(purgeConfirmation(3, true)).toMatchObject({ title: 'Empty the trash?', body: expect.stringMatching(/^Everything in the trash is removed/) });
  });
});

type Handler = () => Promise<unknown>;

function setup(
  items: ClipItem[],
  handlers: { onRestore?: Handler; onPurge?: Handler; onEmpty?: Handler; onLoadMore?: Handler; hasMore?: boolean } = {},
) {
  const onRestore = vi.fn(handlers.onRestore ?? (async () => undefined));
  const onPurge = vi.fn(handlers.onPurge ?? (async () => undefined));
  const onEmpty = vi.fn(handlers.onEmpty ?? (async () => undefined));
  const onLoadMore = vi.fn(handlers.onLoadMore ?? (async () => undefined));
  const view = render(
    <TrashPage
      items={items}
      hasMore={handlers.hasMore ?? false}
      onLoadMore={onLoadMore}
      onRestore={onRestore}
      onPurge={onPurge}
      onEmpty={onEmpty}
      now={() => NOW}
    />,
  );
  return { onRestore, onPurge, onEmpty, onLoadMore, view };
}

describe('TrashPage', () => {
  it('shows the empty state, and the no-results state for a search', () => {
    setup([]);
    expect(screen.getByText('The trash is empty.')).toBeTruthy();
    cleanup();
    setup([item('alpha'), item('beta')]);
    const search = screen.getByRole('searchbox', { name: 'Search deleted clips' });
    expect(search.getAttribute('placeholder')).toBe('Search 2 deleted clips…');
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No deleted clips match “zzz”.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(screen.getByRole('checkbox', { name: 'Select alpha' })).toBeTruthy();
  });

  it('shows badges only on urgent rows by default, and on every row in the other sorts', () => {
    setup([item('fresh'), item('closing', { deletedAt: ago(700) })]);
    expect(screen.queryByText('30 days left')).toBeNull();
    expect(screen.getByText('1 day left')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox', { name: 'Sort deleted clips' }), { target: { value: 'expiring' } });
    expect(screen.getByText('30 days left')).toBeTruthy();
  });

  it('selects what a search shows, restores the selection and says so', async () => {
    const { onRestore } = setup([item('alpha one'), item('alpha two'), item('beta')]);
    expect(screen.getByText('Select all')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Empty trash' })).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'ALPHA' } });
    expect(screen.getByText('Select 2 shown')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Empty trash' })).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: /Select 2 shown/ }));
    expect(screen.getByText('2 selected')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restore 2' })));
    expect(onRestore).toHaveBeenCalledWith(['alpha one', 'alpha two']);
    expect(screen.getByRole('status').textContent).toBe('Restored 2 clips to your library');
  });

  it('searches the whole trash, selects every match of unread pages too, and acts on them all', async () => {
    const onSearch = vi.fn(async (_query: string) => undefined);
    let gather: (ids: readonly string[]) => void = () => undefined;
    const onSelectAll = vi.fn(() => new Promise<readonly string[]>((resolve) => (gather = resolve)));
    const onRestore = vi.fn(async (_ids: readonly string[]) => undefined);
    const page = (items: ClipItem[]) => (
      <TrashPage items={items} hasMore onSearch={onSearch} onSelectAll={onSelectAll} onRestore={onRestore} onPurge={vi.fn()} onEmpty={vi.fn()} now={() => NOW} />
    );
    const view = render(page([item('alpha one'), item('beta')]));
    await act(async () => fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'alpha' } }));
    expect(onSearch).toHaveBeenLastCalledWith('alpha');
    // The storage answers the matches of the whole trash; more remain unread.
    view.rerender(page([item('alpha one'), item('alpha two')]));
    fireEvent.click(screen.getByRole('checkbox', { name: /Select all matches/ }));
    expect(screen.getByText('2 selected')).toBeTruthy();
    await act(async () => gather(['alpha one', 'alpha two', 'alpha old', 'alpha older']));
    expect(screen.getByText('4 selected')).toBeTruthy();
    // A page read meanwhile keeps the gathered rows selected.
    view.rerender(page([item('alpha one'), item('alpha two'), item('alpha old')]));
    expect(screen.getByText('4 selected')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restore 4' })));
    expect(onRestore).toHaveBeenCalledWith(['alpha one', 'alpha two', 'alpha old', 'alpha older']);
  });

  it('reports a search or a "Select all" the storage could not answer, keeping what is shown selected', async () => {
    const onSearch = vi.fn(async () => Promise.reject(new Error('locked')));
    const onSelectAll = vi.fn(async () => Promise.reject(new Error('locked')));
    render(<TrashPage items={[item('alpha')]} hasMore onSearch={onSearch} onSelectAll={onSelectAll} onRestore={vi.fn()} onPurge={vi.fn()} onEmpty={vi.fn()} now={() => NOW} />);
    await act(async () => fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'al' } }));
    expect(screen.getByRole('alert').textContent).toMatch(/could not search the trash/);
    await act(async () => fireEvent.click(screen.getByRole('checkbox', { name: /Select all matches/ })));
    expect(screen.getByRole('alert').textContent).toMatch(/Only the clips shown are selected/);
    expect(screen.getByText('1 selected')).toBeTruthy();
  });

  it('says so when restoring fails, and restores one row with its own button', async () => {
    const { onRestore } = setup([item('alpha')], { onRestore: async () => Promise.reject(new Error('locked')) });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restore' })));
    expect(onRestore).toHaveBeenCalledWith(['alpha']);
    expect(screen.getByRole('alert').textContent).toBe('Vondo could not restore these clips. Please try again.');
  });

  it('asks before deleting the selection for good, and Escape cancels', async () => {
    const { onPurge } = setup([item('alpha'), item('beta')]);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select beta' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete forever' }));
    let dialog = screen.getByRole('alertdialog', { name: 'Delete 1 clip forever?' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(onPurge).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Delete forever' }));
    dialog = screen.getByRole('alertdialog');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Delete permanently' })));
    expect(onPurge).toHaveBeenCalledWith(['beta']);
  });

  it('empties the whole trash, not only the rows read, after confirming, and reports a failure', async () => {
    const { onPurge, onEmpty } = setup([item('alpha'), item('beta')], { hasMore: true, onEmpty: async () => Promise.reject(new Error('locked')) });
    fireEvent.click(screen.getByRole('button', { name: 'Empty trash' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Empty the trash?' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Delete permanently' })));
    expect(onEmpty).toHaveBeenCalledTimes(1);
    expect(onPurge).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('Vondo could not permanently delete these clips. Please try again.');
  });

  it('drops rows that leave the trash from the selection', () => {
    const { view, onPurge } = setup([item('alpha'), item('beta')]);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select alpha' }));
    expect(screen.getByText('1 selected')).toBeTruthy();
    view.rerender(<TrashPage items={[item('beta')]} onRestore={vi.fn()} onPurge={onPurge} onEmpty={vi.fn()} now={() => NOW} />);
    expect(screen.getByText('Select all')).toBeTruthy();
  });

  it('reads older pages on demand, says nothing of a count it does not know, and reports a failed read', async () => {
    let fail = true;
    const { onLoadMore, view } = setup([item('alpha')], {
      hasMore: true,
      onLoadMore: async () => {
        if (fail) throw new Error('locked');
      },
    });
    expect(screen.getByRole('searchbox').getAttribute('placeholder')).toBe('Search deleted clips…');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Show older clips' })));
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toMatch(/could not read more of the trash/);
    fail = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Show older clips' })));
    expect(screen.queryByRole('alert')).toBeNull();
    // Everything read was restored while older clips remain: not "empty".
    view.rerender(<TrashPage items={[]} hasMore loadingMore onRestore={vi.fn()} onPurge={vi.fn()} onEmpty={vi.fn()} now={() => NOW} />);
    expect(screen.queryByText('The trash is empty.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Loading older clips…' })).toHaveProperty('disabled', true);
  });
});
