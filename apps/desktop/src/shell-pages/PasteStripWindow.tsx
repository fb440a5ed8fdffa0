// The paste strip (strip.html): the newest clips as a rail of cards with a search field and kind
// filters; a pick is pasted into the application that was in front when the strip was summoned.
// The back end places, shows, promotes and hides the window; this page lists, searches and pastes.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { callNative, errorMessage, listenNative } from '@vondo/core/platform/native';
import { isKeySetupError, KeyStore } from '@vondo/core/keys/key-store';
import { pageLocalStorage } from '@vondo/core/library/window-repository';
import { logCapture, logInfo, logWarn } from '@vondo/core/log/log';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { useShell } from '../shell/ShellContext.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import { EmptyState } from '../cards/EmptyState.tsx';
import { QuickPreview } from '../cards/QuickPreview.tsx';
import { ALL_FILTER, KIND_FILTERS } from '../strip/kind-filters.ts';
import type { KindFilter } from '../strip/kind-filters.ts';
import { StripRail } from '../strip/StripRail.tsx';
import { StripStackRun } from '../paste-stack/StripStackRun.tsx';
import { useStripSearch } from '../strip/useStripSearch.ts';
import type { SearchFunction } from '../strip/useStripSearch.ts';
import { useStripSource } from '../strip/useStripSource.ts';
import { hide, useStripClipActions } from '../strip/useStripClipActions.ts';
import type { PasteOptions, StripActions } from '../strip/useStripClipActions.ts';
import '../strip/strip.css';

export type { StripActions } from '../strip/useStripClipActions.ts';

interface MenuEntry {
  readonly label: string;
  readonly run: () => unknown;
  readonly danger?: boolean;
  /** A separator goes above this entry. */
  readonly group?: boolean;
}

/**
 * Loads the group keys that exist, never making any inside the shell (nor reading the device identity,
 * which the back end keeps from the strip); rejects while they are missing.
 */
function existingKeys(): Promise<void> {
  const insideShell = isDesktopShell();
  const store = new KeyStore({ insideShell, loadInvoke: () => invoke, localStorage: pageLocalStorage(), createKeys: !insideShell, loadsIdentity: false });
  return store.hydrateKeys();
}

