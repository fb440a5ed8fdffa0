// The strip's rail: the clip cards in a horizontal list that renders only the cards in view (and three
// on each side), scrolls sideways on a vertical wheel, keeps the selected card in view and asks for
// more clips when the end comes near.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { DragEvent as ReactDragEvent } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { ClipCard } from '../cards/ClipCard.tsx';

export const ITEM_WIDTH = 220;
export const CARD_WIDTH = 208;
export const OVERSCAN = 3;
/** More clips are asked for when this much or less is left to scroll. */
export const LOAD_MORE_DISTANCE = 880;
/** The width assumed before the rail has been measured (a page without layout reports 0). */
const UNMEASURED_WIDTH = 1920;

/** The indexes to render for a scroll position and width: the ones in view and the overscan. */
export function visibleRange(scrollLeft: number, width: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollLeft / ITEM_WIDTH) - OVERSCAN);
  const last = Math.min(count - 1, Math.ceil((scrollLeft + width) / ITEM_WIDTH) + OVERSCAN - 1);
  return { first, last };
}

export function StripRail({
  items,
  selected,
  canLoadMore,
  highlight,
  onLoadMore,
  onSelect,
  onPaste,
  onContextMenu,
  onPrefetch,
  onDragStart,
}: {
  items: readonly ClipItem[];
  selected: number;
  canLoadMore: boolean;
  highlight: string;
  onLoadMore: () => void;
  onSelect: (index: number) => void;
  onPaste: (clip: ClipItem) => void;
  onContextMenu: (index: number, x: number, y: number) => void;
  onPrefetch: ((clip: ClipItem) => void) | undefined;
  onDragStart: (event: ReactDragEvent<HTMLButtonElement>, clip: ClipItem) => void;
}) {
  const rail = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ left: 0, width: 0 });

  const measure = useCallback(() => {
    const element = rail.current;
    if (element === null) return;
    setView((old) => (old.left === element.scrollLeft && old.width === element.clientWidth ? old : { left: element.scrollLeft, width: element.clientWidth }));
    const remaining = element.scrollWidth - element.scrollLeft - element.clientWidth;
    if (canLoadMore && element.clientWidth > 0 && remaining <= LOAD_MORE_DISTANCE) onLoadMore();
  }, [canLoadMore, onLoadMore]);

  // Measured again when the list changes: a short first page may already leave less than the distance.
  useLayoutEffect(measure, [measure, items.length]);
  useEffect(() => {
    const element = rail.current;
    if (element === null || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);

  // The selected card is scrolled into view.
  useEffect(() => {
    const element = rail.current;
    if (element === null || element.clientWidth === 0) return;
    const start = selected * ITEM_WIDTH;
    if (start < element.scrollLeft) element.scrollLeft = start;
    else if (start + CARD_WIDTH > element.scrollLeft + element.clientWidth) element.scrollLeft = start + CARD_WIDTH - element.clientWidth;
  }, [selected]);

  const { first, last } = visibleRange(view.left, view.width || UNMEASURED_WIDTH, items.length);
  const shown = items.slice(first, last + 1);
  return (
    <div
      ref={rail}
      className="strip-rail"
      role="listbox"
      aria-label="Recent clips"
      onScroll={measure}
      onWheel={(event) => {
        if (Math.abs(event.deltaY) > Math.abs(event.deltaX)) event.currentTarget.scrollLeft += event.deltaY;
      }}
    >
      <div className="strip-rail-track" style={{ width: Math.max(0, items.length * ITEM_WIDTH - (ITEM_WIDTH - CARD_WIDTH)) }}>
        {shown.map((clip, offset) => {
          const index = first + offset;
          const concealed = clip.concealed === true;
          return (
            <div key={clip.id} role="option" aria-selected={index === selected} className="strip-rail-slot" style={{ left: index * ITEM_WIDTH }}>
              <ClipCard
                clip={clip}
                index={index}
                width={CARD_WIDTH}
                selected={index === selected}
                tabIndex={-1}
                {...(highlight === '' ? {} : { highlight })}
                {...(index === selected ? { hotkey: 'Enter' } : index < 9 ? { hotkey: String(index + 1) } : {})}
                draggable={!concealed}
                onDragStart={(event) => onDragStart(event, clip)}
                onSelect={() => onSelect(index)}
                onActivate={() => onPaste(clip)}
                {...(onPrefetch === undefined || concealed ? {} : { onPrefetch: () => onPrefetch(clip) })}
                onContextMenu={(event) => {
                  event.preventDefault();
                  onSelect(index);
                  onContextMenu(index, event.clientX, event.clientY);
                }}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
