// The library's search field: in the title bar of a wide window, in the library toolbar otherwise.
import { useEffect, useRef } from 'react';
import { Glyph } from '../ui/Glyph.tsx';
import { searchPlaceholder, searchTooltip } from './texts.ts';

export const FOCUS_SEARCH_EVENT = 'vondo:focus-search';
export const FOCUS_GRID_EVENT = 'vondo:focus-grid';

export interface SearchFieldProps {
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly total: number | undefined;
  readonly fullText: boolean;
  readonly searching?: boolean;
}

const MODAL_LAYER = '[role="dialog"][aria-modal="true"], [role="alertdialog"]';

/** Whether a key press comes from this field. */
export function isSearchField(target: EventTarget | null): target is HTMLInputElement {
  return target instanceof HTMLInputElement && target.closest('.main-search') !== null;
}

/** Whether a key press comes from this field while it is empty: a single-key shortcut ("?") still works there. */
export function isEmptySearchField(target: EventTarget | null): boolean {
  return isSearchField(target) && target.value === '';
}

export function SearchField({ value, onChange, total, fullText, searching = false }: SearchFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const change = useRef(onChange);
  useEffect(() => {
    change.current = onChange;
  }, [onChange]);
  useEffect(() => {
    const focus = (event: Event) => {
      const text = (event as CustomEvent<unknown>).detail;
      if (typeof text === 'string') change.current(text);
      requestAnimationFrame(() => {
        // An open dialog keeps the keyboard: the window coming forward must not move it behind the dialog.
        if (document.querySelector(MODAL_LAYER) !== null) return;
        input.current?.focus();
        input.current?.select();
      });
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, focus);
    return () => window.removeEventListener(FOCUS_SEARCH_EVENT, focus);
  }, []);
  return (
    <div className="main-search" title={searchTooltip(fullText)}>
      <Glyph name="search" size={14} />
      <input
        ref={input}
        type="text"
        aria-label="Search clips"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        placeholder={searchPlaceholder(total, fullText)}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape' && value !== '') {
            event.preventDefault();
            event.stopPropagation();
            onChange('');
          } else if (event.key === 'ArrowDown' && !event.altKey && !event.shiftKey) {
            event.preventDefault();
            window.dispatchEvent(new CustomEvent(FOCUS_GRID_EVENT));
          }
        }}
      />
      {searching ? (
        <span className="kit-spinner" role="status" aria-label="Searching" />
      ) : value !== '' ? (
        <button type="button" className="main-search-clear" aria-label="Clear search" onClick={() => onChange('')}>
          <Glyph name="cross" size={12} />
        </button>
      ) : null}
    </div>
  );
}
