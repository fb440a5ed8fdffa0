import { describe, expect, it } from 'vitest';
import { cardsInView, columnsFor, fallbackRows, movedFocus, NO_SELECTION, ROW_PITCH, selectAll, toggleSelection } from '../../src/grid/layout.ts';

const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];

describe('grid layout', () => {
  it.each([
    [430, 2],
    [429, 1],
    [0, 1],
    [-5, 1],
    [1280, 5],
  ])('a width of %i px holds %i columns', (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it('draws the visible rows and 6 either side before the virtual grid has measured', () => {
    expect(fallbackRows(0, 800, 1000)).toEqual({ start: 0, end: Math.ceil(800 / ROW_PITCH) + 12 });
    expect(fallbackRows(ROW_PITCH * 100, 800, 1000)).toEqual({ start: 94, end: 94 + 5 + 12 });
    // Unmeasured height counts 6 rows; the end is clamped to the list.
    expect(fallbackRows(0, 0, 10)).toEqual({ start: 0, end: 10 });
    expect(fallbackRows(ROW_PITCH * 500, 800, 20)).toEqual({ start: 19, end: 20 });
  });

  it('reports the cards from one row above the view to two below it', () => {
    expect(cardsInView(ROW_PITCH * 10, ROW_PITCH * 3, 4, 1000)).toEqual({ start: 9 * 4, end: (13 + 2 + 1) * 4 });
    expect(cardsInView(0, 0, 3, 5)).toEqual({ start: 0, end: 5 });
  });
});

describe('grid selection', () => {
  it('extends from the anchor with Shift, keeping earlier picks and removing nothing', () => {
    let selection = toggleSelection(NO_SELECTION, ids, 0, false);
    selection = toggleSelection(selection, ids, 2, false);
    selection = toggleSelection(selection, ids, 5, true);
    expect([...selection.ids].sort()).toEqual(['a', 'c', 'd', 'e', 'f']);
    expect(selection.anchor).toBe(5);
    // A plain toggle of a selected card removes only it.
    selection = toggleSelection(selection, ids, 3, false);
    expect([...selection.ids].sort()).toEqual(['a', 'c', 'e', 'f']);
    // Shift without an anchor toggles the card alone.
    expect([...toggleSelection(NO_SELECTION, ids, 4, true).ids]).toEqual(['e']);
  });

  it('selects all, or clears when all are selected', () => {
    const all = selectAll(toggleSelection(NO_SELECTION, ids, 1, false), ids);
    expect(all.ids.size).toBe(ids.length);
    expect(all.anchor).toBeNull();
    expect(selectAll(all, ids).ids.size).toBe(0);
  });

  it.each([
    ['ArrowRight', 6, 6],
    ['ArrowLeft', 0, 0],
    ['ArrowDown', 1, 4],
    ['ArrowDown', 5, 6],
    ['ArrowUp', 4, 1],
    ['Home', 5, 0],
    ['End', 1, 6],
    ['PageDown', 0, 6],
    ['PageUp', 6, 0],
  ])('%s from %i focuses %i (3 columns, 7 cards), clamped to the list', (key, from, to) => {
    expect(movedFocus(key, from, 7, 3, 2)).toBe(to);
  });
});
