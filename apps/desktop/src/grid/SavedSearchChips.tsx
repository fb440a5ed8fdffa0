// Saved searches in the toolbar: a split chip each (apply, delete), their menu (rename, pin, move,
// export, delete), reordering by dragging one chip onto another, and the strip that names a new one
// or renames one.
import { useEffect, useRef, useState } from 'react';
import type { MouseEvent as ReactMouseEvent } from 'react';
import { exportSavedSearches, moveSavedSearch, removeSavedSearch, sortSavedSearches, togglePinSavedSearch } from '@vondo/core/search/saved-searches';
import type { SavedSearch } from '@vondo/core/search/saved-searches';
import type { ContextMenuController } from '../ui/ContextMenu.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { dayStamp, downloadText } from './download.ts';

const DRAG_TYPE = 'application/x-vondo-saved-search';

/** The saved searches of the settings document that have the fields a chip needs. */
export function savedSearchesOf(value: readonly unknown[]): SavedSearch[] {
  const valid = value.filter((entry): entry is SavedSearch => {
    if (typeof entry !== 'object' || entry === null) return false;
    const search = entry as Partial<SavedSearch>;
    return typeof search.id === 'string' && typeof search.name === 'string' && typeof search.query === 'string';
  });
  return sortSavedSearches(valid.map((search) => ({ ...search, filters: typeof search.filters === 'object' && search.filters !== null ? search.filters : {}, pinned: search.pinned === true })));
}

export interface SavedSearchChipsProps {
  readonly searches: readonly SavedSearch[];
  readonly menu: ContextMenuController;
  readonly onApply: (search: SavedSearch) => void;
  readonly onChange: (searches: readonly SavedSearch[]) => void;
  readonly onRename: (search: SavedSearch) => void;
}

export function SavedSearchChips({ searches, menu, onApply, onChange, onRename }: SavedSearchChipsProps) {
  const openMenu = (event: ReactMouseEvent, search: SavedSearch, index: number) => {
    const group = searches.filter((entry) => entry.pinned === search.pinned);
    const at = group.indexOf(search);
    menu.open(event, [
      { kind: 'item', label: 'Apply', icon: 'search', onSelect: () => onApply(search) },
      { kind: 'separator' },
      { kind: 'item', label: 'Rename…', icon: 'pencil', onSelect: () => onRename(search) },
      { kind: 'item', label: search.pinned ? 'Unpin' : 'Pin', icon: 'pin', onSelect: () => onChange(togglePinSavedSearch(searches, search.id)) },
      { kind: 'item', label: 'Move left', icon: 'chevronLeft', disabled: index === 0 || at === 0, onSelect: () => onChange(moveSavedSearch(searches, search.id, at - 1)) },
      { kind: 'item', label: 'Move right', icon: 'chevronRight', disabled: index === searches.length - 1 || at === group.length - 1, onSelect: () => onChange(moveSavedSearch(searches, search.id, at + 1)) },
      { kind: 'separator' },
      { kind: 'item', label: 'Export all…', icon: 'download', onSelect: () => downloadText(`vondo-saved-searches-${dayStamp(new Date())}.json`, exportSavedSearches(searches)) },
      { kind: 'separator' },
      { kind: 'item', label: 'Delete', icon: 'trash', danger: true, onSelect: () => onChange(removeSavedSearch(searches, search.id)) },
    ]);
  };
  return (
    <>
      {searches.map((search, index) => (
        <span
          key={search.id}
          className="saved-chip"
          data-pinned={search.pinned || undefined}
          draggable
          title={`${search.query === '' ? 'No query' : search.query}. Right-click to rename, pin, reorder or delete`}
          onContextMenu={(event) => openMenu(event, search, index)}
          onDragStart={(event) => event.dataTransfer.setData(DRAG_TYPE, search.id)}
          onDragOver={(event) => {
            if (event.dataTransfer.types.includes(DRAG_TYPE)) event.preventDefault();
          }}
          onDrop={(event) => {
            const dragged = event.dataTransfer.getData(DRAG_TYPE);
            if (dragged === '' || dragged === search.id) return;
            event.preventDefault();
            const group = searches.filter((entry) => entry.pinned === search.pinned);
            onChange(moveSavedSearch(searches, dragged, group.indexOf(search)));
          }}
        >
          <button type="button" className="saved-chip-apply" onClick={() => onApply(search)}>
            {search.pinned ? <Glyph name="pin" size={11} /> : null}
            {search.name}
          </button>
          <button type="button" className="saved-chip-delete" aria-label={`Delete ${search.name}`} onClick={() => onChange(removeSavedSearch(searches, search.id))}>
            ×
          </button>
        </span>
      ))}
    </>
  );
}

/** The strip that names a saved search: "Name this search" for a new one, "Rename saved search" for one kept. */
export function SavedSearchNameStrip({ title, initialName, confirmLabel, onSave, onClose }: { title: string; initialName: string; confirmLabel: string; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState(initialName);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const trimmed = name.trim();
  const save = () => {
    if (trimmed !== '') onSave(trimmed);
  };
  return (
    <div className="saved-strip" role="group" aria-label={title}>
      <span className="saved-strip-title">{title}</span>
      <input
        ref={field}
        type="text"
        aria-label={title}
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            save();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          }
        }}
      />
      <button type="button" className="toolbar-button" onClick={onClose}>
        Cancel
      </button>
      <button type="button" className="toolbar-button is-primary" disabled={trimmed === ''} onClick={save}>
        {confirmLabel}
      </button>
    </div>
  );
}
