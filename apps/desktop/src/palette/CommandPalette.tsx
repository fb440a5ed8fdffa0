// The command palette: finds commands, views and clips by typing, and asks the library after a pause.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import { DialogLayer } from '../ui/Dialog.tsx';
import { keepTabInside } from '../ui/focus-trap.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { KeyCap, ShortcutChord } from '../ui/KeyCap.tsx';
import { LIBRARY_SEARCH_DELAY_MS, LIBRARY_SEARCH_MIN_CHARS, paletteRows } from './palette-model.ts';
import type { PaletteCommand } from './palette-model.ts';
import './palette.css';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface CommandPaletteProps {
  readonly commands: readonly PaletteCommand[];
  /** Clips the library finds for a query, as commands. */
  readonly onSearch?: (query: string) => Promise<readonly PaletteCommand[]>;
  readonly onClose: () => void;
}

const NO_COMMANDS: readonly PaletteCommand[] = [];

export function CommandPalette({ commands, onSearch, onClose }: CommandPaletteProps) {
  const [input, setInput] = useState('');
  // The library's last answer and the query it answers.
  const [answer, setAnswer] = useState<{ readonly query: string; readonly commands: readonly PaletteCommand[] } | null>(null);
  const [highlight, setHighlight] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  // The input takes the focus on opening; the focus goes back where it was on closing.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    field.current?.focus({ preventScroll: true });
    return () => {
      if (before?.isConnected === true) before.focus({ preventScroll: true });
    };
  }, []);

  // Escape anywhere in the window closes the palette.
  useEffect(() => {
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener('keydown', escape);
    return () => window.removeEventListener('keydown', escape);
  }, []);

  // The library search: from two characters, 140 ms after the last change; a newer query wins.
  const query = input.trim();
  const searchable = onSearch !== undefined && query.length >= LIBRARY_SEARCH_MIN_CHARS;
  useAsyncEffect((live) => {
    if (!searchable || onSearch === undefined) return undefined;
    const timer = setTimeout(() => {
      onSearch(query)
        .catch(() => [] as readonly PaletteCommand[])
        .then((commands) => {
          if (live()) setAnswer({ query, commands });
        });
    }, LIBRARY_SEARCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [query, searchable, onSearch]);
  const found = searchable && answer !== null ? answer.commands : NO_COMMANDS;
  const searching = searchable && answer?.query !== query;

  const rows = useMemo(() => paletteRows(commands, input, found), [commands, input, found]);
  const runnable = rows.flatMap((row) => ('command' in row ? [row.command] : []));
  const positions = new Map(runnable.map((command, at) => [command, at]));
  const current = Math.min(highlight, Math.max(0, runnable.length - 1));

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [current, rows]);

  const run = (command: PaletteCommand | undefined) => {
    if (command === undefined) return;
    onClose();
    command.run();
  };

  const onInputKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const last = runnable.length - 1;
    const move: Partial<Record<string, number>> = {
      ArrowDown: Math.min(current + 1, Math.max(0, last)),
      ArrowUp: Math.max(current - 1, 0),
      Home: 0,
      End: Math.max(0, last),
    };
    const target = move[event.key];
    if (target !== undefined) {
      event.preventDefault();
      setHighlight(target);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      run(runnable[current]);
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      if (event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    keepTabInside(event, dialog.current);
  };

  return (
    <DialogLayer>
      <div
        className="palette-backdrop"
        onPointerDown={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      />
      <div ref={dialog} role="dialog" aria-modal="true" aria-label="Command palette" className="palette" onKeyDown={onKeyDown}>
        <div className="palette-head">
          <Glyph name="search" size={16} />
          <input
            ref={field}
            type="text"
            className="palette-input"
            placeholder="Type a command…"
            aria-label="Filter commands"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            value={input}
            onChange={(event) => {
              setInput(event.target.value);
              setHighlight(0);
            }}
            onKeyDown={onInputKey}
          />
          <button type="button" className="palette-close" aria-label="Close command palette" title="Close command palette" onClick={onClose}>
            <Glyph name="cross" size={13} />
          </button>
        </div>
        <div ref={list} role="listbox" aria-label="Commands" className="palette-list thin-scroll">
          {rows.map((row) => {
            if ('heading' in row) {
              return (
                <div key={`heading:${row.heading}`} role="presentation" className="palette-heading">
                  {row.heading}
                </div>
              );
            }
            const { command } = row;
            const at = positions.get(command) ?? -1;
            return (
              <div
                key={command.id}
                role="option"
                aria-selected={at === current}
                className="palette-row"
                onPointerMove={() => {
                  if (at !== current) setHighlight(at);
                }}
                onClick={() => run(command)}
              >
                <span className="palette-icon" style={command.iconColor === undefined ? undefined : { color: command.iconColor }}>
                  <Glyph name={command.icon ?? 'chevronRight'} size={15} />
                </span>
                <span className="palette-text">
                  <span className="palette-label">{command.label}</span>
                  {command.detail === undefined ? null : <span className="palette-detail">{command.detail}</span>}
                </span>
                {command.hint === undefined ? null : <span className="palette-hint">{command.hint}</span>}
                {command.keys === undefined ? null : <ShortcutChord keys={command.keys} />}
              </div>
            );
          })}
          {searching ? (
            <div className="palette-status" role="status">
              <span className="kit-spinner" aria-hidden="true" />
              Searching your library…
            </div>
          ) : runnable.length === 0 ? (
            <div className="palette-status">No matching commands</div>
          ) : null}
        </div>
        <div className="palette-foot">
          <KeyCap>↑</KeyCap>
          <KeyCap>↓</KeyCap>
          <span> navigate · </span>
          <KeyCap>Enter</KeyCap>
          <span> run · </span>
          <KeyCap>Esc</KeyCap>
          <span> close</span>
        </div>
      </div>
    </DialogLayer>
  );
}

export default CommandPalette;
