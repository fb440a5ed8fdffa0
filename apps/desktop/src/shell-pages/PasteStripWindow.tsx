// The paste strip (strip.html): the newest clips as a rail of cards with a search field and kind
// filters; a pick is pasted into the application that was in front when the strip was summoned.
// The back end places, shows, promotes and hides the window; this page lists, searches and pastes.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { showHud } from '@vondo/core/platform/hud';
import { callNative, errorMessage, listenNative } from '@vondo/core/platform/native';
import { logCapture, logInfo, logWarn } from '@vondo/core/log/log';
import { useShell } from '../shell/ShellContext.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import type { ClipRepository } from '@vondo/core/library/repository';
import { useLibraryClips, useLibraryLoaded } from '../library/useLibrary.ts';
import { ALL_FILTER, KIND_FILTERS } from '../strip/kind-filters.ts';
import type { KindFilter } from '../strip/kind-filters.ts';
import { AUTH_CANCELLED, pasteFailureView } from '../strip/paste-outcome.ts';
import { StripCard } from '../strip/StripCard.tsx';
import { StripStackRun } from '../paste-stack/StripStackRun.tsx';
import { useStripSearch } from '../strip/useStripSearch.ts';
import type { SearchFunction } from '../strip/useStripSearch.ts';
import '../strip/strip.css';

interface PasteOptions {
  readonly plainText?: boolean;
  readonly keepOpen?: boolean;
}

/** What the strip changes in the library, besides reading its list. */
export interface StripActions {
  readonly search: Pick<ClipRepository['search'], 'query'>;
  readonly stack: Pick<ClipRepository['stack'], 'add'>;
  readonly bulk: Pick<ClipRepository['bulk'], 'bulkRemove'>;
  readonly edits: Pick<ClipRepository['edits'], 'togglePin'>;
  readonly lists: Pick<ClipRepository['lists'], 'refresh'>;
}

const hide = () => callNative('hide_paste_strip', {}, undefined).catch(() => undefined);