/** The strip's view; `key` remounts it (clearing search, filter and selection) when the strip hides. */
function StripView({ interactive, repo, openError }: { interactive: boolean; repo: StripActions; openError: string | null }) {
  const { hotkey } = useShell();
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<KindFilter>(ALL_FILTER);
  const [chosen, setSelected] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [extended, setExtended] = useState(false);
  const [menu, setMenu] = useState<{ index: number; x: number; y: number } | null>(null);
  const [preview, setPreview] = useState<ClipItem | null>(null);
  // Deleted cards leave the list at once, before the library says so.
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const searchField = useRef<HTMLInputElement>(null);
  const enterWhilePending = useRef<PasteOptions | null>(null);

  const search = useCallback<SearchFunction>(
    (text, options) => repo.search.query(text, options),
    [repo],
  );
  const source = useStripSource(search);
  const { hydrate } = source;
  const result = useStripSearch(source.clips, query, filter, search);
  const items = useMemo(() => (removed.size === 0 ? result.items : result.items.filter((item) => !removed.has(item.id))), [result.items, removed]);
  const loaded = source.loaded;
  // A list that shrank (a delete, a purge) keeps a card selected: the last one.
  const selected = Math.min(chosen, Math.max(items.length - 1, 0));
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

  const onRemoved = useCallback((id: string) => setRemoved((old) => new Set(old).add(id)), []);
  const { pasteItem, paste, copy, addToStack, remove, dragStart } = useStripClipActions({ repo, hydrate, itemsRef, setError, onRemoved });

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

  // Escape closes the preview and hides the strip. Listening from the first render puts this ahead of
  // the preview's own key listener, which hears every key before the rest of the page.
  const menuOpen = useRef(false);
  useLayoutEffect(() => {
    menuOpen.current = menu !== null;
  }, [menu]);
  useEffect(() => {
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || menuOpen.current) return;
      event.preventDefault();
      setPreview(null);
      void hide();
    };
    window.addEventListener('keydown', onEscape, true);
    return () => window.removeEventListener('keydown', onEscape, true);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // The open preview hears its own keys: Space closes it, Enter pastes.
      if (menu !== null || preview !== null) return;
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
      } else if ((event.key === 'ArrowRight' || event.key === 'ArrowLeft') && (!inField || !(event.shiftKey || event.ctrlKey || event.metaKey))) {
        // In the search field too, as Tab: the field keeps Shift and Ctrl with the arrows for its text.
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
      } else if (event.key === ' ' && (event.altKey || !inField)) {
        take();
        const clip = itemsRef.current[selected];
        if (clip) setPreview(clip);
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
  }, [menu, preview, result.pending, selected, paste, addToStack, remove, repo]);

  const selectedClip = items[selected];
  const trimmed = query.trim();
  const empty = !result.pending && items.length === 0 && loaded;
  const menuClip = menu === null ? undefined : items[menu.index];
  const menuEntries = (clip: ClipItem): MenuEntry[] => [
    { label: 'Paste', run: () => pasteItem(clip) },
    ...(clip.concealed === true ? [] : [{ label: 'Paste as plain text', run: () => pasteItem(clip, { plainText: true }) }]),
    { label: 'Paste and keep open', run: () => pasteItem(clip, { keepOpen: true }) },
    { label: 'Copy', run: () => copy(clip) },
    { label: 'Preview', run: () => setPreview(clip), group: true },
    {
      label: 'Open in Vondo',
      run: async () => {
        await hide();
        await callNative('hud_action', { action: 'open', clipId: clip.id }, undefined);
      },
    },
    { label: clip.pinned ? 'Unpin' : 'Pin', run: () => repo.edits.togglePin(clip.id), group: true },
    ...(clip.kind === 'image' ? [] : [{ label: 'Add to stack', run: () => addToStack(clip) }]),
    { label: 'Delete', run: () => remove(clip), danger: true, group: true },
  ];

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
        {openError !== null && items.length === 0 ? (
          <div className="strip-banner" role="alert">
            <strong>Couldn’t open your clips</strong>
            <span>{openError}</span>
          </div>
        ) : result.failed ? (
          <div className="strip-banner" role="alert">
            <strong>Search index unavailable</strong>
            <span>Your clips are still safe. Clear the search and try again once the local index recovers.</span>
          </div>
        ) : empty ? (
          <div className="strip-empty">
            {trimmed !== '' ? (
              <EmptyState compact kind="no-results" query={trimmed} />
            ) : filter.key === ALL_FILTER.key ? (
              <EmptyState compact kind="empty-library" />
            ) : (
              <EmptyState compact kind="empty-type" name={filter.label} />
            )}
          </div>
        ) : (
          <StripRail
            items={items}
            selected={selected}
            canLoadMore={trimmed === '' && source.hasMore}
            highlight={trimmed}
            onLoadMore={source.loadMore}
            onSelect={setSelected}
            onPaste={(clip) => void pasteItem(clip)}
            onContextMenu={(index, x, y) => setMenu({ index, x, y })}
            onPrefetch={source.prefetch}
            onDragStart={dragStart}
          />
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
            {source.loadingMore && trimmed === '' && <span>Loading more…</span>}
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
              {source.clips.length}
              {source.hasMore ? '+' : ''} recent · {hotkey}
            </span>
          </span>
        </footer>
      </section>
      {menu !== null && menuClip !== undefined && (
        <div className="strip-menu-layer" onMouseDown={() => setMenu(null)}>
          <div role="menu" className="strip-menu" style={{ left: menu.x, top: menu.y }} onMouseDown={(e) => e.stopPropagation()}>
            {menuEntries(menuClip).map((entry) => [
              entry.group === true ? <div key={`${entry.label}-separator`} role="separator" className="strip-menu-separator" /> : null,
              <button
                key={entry.label}
                type="button"
                role="menuitem"
                className="strip-menu-item"
                data-danger={entry.danger === true ? 'true' : undefined}
                onClick={() => {
                  setMenu(null);
                  void entry.run();
                }}
              >
                {entry.label}
              </button>,
            ])}
          </div>
        </div>
      )}
      {preview !== null && (
        <QuickPreview
          clip={preview}
          onClose={() => setPreview(null)}
          onPaste={() => {
            const clip = preview;
            setPreview(null);
            void pasteItem(clip);
          }}
        />
      )}
    </div>
  );
}

export function PasteStripWindow({ actions }: { actions?: StripActions }) {
  const [interactive, setInteractive] = useState(false);
  const [generation, setGeneration] = useState(0);
  const [repo] = useState<StripActions>(() => actions ?? clipRepo());
  // The strip opens the keys that exist and never makes new ones: keys it cannot open are shown.
  const [openError, setOpenError] = useState<string | null>(null);
  const openFailed = useRef(false);
  useEffect(() => {
    repo.whenStarted().catch((failure: unknown) => {
      logWarn('strip.library.unavailable', {}, failure);
      // Only the keys matter here: the strip lists and pastes through the back end's native list.
      if (!isKeySetupError(failure)) return;
      openFailed.current = true;
      setOpenError(errorMessage(failure));
    });
  }, [repo]);

  useEffect(() => {
    callNative('set_strip_click_through', { ignore: false }, undefined).catch(() => undefined);
    // The page is made on the strip's first summon and may load after the back end made it interactive:
    // it starts from the back end's answer unless an event has said otherwise meanwhile.
    let heard = false;
    callNative<boolean>('strip_interactive', {}, false).then(
      (value) => {
        if (!heard && value === true) setInteractive(true);
      },
      () => undefined,
    );
    const stops = [
      listenNative<boolean>(BACK_END_EVENTS.stripInteractive, (value) => {
        heard = true;
        setInteractive(value === true);
      }),
      listenNative(BACK_END_EVENTS.stripHidden, () => {
        setInteractive(false);
        setGeneration((n) => n + 1);
      }),
      // Purges made elsewhere are not announced, so the strip reads the library again each time it shows.
      // Keys that were missing (a first start before the main window made them) are looked for again.
      listenNative<boolean>(BACK_END_EVENTS.presented, (shown) => {
        if (shown !== true) return;
        repo.lists.refresh().catch(() => undefined);
        if (!openFailed.current) return;
        existingKeys().then(
          () => {
            openFailed.current = false;
            setOpenError(null);
          },
          () => undefined,
        );
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [repo]);

  return (
    <main className="window-root paste-strip-root">
      <StripView key={generation} interactive={interactive} repo={repo} openError={openError} />
    </main>
  );
}
