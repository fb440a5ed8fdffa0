// The grid's geometry (columns, rows drawn before the virtual grid has measured, rows in view) and its
// selection rules.

export const GAP = 14;
export const COLUMN_PITCH = 222;
export const ROW_HEIGHT = 180;
export const ROW_PITCH = ROW_HEIGHT + GAP;
export const VIRTUAL_THRESHOLD = 48;
export const OVERSCAN_ROWS = 6;
export const LOAD_AHEAD_PX = 600;

/** Columns that fit a width: at least 1. */
export function columnsFor(width: number): number {
  if (!(width > 0)) return 1;
  return Math.max(1, Math.floor((width + GAP) / COLUMN_PITCH));
}

export interface RowRange {
  readonly start: number;
  /** Exclusive. */
  readonly end: number;
}

/** The rows drawn while the virtual grid has reported none: the visible ones from the scroll top, with overscan. */
export function fallbackRows(scrollTop: number, height: number, rowCount: number): RowRange {
  const first = Math.min(Math.max(0, Math.floor(scrollTop / ROW_PITCH) - OVERSCAN_ROWS), Math.max(0, rowCount - 1));
  const visible = height > 0 ? Math.ceil(height / ROW_PITCH) : OVERSCAN_ROWS;
  return { start: first, end: Math.min(rowCount, first + visible + 2 * OVERSCAN_ROWS) };
}

/** The indices of the cards in view, from one row above the first visible row to two below the last. */
export function cardsInView(scrollTop: number, height: number, columns: number, count: number): RowRange {
  const firstRow = Math.max(0, Math.floor(scrollTop / ROW_PITCH) - 1);
  const lastRow = Math.floor((scrollTop + Math.max(height, 0)) / ROW_PITCH) + 2;
  return { start: Math.min(count, firstRow * columns), end: Math.min(count, (lastRow + 1) * columns) };
}

/** Rows a Page Up / Down moves by: the whole visible rows, at least one. */
export const pageRows = (height: number): number => Math.max(1, Math.floor(height / ROW_PITCH));

export interface Selection {
  readonly ids: ReadonlySet<string>;
  readonly anchor: number | null;
}

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

/**
 * Toggles the card at `index`. With `extend` and an anchor, every clip from the anchor to the card is
 * added and nothing removed. The anchor moves to the card.
 */
export function toggleSelection(selection: Selection, ids: readonly string[], index: number, extend: boolean): Selection {
  const id = ids[index];
  if (id === undefined) return selection;
  const next = new Set(selection.ids);
  if (extend && selection.anchor !== null) {
    const from = Math.min(selection.anchor, index);
    const to = Math.min(Math.max(selection.anchor, index), ids.length - 1);
    for (let at = from; at <= to; at++) next.add(ids[at]!);
  } else if (!next.delete(id)) next.add(id);
  return { ids: next, anchor: index };
}

/** Selects every clip of the list, or clears the selection when all are selected; the anchor is reset. */
export function selectAll(selection: Selection, ids: readonly string[]): Selection {
  const all = ids.length > 0 && ids.every((id) => selection.ids.has(id));
  return all ? NO_SELECTION : { ids: new Set(ids), anchor: null };
}

/** The focus index after a key, or null when the key does not move the focus. */
export function movedFocus(key: string, index: number, count: number, columns: number, visibleRows: number): number | null {
  const last = count - 1;
  if (last < 0) return null;
  const clamp = (value: number) => Math.min(last, Math.max(0, value));
  switch (key) {
    case 'ArrowRight':
      return clamp(index + 1);
    case 'ArrowLeft':
      return clamp(index - 1);
    case 'ArrowDown':
      return clamp(index + columns);
    case 'ArrowUp':
      return clamp(index - columns);
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageDown':
      return clamp(index + visibleRows * columns);
    case 'PageUp':
      return clamp(index - visibleRows * columns);
    default:
      return null;
  }
}
