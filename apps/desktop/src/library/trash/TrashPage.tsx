import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { kindLabel } from '@vondo/core/records/kinds';
import { Button } from '../../ui/Button.tsx';
import { Dialog } from '../../ui/Dialog.tsx';
import type { ClipRepository } from '@vondo/core/library/repository';
import { clipRepo } from '../clip-repo.ts';
import { useTrash, useTrashPaging } from '../useLibrary.ts';
import {
  TRASH_SORTS,
  daysLeft,
  groupTrash,
  purgeConfirmation,
  restoredNote,
  rowName,
  searchPlaceholder,
  searchTrash,
  sortTrash,
} from './trash-rows.ts';
import type { TrashSort } from './trash-rows.ts';

const RESTORE_FAILED = 'Vondo could not restore these clips. Please try again.';
const PURGE_FAILED = 'Vondo could not permanently delete these clips. Please try again.';
const LOAD_FAILED = 'Vondo could not read more of the trash. Scroll down or press “Show older clips” to try again.';
const SEARCH_FAILED = 'Vondo could not search the trash. Change the search to try again.';
const SELECT_FAILED = 'Vondo could not select every deleted clip. Only the clips shown are selected; try again to select them all.';

type Running = 'restore' | 'purge' | 'empty' | null;

interface PendingPurge {
  readonly ids: readonly string[];
  readonly everything: boolean;
}

function TrashRow({
  item,
  selected,
  showBadge,
  nowMs,
  disabled,
  onToggle,
  onRestore,
}: {
  item: ClipItem;
  selected: boolean;
  showBadge: boolean;
  nowMs: number;
  disabled: boolean;
  onToggle: (id: string) => void;
  onRestore: (id: string) => void;
}) {
  const name = rowName(item);
  const left = daysLeft(item, nowMs);
  const showPreview = item.concealed !== true && item.preview !== '' && item.preview !== name;
  return (
    <li className="trash-row" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 0' }}>
      <input type="checkbox" aria-label={`Select ${name}`} checked={selected} disabled={disabled} onChange={() => onToggle(item.id)} />
      <span className="trash-kind" data-kind={item.kind} title={kindLabel(item.kind)} aria-hidden="true">
        {kindLabel(item.kind).slice(0, 1)}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div className="trash-title">{name}</div>
        {showPreview ? <div className="trash-preview">{item.preview}</div> : null}
      </div>
      {showBadge ? (
        <span className="trash-days" data-urgent={left.urgent ? 'true' : undefined}>
          {left.text}
        </span>
      ) : null}
      <Button disabled={disabled} onClick={() => onRestore(item.id)}>
        Restore
      </Button>
    </li>
  );
}

