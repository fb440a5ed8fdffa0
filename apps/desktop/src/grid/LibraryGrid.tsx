// The grid of clip cards: as many columns as fit, a plain grid up to 48 clips and a virtual one above,
// a roving keyboard focus, selection badges and quick actions, the pinned view's reordering, and the
// marker at the end that loads the next page.
import { SURFACE_CAPS } from '@vondo/core/native-library/types';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { DragEvent as ReactDragEvent, KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent, RefObject } from 'react';
import { webAddress } from '../cards/card-text.ts';
import type { CardClip } from '../cards/card-text.ts';
import { GridCell } from './GridCell.tsx';
import type { GridCardActions } from './GridCell.tsx';
import { cardsInView, columnsFor, fallbackRows, GAP, LOAD_AHEAD_PX, movedFocus, OVERSCAN_ROWS, pageRows, ROW_PITCH, VIRTUAL_THRESHOLD } from './layout.ts';

/** The drag type that carries clip ids between the grid and the toolbar's collections. */
export const CLIP_IDS_TYPE = 'application/x-vondo-clip-ids';
/** Scrolling must stop this long before the cards in view are reported. */
export const VIEW_REPORT_DELAY_MS = 180;
/** How long newly arrived clips stay marked. */
export const ARRIVAL_MS = 650;
/** Cards that fade in after a view change. */
const INTRO_CARDS = 12;
/**
 * The arrival step of each card to animate: clips new in front of the previous first clip (by their
 * arrival order) for 650 ms, and the first 12 cards after a view change (by their position).
 */