/** The strip's view; `key` remounts it (clearing search, filter and selection) when the strip hides. */
function StripView({ interactive, repo }: { interactive: boolean; repo: StripActions }) {
  const { hotkey } = useShell();
  const source = useLibraryClips();
  const loaded = useLibraryLoaded();
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<KindFilter>(ALL_FILTER);
  const [selected, setSelected] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [extended, setExtended] = useState(false);
  const [menu, setMenu] = useState<{ index: number; x: number; y: number } | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const enterWhilePending = useRef<PasteOptions | null>(null);

  const search = useCallback<SearchFunction>(
    (text, options) => repo.search.query(text, options),
    [repo],
  );
  const result = useStripSearch(source, query, filter, search);
  const items = result.items;
  const itemsRef = useRef(items);
  useLayoutEffect(() => {
    itemsRef.current = items;
  }, [items]);

  // A new query or filter starts again at the first card, with no error and no remembered Enter.
  const changeSearch = (next: { query?: string; filter?: KindFilter }) => {
    if (next.query !== undefined) setQuery(next.query);
    if (next.filter !== undefined) setFilter(next.filter);
    setSelected(0);
    setError(null);
    enterWhilePending.current = null;
  };

  const pasteItem = useCallback(
    async (clip: ClipItem | undefined, options: PasteOptions = {}) => {
      if (!clip) {
        logInfo('strip.paste.skipped', { reason: 'indexed-clip-unavailable' });
        return;
      }
      const fields = { clipId: clip.id, kind: clip.kind, plainText: options.plainText === true, keepOpen: options.keepOpen === true };
      logInfo('strip.paste.started', fields);
      setError(null);
      try {
        logInfo('strip.paste.resolved', { clipId: clip.id, hydrated: false });
        await desktopBridge.clipboard.paste(clip, { plainText: options.plainText === true });
        logInfo('strip.paste.completed', fields);
        if (options.keepOpen !== true) await hide();
      } catch (failure) {
        logWarn('strip.paste.failed', fields, failure);
        const view = pasteFailureView(errorMessage(failure));
        setError(view.error);
        if (view.hud) await showHud(view.hud);
      }
    },
    [],
  );
  /** Pastes the card at `index` of the list as it is now (events and keys, never during a render). */
  const paste = useCallback(
    (index: number, options: PasteOptions = {}) => pasteItem(itemsRef.current[index], options),
    [pasteItem],
  );

  const copy = useCallback(async (clip: ClipItem) => {
    try {
      await desktopBridge.clipboard.copy(clip);
      await hide();
    } catch (failure) {
      logWarn('strip.copy.failed', { clipId: clip.id }, failure);
      const text = errorMessage(failure);
      if (text !== AUTH_CANCELLED) setError(text || 'Couldn’t copy that clip');
    }
  }, []);

  const addToStack = useCallback(
    async (clip: ClipItem | undefined) => {
      if (!clip) return;
      try {
        await repo.stack.add(clip.id);
      } catch (failure) {
        setError(errorMessage(failure) || 'Couldn’t add that to the stack');
      }
    },
    [repo],
  );

  const remove = useCallback(
    async (clip: ClipItem | undefined) => {
      if (!clip) return;
      try {
        await repo.bulk.bulkRemove([clip.id]);
      } catch (failure) {
        logWarn('strip.delete.failed', { clipId: clip.id }, failure);
      }
    },
    [repo],
  );

  // The list's size and first card in the diagnostic log, each time they change.
  const firstClipId = items[0]?.id ?? null;
  useEffect(() => {
    logCapture('strip.list.shown', { count: items.length, firstClipId });
  }, [items.length, firstClipId]);

  // Enter pressed while a search was pending pastes that search's first result once it settles.
  useEffect(() => {
    if (result.pending || enterWhilePending.current === null) return;
    const options = enterWhilePending.current;
    enterWhilePending.current = null;
    void paste(0, options);
  }, [result.pending, paste]);

  useEffect(
    () =>
      listenNative<number>(BACK_END_EVENTS.pasteIndex, (digit) => {
        logInfo('strip.paste-index.received', { digit, resultCount: itemsRef.current.length });
        if (typeof digit === 'number') void paste(digit - 1);
      }),
    [paste],
  );

  useEffect(() => {
    if (!interactive) return;
    const active = document.activeElement;
    if (active === null || active === document.body) searchField.current?.focus();
  }, [interactive]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (menu !== null) return;
      const inField = event.target === searchField.current;
      const last = itemsRef.current.length - 1;
      const clamp = (n: number) => Math.max(0, Math.min(n, Math.max(last, 0)));
      const take = () => {
        event.preventDefault();
        event.stopPropagation();
      };
      const digit = /^(?:Digit|Numpad)([1-9])$/.exec(event.code)?.[1];
      if (event.key === 'Escape') {
        take();
        void hide();
      } else if (!inField && (event.key === 'ArrowRight' || event.key === 'ArrowLeft')) {
        take();
        setSelected((n) => clamp(n + (event.key === 'ArrowRight' ? 1 : -1)));
      } else if (event.key === 'Tab') {
        take();
        setSelected((n) => clamp(n + (event.shiftKey ? -1 : 1)));
      } else if (event.key === 'Enter') {
        take();
        const options = { plainText: event.altKey || event.ctrlKey, keepOpen: event.shiftKey };
        if (result.pending) enterWhilePending.current = options;
        else void paste(selected, options);
      } else if (digit !== undefined && (event.altKey || !inField)) {
        take();
        if (!result.pending) void paste(Number(digit) - 1);
      } else if (event.code === 'KeyS' && (event.altKey || !inField)) {
        take();
        void addToStack(itemsRef.current[selected]);
      } else if (event.key === 'Delete' && (event.altKey || !inField)) {
        take();
        void remove(itemsRef.current[selected]);
      } else if (event.key === '?' && !inField) {
        take();
        setExtended((on) => !on);
      } else if (event.code === 'KeyP' && !inField && !event.altKey) {
        take();
        const clip = itemsRef.current[selected];
        if (clip) void repo.edits.togglePin(clip.id);
      } else if (!inField && (event.key === 'Home' || event.key === 'End')) {
        take();
        setSelected(event.key === 'Home' ? 0 : clamp(last));
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [menu, result.pending, selected, paste, addToStack, remove, repo]);

  const selectedClip = items[selected];
  const empty = !result.pending && items.length === 0 && loaded;
  const emptyText =
    query.trim() !== ''
      ? `No clips match “${query.trim()}”`
      : filter.key === ALL_FILTER.key
        ? 'Your library is empty. Copy something to see it here.'
        : `No ${filter.label.toLowerCase()} yet`;
  const menuClip = menu === null ? undefined : items[menu.index];

  return (
    <div
      className="strip-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) void hide();
      }}
    >
      <section className="strip-panel" data-interactive={interactive ? 'true' : 'false'} aria-label="Paste strip">
        <div className="strip-handle" aria-hidden="true" />
        <header className="strip-header">
          <span className="strip-brand">Vondo</span>
          <label className="strip-search">
            <span className="visually-hidden">Search clips</span>
            <input
              ref={searchField}
              type="search"
              aria-label="Search clips"
              placeholder="Type to search…"
              value={query}
              onChange={(event) => changeSearch({ query: event.target.value })}
            />
            {result.pending && <span className="strip-spinner" role="status" aria-label="Searching" />}
          </label>
          <div className="strip-filters" role="toolbar" aria-label="Kinds">
            {[ALL_FILTER, ...KIND_FILTERS].map((option) => (
              <button
                key={option.key}
                type="button"
                className="strip-chip"
                aria-pressed={filter.key === option.key}
                onClick={() => changeSearch({ filter: option })}
              >
                {option.label}
              </button>
            ))}
          </div>
          {error !== null && <span className="strip-error">{error}</span>}
          <span className="strip-hint">repeat {hotkey} or click to search</span>
        </header>
        {result.failed ? (
          <div className="strip-banner" role="alert">
            <strong>Search index unavailable</strong>
            <span>Your clips are still safe. Clear the search and try again once the local index recovers.</span>
          </div>
        ) : empty ? (
          <div className="strip-empty">{emptyText}</div>
        ) : (
          <div
            className="strip-rail"
            role="listbox"
            aria-label="Recent clips"
            onWheel={(event) => {
              if (Math.abs(event.deltaY) > Math.abs(event.deltaX)) event.currentTarget.scrollLeft += event.deltaY;
            }}
          >
            {items.map((item, index) => (
              <StripCard
                key={item.id}
                item={item}
                selected={index === selected}
                hotkey={index === selected ? 'Enter' : index < 9 ? String(index + 1) : null}
                onSelect={() => setSelected(index)}
                onPaste={() => void pasteItem(item)}
                onContextMenu={(x, y) => setMenu({ index, x, y })}
              />
            ))}
          </div>
        )}
        <footer className="strip-footer">
          <span className="strip-keys">
            <kbd>tab</kbd> navigate <kbd>Enter</kbd> paste <kbd>Alt</kbd>+<kbd>1-9</kbd> paste by number{' '}
            <kbd>Alt+Space</kbd> preview{' '}
            {extended ? (
              <>
                <kbd>Shift+Enter</kbd> paste, keep open <kbd>Alt+Enter</kbd> paste plain <kbd>Alt+S</kbd> add to stack{' '}
                <kbd>P</kbd> pin <kbd>Delete</kbd> delete
              </>
            ) : (
              <>
                <kbd>?</kbd> more
              </>
            )}
          </span>
          <span className="strip-status">
            {result.more && <span>{80}+ matches · refine</span>}
            <button
              type="button"
              className="strip-stack"
              title="Add to stack (Alt+S)"
              disabled={selectedClip === undefined}
              onClick={() => void addToStack(selectedClip)}
            >
              Add to stack
            </button>
            <StripStackRun />
            <span>
              {source.length} recent · {hotkey}
            </span>
          </span>
        </footer>
      </section>
      {menu !== null && menuClip !== undefined && (
        <div className="strip-menu-layer" onMouseDown={() => setMenu(null)}>
          <div role="menu" className="strip-menu" style={{ left: menu.x, top: menu.y }} onMouseDown={(e) => e.stopPropagation()}>
            {[
              { label: 'Paste', run: () => pasteItem(menuClip) },
              ...(menuClip.concealed === true ? [] : [{ label: 'Paste as plain text', run: () => pasteItem(menuClip, { plainText: true }) }]),
              { label: 'Paste and keep open', run: () => pasteItem(menuClip, { keepOpen: true }) },
              { label: 'Copy', run: () => copy(menuClip) },
              {
                label: 'Open in Vondo',
                run: async () => {
                  await hide();
                  await callNative('hud_action', { action: 'open', clipId: menuClip.id }, undefined);
                },
              },
              { label: menuClip.pinned ? 'Unpin' : 'Pin', run: () => repo.edits.togglePin(menuClip.id) },
              ...(menuClip.kind === 'image' ? [] : [{ label: 'Add to stack', run: () => addToStack(menuClip) }]),
              { label: 'Delete', run: () => remove(menuClip), danger: true },
            ].map((entry) => (
              <button
                key={entry.label}
                type="button"
                role="menuitem"
                className="strip-menu-item"
                data-danger={'danger' in entry ? 'true' : undefined}
                onClick={() => {
                  setMenu(null);
                  void entry.run();
                }}
              >
                {entry.label}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function PasteStripWindow({ actions }: { actions?: StripActions }) {
  const [interactive, setInteractive] = useState(false);
  const [generation, setGeneration] = useState(0);
  const [repo] = useState<StripActions>(() => actions ?? clipRepo());

  useEffect(() => {
    callNative('set_strip_click_through', { ignore: false }, undefined).catch(() => undefined);
    const stops = [
      listenNative<boolean>(BACK_END_EVENTS.stripInteractive, (value) => setInteractive(value === true)),
      listenNative(BACK_END_EVENTS.stripHidden, () => {
        setInteractive(false);
        setGeneration((n) => n + 1);
      }),
      // Purges made elsewhere are not announced, so the strip reads the library again each time it shows.
      listenNative<boolean>(BACK_END_EVENTS.presented, (shown) => {
        if (shown === true) repo.lists.refresh().catch(() => undefined);
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [repo]);

  return (
    <main className="window-root paste-strip-root">
      <StripView key={generation} interactive={interactive} repo={repo} />
    </main>
  );
}