function PurgeDialog({
  pending,
  onConfirm,
  onCancel,
}: {
  pending: PendingPurge;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const text = purgeConfirmation(pending.ids.length, pending.everything);
  return (
    <Dialog role="alertdialog" title={text.title} description={text.body} onClose={onCancel} width={420}>
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="danger" onClick={onConfirm}>
          Delete permanently
        </Button>
      </div>
    </Dialog>
  );
}

/**
 * Asks for the next page when the end of the list scrolls into view (where the page can watch it); the
 * button beside it does the same from the keyboard.
 */
function LoadMore({ loading, onLoadMore }: { loading: boolean; onLoadMore: () => void }) {
  const sentinel = useRef<HTMLDivElement>(null);
  const latest = useRef(onLoadMore);
  useEffect(() => {
    latest.current = onLoadMore;
  }, [onLoadMore]);
  useEffect(() => {
    const element = sentinel.current;
    if (element === null || typeof IntersectionObserver === 'undefined') return undefined;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) latest.current();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={sentinel} className="trash-more" style={{ padding: '8px 0' }}>
      <Button variant="ghost" disabled={loading} onClick={onLoadMore}>
        {loading ? 'Loading older clips…' : 'Show older clips'}
      </Button>
    </div>
  );
}

/**
 * The Trash page of the settings window: the trash as far as it was read, with search, sorts,
 * deletion-day groups, the days each clip has left, and restoring or deleting for good. Older pages
 * load as the list is scrolled to its end. A search and "Select all" cover the whole trash, read or not
 * (the search's pages come from the storage); sorts work on what was read. "Empty trash" empties the
 * whole trash, read or not. The trash belongs to the library repository; this page
 * renders it and dispatches.
 */
export function TrashPage({
  items,
  hasMore = false,
  loadingMore = false,
  onLoadMore = async () => undefined,
  onSearch = async () => undefined,
  onSelectAll,
  onRestore,
  onPurge,
  onEmpty,
  now = () => Date.now(),
}: {
  /** The trash as far as it was read, newest deletion first. */
  items: readonly ClipItem[];
  /** Older trashed clips remain to be read. */
  hasMore?: boolean;
  loadingMore?: boolean;
  onLoadMore?: () => Promise<unknown>;
  /** Narrows `items` to the trashed clips matching the query, across the whole trash. */
  onSearch?: (query: string) => Promise<unknown>;
  /** The ids of every trashed clip matching the search in force, read or not. */
  onSelectAll?: () => Promise<readonly string[]>;
  onRestore: (ids: readonly string[]) => Promise<unknown>;
  onPurge: (ids: readonly string[]) => Promise<unknown>;
  /** Deletes every trashed clip for good. */
  onEmpty: () => Promise<unknown>;
  now?: () => number;
}) {
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<TrashSort>('recent');
  const [chosen, setSelection] = useState<ReadonlySet<string>>(new Set());
  // Every match "Select all" gathered, unread pages included: those stay selectable while unread.
  const [gathered, setGathered] = useState<ReadonlySet<string>>(new Set());
  const selecting = useRef(0);
  const [running, setRunning] = useState<Running>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [pendingPurge, setPendingPurge] = useState<PendingPurge | null>(null);
  const searchId = useId();
  const nowMs = now();

  // Rows that leave the trash leave the selection (rows gathered unread stay; restoring and deleting
  // for good skip any that left the trash meanwhile).
  const selection = useMemo(() => {
    const present = new Set(items.map((item) => item.id));
    const kept = [...chosen].filter((id) => present.has(id) || gathered.has(id));
    return kept.length === chosen.size ? chosen : new Set(kept);
  }, [items, chosen, gathered]);

  const shown = useMemo(() => sortTrash(searchTrash(items, query), sort), [items, query, sort]);
  const searching = query.trim() !== '';
  const busy = running !== null;
  const selected = [...selection];

  const clearSelection = () => {
    selecting.current += 1;
    setSelection(new Set());
    setGathered(new Set());
  };
  const changeQuery = (value: string) => {
    setQuery(value);
    clearSelection();
    onSearch(value).then(
      () => setNote((current) => (current?.text === SEARCH_FAILED ? null : current)),
      () => setNote({ text: SEARCH_FAILED, error: true }),
    );
  };
  const toggle = (id: string) =>
    setSelection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const allShownSelected = shown.length > 0 && shown.every((item) => selection.has(item.id));
  const selectAll = () => {
    setSelection(new Set(shown.map((item) => item.id)));
    if (!hasMore || onSelectAll === undefined) return;
    // The unread pages too: every match of the search in force, gathered by the storage.
    const ask = ++selecting.current;
    onSelectAll().then(
      (ids) => {
        if (ask !== selecting.current) return;
        setGathered(new Set(ids));
        setSelection(new Set(ids));
      },
      () => {
        if (ask === selecting.current) setNote({ text: SELECT_FAILED, error: true });
      },
    );
  };
  const toggleAll = () => (allShownSelected ? clearSelection() : selectAll());
  const selectAllLabel =
    selection.size > 0
      ? `${selection.size.toLocaleString()} selected`
      : searching
        ? hasMore
          ? 'Select all matches'
          : `Select ${shown.length.toLocaleString()} shown`
        : 'Select all';

  const restore = async (ids: readonly string[]) => {
    setRunning('restore');
    setNote(null);
    try {
      await onRestore(ids);
      setNote({ text: restoredNote(ids.length), error: false });
      clearSelection();
    } catch {
      setNote({ text: RESTORE_FAILED, error: true });
    } finally {
      setRunning(null);
    }
  };

  const loadMore = () => {
    if (loadingMore) return;
    onLoadMore().then(
      () => setNote((current) => (current?.text === LOAD_FAILED ? null : current)),
      () => setNote({ text: LOAD_FAILED, error: true }),
    );
  };

  const purge = async ({ ids, everything }: PendingPurge) => {
    setPendingPurge(null);
    setRunning(everything ? 'empty' : 'purge');
    setNote(null);
    try {
      await (everything ? onEmpty() : onPurge(ids));
      clearSelection();
    } catch {
      setNote({ text: PURGE_FAILED, error: true });
    } finally {
      setRunning(null);
    }
  };

  const renderRows = (rows: readonly ClipItem[]) => (
    <ul role="list" style={{ listStyle: 'none', margin: 0, padding: 0 }}>
      {rows.map((item) => (
        <TrashRow
          key={item.id}
          item={item}
          selected={selection.has(item.id)}
          showBadge={sort !== 'recent' || daysLeft(item, nowMs).urgent}
          nowMs={nowMs}
          disabled={busy}
          onToggle={toggle}
          onRestore={(id) => void restore([id])}
        />
      ))}
    </ul>
  );

  return (
    <section className="trash-page" aria-label="Trash">
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <input
          id={searchId}
          type="search"
          aria-label="Search deleted clips"
          placeholder={searchPlaceholder(items.length, hasMore)}
          value={query}
          disabled={busy}
          onChange={(event) => changeQuery(event.target.value)}
        />
        {query !== '' ? (
          <Button variant="ghost" disabled={busy} onClick={() => changeQuery('')}>
            Clear search
          </Button>
        ) : null}
        <select aria-label="Sort deleted clips" value={sort} disabled={busy} onChange={(event) => setSort(event.target.value as TrashSort)}>
          {TRASH_SORTS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>

      {items.length === 0 && !hasMore ? (
        <div className="trash-empty">
          <p>The trash is empty.</p>
          <p>Deleted clips stay here for 30 days, then Vondo removes them for good.</p>
        </div>
      ) : shown.length === 0 ? (
        <p className="trash-no-results">No deleted clips match “{query.trim()}”.</p>
      ) : (
        <>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center', padding: '8px 0' }}>
            <label>
              <input type="checkbox" checked={allShownSelected} disabled={busy} onChange={toggleAll} /> {selectAllLabel}
            </label>
            <span style={{ flex: 1 }} />
            {selected.length === 0 && !searching ? (
              <Button variant="danger" disabled={busy} onClick={() => setPendingPurge({ ids: items.map((item) => item.id), everything: true })}>
                {running === 'empty' ? 'Emptying…' : 'Empty trash'}
              </Button>
            ) : null}
            {selected.length > 0 ? (
              <>
                <Button variant="ghost" disabled={busy} onClick={clearSelection}>
                  Cancel
                </Button>
                <Button
                  variant="danger"
                  disabled={busy}
                  onClick={() => setPendingPurge({ ids: selected, everything: false })}
                >
                  {running === 'purge' ? 'Deleting…' : 'Delete forever'}
                </Button>
                <Button variant="primary" disabled={busy} onClick={() => void restore(selected)}>
                  {running === 'restore' ? 'Restoring…' : `Restore ${selected.length.toLocaleString()}`}
                </Button>
              </>
            ) : null}
          </div>
          {sort === 'recent'
            ? groupTrash(shown, new Date(nowMs)).map(({ group, items: rows }) => (
                <div key={group} role="group" aria-label={group}>
                  <h3>{group}</h3>
                  {renderRows(rows)}
                </div>
              ))
            : renderRows(shown)}
        </>
      )}
      {hasMore ? <LoadMore loading={loadingMore} onLoadMore={loadMore} /> : null}

      {note !== null ? (
        <p role={note.error ? 'alert' : 'status'} className="trash-note">
          {note.text}
        </p>
      ) : null}
      {pendingPurge !== null ? (
        <PurgeDialog pending={pendingPurge} onConfirm={() => void purge(pendingPurge)} onCancel={() => setPendingPurge(null)} />
      ) : null}
    </section>
  );
}

/** The Trash page over the window's trash; restoring and purging go to its library repository's trash. */
export function TrashSettingsPage({
  actions = clipRepo().trash,
  loadMore = () => clipRepo().lists.loadMoreTrash(),
  search = (query) => clipRepo().lists.searchTrash(query),
  matchingIds = () => clipRepo().lists.trashMatchingIds(),
}: {
  actions?: Pick<ClipRepository['trash'], 'restore' | 'purge' | 'purgeAll'>;
  loadMore?: () => Promise<void>;
  search?: (query: string) => Promise<void>;
  matchingIds?: () => Promise<readonly string[]>;
}) {
  const items = useTrash();
  const paging = useTrashPaging();
  // The window keeps its trash after the page closes: a search in force there ends with the page.
  const latestSearch = useRef(search);
  useEffect(() => {
    latestSearch.current = search;
  }, [search]);
  useEffect(() => () => void latestSearch.current('').catch(() => undefined), []);
  return (
    <TrashPage
      items={items}
      hasMore={paging.hasMore}
      loadingMore={paging.loadingMore}
      onLoadMore={loadMore}
      onSearch={search}
      onSelectAll={matchingIds}
      onRestore={(ids) => actions.restore(ids)}
      onPurge={(ids) => actions.purge(ids)}
      onEmpty={() => actions.purgeAll()}
    />
  );
}