function useArrivals(ids: readonly string[], idKey: string, resetKey: string): ReadonlyMap<string, number> {
  const [marked, setMarked] = useState<ReadonlyMap<string, number>>(new Map());
  const seen = useRef(new Set<string>());
  const previous = useRef<{ key: string; first: string | undefined } | null>(null);
  useEffect(() => {
    const before = previous.current;
    previous.current = { key: resetKey, first: ids[0] };
    let next: Map<string, number> | null = null;
    if (before === null || before.key !== resetKey) {
      next = new Map(ids.slice(0, INTRO_CARDS).map((id, index) => [id, index]));
    } else if (before.first !== undefined && ids[0] !== before.first) {
      const end = ids.indexOf(before.first);
      const fresh = (end < 0 ? [] : ids.slice(0, end)).filter((id) => !seen.current.has(id));
      if (fresh.length > 0) next = new Map(fresh.map((id, index) => [id, index]));
    }
    for (const id of ids) seen.current.add(id);
    if (next !== null) setMarked(next);
    // The ids are read through their key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idKey, resetKey]);
  useEffect(() => {
    if (marked.size === 0) return undefined;
    const timer = setTimeout(() => setMarked(new Map()), ARRIVAL_MS);
    return () => clearTimeout(timer);
  }, [marked]);
  return marked;
}

export type { GridCardActions } from './GridCell.tsx';

export interface LibraryGridProps {
  readonly clips: readonly CardClip[];
  /** The scrolling results area the grid sits in. */
  readonly scroller: RefObject<HTMLDivElement | null>;
  /** Changes with the view and the search text: the focus returns to the first card. */
  readonly resetKey: string;
  readonly label: string;
  readonly selected: ReadonlySet<string>;
  readonly onToggle: (index: number, extend: boolean) => void;
  readonly onSelectAll: () => void;
  readonly onClearSelection: () => void;
  readonly openId: string | null;
  readonly highlight?: string;
  readonly actions: GridCardActions;
  /** In the pinned view: the new order after a drop or an Alt + arrow move. */
  readonly onReorder?: (order: readonly string[]) => void;
  readonly canLoadMore: boolean;
  /** The list stopped at the most clips it holds (`SURFACE_CAPS`): a note at its end says so. */
  readonly capped?: boolean;
  readonly loadingMore: boolean;
  /** A search page loads (the marker shows a spinner). */
  readonly searchPageLoading: boolean;
  readonly onLoadMore: () => void;
  readonly onCardsInView?: (ids: readonly string[]) => void;
}

/** The width of an element, followed as it changes. */
function useWidth(element: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const target = element.current;
    if (target === null || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setWidth(target.clientWidth));
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

export function LibraryGrid(props: LibraryGridProps) {
  const { clips, scroller, resetKey, selected, onToggle, onSelectAll, onClearSelection, openId, actions, onReorder, canLoadMore, loadingMore, onLoadMore, onCardsInView } = props;
  const frame = useRef<HTMLDivElement>(null);
  const width = useWidth(frame);
  const columns = columnsFor(width);
  const count = clips.length;
  const virtual = count > VIRTUAL_THRESHOLD;
  const rowCount = Math.ceil(count / columns);
  const selecting = selected.size > 0;
  const pinnedView = onReorder !== undefined;

  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: virtual ? rowCount : 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PITCH,
    overscan: OVERSCAN_ROWS,
  });

  // The roving focus: one card takes Tab; reset with the view or the text, clamped when the list shrinks.
  const [focus, setFocus] = useState({ key: resetKey, index: 0 });
  const focusIndex = focus.key === resetKey ? Math.min(focus.index, Math.max(0, count - 1)) : 0;
  const pendingFocus = useRef<number | null>(null);

  const focusCard = useCallback(
    (index: number) => {
      setFocus({ key: resetKey, index });
      pendingFocus.current = index;
      const cell = frame.current?.querySelector<HTMLElement>(`[data-grid-index="${index}"] .clip-card`);
      if (cell === null || cell === undefined) {
        if (virtual) virtualizer.scrollToIndex(Math.floor(index / columns), { align: 'auto' });
        return;
      }
      pendingFocus.current = null;
      cell.focus({ preventScroll: true });
      cell.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    },
    [resetKey, virtual, virtualizer, columns],
  );
  // A card asked for before it was drawn takes the focus once drawn.
  useEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    const cell = frame.current?.querySelector<HTMLElement>(`[data-grid-index="${index}"] .clip-card`);
    if (cell === null || cell === undefined) return;
    pendingFocus.current = null;
    cell.focus({ preventScroll: true });
  });

  // "vondo:focus-grid" focuses the first card.
  useEffect(() => {
    const onFocusGrid = () => focusCard(0);
    window.addEventListener('vondo:focus-grid', onFocusGrid);
    return () => window.removeEventListener('vondo:focus-grid', onFocusGrid);
  }, [focusCard]);

  // Computed once per list: a long list is not walked again on every scrolled frame.
  const ids = useMemo(() => clips.map((clip) => clip.id), [clips]);
  const idKey = useMemo(() => ids.join('\n'), [ids]);
  const arrivals = useArrivals(ids, idKey, resetKey);
  const latest = useRef({ clips, ids, selected, openId });
  latest.current = { clips, ids, selected, openId };

  const onClick = useCallback(
    (event: ReactMouseEvent, index: number) => {
      const clip = latest.current.clips[index];
      if (clip === undefined) return;
      setFocus({ key: resetKey, index });
      if (latest.current.selected.size > 0) onToggle(index, event.shiftKey);
      else actions.open(clip);
    },
    [actions, onToggle, resetKey],
  );
  const onActivate = useCallback(
    (index: number) => {
      const clip = latest.current.clips[index];
      if (clip === undefined) return;
      if (latest.current.selected.size > 0) actions.open(clip);
      else actions.paste(clip, false);
    },
    [actions],
  );

  const scrollHeight = () => scroller.current?.clientHeight ?? 0;
  const reorder = useCallback(
    (order: readonly string[]) => {
      if (onReorder !== undefined) onReorder(order);
    },
    [onReorder],
  );

  const onKeyDown = useCallback(
    (event: ReactKeyboardEvent<HTMLElement>, index: number) => {
      if (event.target !== event.currentTarget) return;
      const { clips: list, ids: order, selected: chosen, openId: open } = latest.current;
      const clip = list[index];
      if (clip === undefined) return;
      const command = event.ctrlKey || event.metaKey;
      const plainKey = !command && !event.altKey;
      const key = event.key;
      const handled = () => {
        event.preventDefault();
        event.stopPropagation();
      };
      if (pinnedView && event.altKey && (key === 'ArrowUp' || key === 'ArrowDown')) {
        handled();
        const step = key === 'ArrowUp' ? -1 : 1;
        const target = index + step;
        if (target < 0 || target >= order.length) return;
        const next = [...order];
        next[index] = order[target]!;
        next[target] = clip.id;
        reorder(next);
        requestAnimationFrame(() => focusCard(target));
        return;
      }
      if (command && key.toLowerCase() === 'o') {
        handled();
        const address = webAddress(clip);
        if (address !== undefined) actions.openLink(address);
        return;
      }
      if (command && key.toLowerCase() === 'a') {
        handled();
        onSelectAll();
        return;
      }
      const moved = event.altKey || command ? null : movedFocus(key, index, order.length, columns, pageRows(scrollHeight()));
      if (moved !== null) {
        handled();
        focusCard(moved);
        const next = list[moved];
        if (open !== null && chosen.size === 0 && next !== undefined && next.id !== open) actions.open(next);
        return;
      }
      if (key === 'Enter') {
        handled();
        if (chosen.size > 0 && !event.altKey && !command) actions.open(clip);
        else if (event.altKey || command) {
          if (clip.concealed !== true) actions.paste(clip, true);
        } else actions.paste(clip, false);
        return;
      }
      if (key === 'Delete' || key === 'Backspace') {
        handled();
        if (chosen.has(clip.id)) {
          actions.remove([...chosen]);
          onClearSelection();
        } else actions.remove([clip.id]);
        return;
      }
      if (!plainKey) return;
      const letter = key.toLowerCase();
      if (letter === 'p' && !event.shiftKey) {
        handled();
        actions.togglePin(clip);
      } else if (letter === 's' && !event.shiftKey) {
        handled();
        actions.addToStack(clip);
      } else if (letter === 'c' && !event.shiftKey) {
        handled();
        actions.copy(clip);
      } else if (letter === 'x') {
        handled();
        onToggle(index, event.shiftKey);
      }
    },
    // scrollHeight reads the ref at the key press.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [actions, columns, focusCard, onClearSelection, onSelectAll, onToggle, pinnedView, reorder],
  );

  const onFocusCard = useCallback((index: number) => setFocus((current) => (current.key === resetKey && current.index === index ? current : { key: resetKey, index })), [resetKey]);

  const onDragStart = useCallback((event: ReactDragEvent, index: number) => {
    const { clips: list, selected: chosen } = latest.current;
    const clip = list[index];
    if (clip === undefined) return;
    const dragged = chosen.has(clip.id) ? [...chosen] : [clip.id];
    dragSource.current = clip.id;
    event.dataTransfer.effectAllowed = 'copyMove';
    event.dataTransfer.setData(CLIP_IDS_TYPE, JSON.stringify(dragged));
  }, []);
  const dragSource = useRef<string | null>(null);
  const onDrop = useCallback(
    (event: ReactDragEvent, index: number) => {
      if (!pinnedView) return;
      event.preventDefault();
      const source = dragSource.current;
      dragSource.current = null;
      const { ids: order } = latest.current;
      const target = order[index];
      if (source === null || target === undefined || source === target) return;
      const others = order.filter((id) => id !== source);
      const at = others.indexOf(target);
      reorder([...others.slice(0, at), source, ...others.slice(at)]);
    },
    [pinnedView, reorder],
  );

  // The next page loads when the marker nears the view, or less than 600 px remain below it. One load
  // at a time: asking again waits until the loading flag has gone up and down.
  const asked = useRef(false);
  const wasLoading = useRef(loadingMore);
  useEffect(() => {
    if (wasLoading.current && !loadingMore) asked.current = false;
    wasLoading.current = loadingMore;
  }, [loadingMore]);
  useEffect(() => {
    asked.current = false;
  }, [resetKey, count]);
  const askMore = useCallback(() => {
    if (!canLoadMore || asked.current || loadingMore) return;
    asked.current = true;
    onLoadMore();
  }, [canLoadMore, loadingMore, onLoadMore]);
  const marker = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = scroller.current;
    if (element === null || !canLoadMore) return undefined;
    const nearEnd = () => {
      if (element.scrollHeight - element.scrollTop - element.clientHeight < LOAD_AHEAD_PX) askMore();
    };
    nearEnd();
    element.addEventListener('scroll', nearEnd, { passive: true });
    let observer: IntersectionObserver | undefined;
    if (typeof IntersectionObserver !== 'undefined' && marker.current !== null) {
      observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && askMore(), { root: element, rootMargin: `${LOAD_AHEAD_PX}px` });
      observer.observe(marker.current);
    }
    return () => {
      element.removeEventListener('scroll', nearEnd);
      observer?.disconnect();
    };
  }, [scroller, canLoadMore, askMore, count]);

  // The cards in view, after every change and once scrolling has stopped.
  const report = useRef(onCardsInView);
  report.current = onCardsInView;
  const reportInView = useCallback(() => {
    const element = scroller.current;
    const { ids: order } = latest.current;
    if (report.current === undefined || order.length === 0) return;
    const top = Math.max(0, (element?.scrollTop ?? 0) - (frame.current?.offsetTop ?? 0));
    const range = cardsInView(top, element?.clientHeight ?? 0, columns, order.length);
    report.current(order.slice(range.start, range.end));
  }, [scroller, columns]);
  useEffect(reportInView, [reportInView, idKey]);
  useEffect(() => {
    const element = scroller.current;
    if (element === null) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      clearTimeout(timer);
      timer = setTimeout(reportInView, VIEW_REPORT_DELAY_MS);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      clearTimeout(timer);
      element.removeEventListener('scroll', onScroll);
    };
  }, [scroller, reportInView]);

  const cell = (clip: CardClip, index: number, place?: { column: number; columns: number }) => (
    <GridCell
      key={clip.id}
      clip={clip}
      index={index}
      count={count}
      selected={selected.has(clip.id)}
      selecting={selecting}
      focused={index === focusIndex}
      open={clip.id === openId}
      highlight={props.highlight}
      pinnedView={pinnedView}
      arrival={arrivals.get(clip.id)}
      {...(place === undefined ? {} : { column: place.column, columns: place.columns })}
      onClick={onClick}
      onActivate={onActivate}
      onToggle={onToggle}
      onKeyDown={onKeyDown}
      onFocusCard={onFocusCard}
      onDragStart={onDragStart}
      onDrop={onDrop}
      actions={actions}
    />
  );

  let body;
  if (!virtual) {
    body = (
      <div className="library-grid is-plain" role="list" aria-label={props.label} style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {clips.map((clip, index) => cell(clip, index))}
      </div>
    );
  } else {
    const measured = virtualizer.getVirtualItems();
    const element = scroller.current;
    const rows =
      measured.length > 0
        ? measured.map((row) => ({ index: row.index, top: row.start }))
        : (() => {
            const range = fallbackRows(element?.scrollTop ?? 0, element?.clientHeight ?? 0, rowCount);
            return Array.from({ length: Math.max(0, range.end - range.start) }, (_, at) => ({ index: range.start + at, top: (range.start + at) * ROW_PITCH }));
          })();
    body = (
      <div className="library-grid is-virtual" role="list" aria-label={props.label} style={{ height: rowCount * ROW_PITCH - GAP }}>
        {rows.map((row) => (
          <div key={row.index} className="grid-row" style={{ transform: `translateY(${row.top}px)` }}>
            {clips.slice(row.index * columns, row.index * columns + columns).map((clip, column) => cell(clip, row.index * columns + column, { column, columns }))}
          </div>
        ))}
      </div>
    );
  }

  return (
    <div ref={frame} className="library-grid-frame">
      {body}
      {canLoadMore ? (
        <div ref={marker} className="grid-more" role="status" aria-label={loadingMore ? 'Loading more clips' : 'More clips load as you scroll'}>
          {props.searchPageLoading ? (
            <>
              <span className="kit-spinner" aria-hidden="true" />
              <span className="visually-hidden">Loading more clips…</span>
            </>
          ) : null}
        </div>
      ) : null}
      {props.capped === true ? (
        <p className="main-library-capped" role="status">
          {`Showing the newest ${SURFACE_CAPS.main.toLocaleString()} clips. Search or filter to find older ones.`}
        </p>
      ) : null}
    </div>
  );
}
