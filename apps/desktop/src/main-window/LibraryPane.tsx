// The main window's library pane for now: the toolbar's search field in a narrow window, the clips (a
// query's matches while one is typed) as the kit's cards, more pages as the user nears the end, and the
// empty states.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { logCapture } from '@vondo/core/log/log';
import { SURFACE_CAPS } from '@vondo/core/native-library/types';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { CardWall } from '../cards/CardWall.tsx';
import type { WallActions } from '../cards/CardWall.tsx';
import type { CardClip } from '../cards/card-text.ts';
import { EmptyState } from '../cards/EmptyState.tsx';
import type { MainClipActions } from './clip-actions.ts';
import type { MainLibrary } from './useMainLibrary.ts';

/** Distance from the end at which the next page loads. */
export const LOAD_AHEAD_PX = 600;
/** Cards drawn on the pane's first frame; the rest follow on the next, so a shown window fills at once. */
export const FIRST_FRAME_CARDS = 24;

export interface LibraryPaneProps {
  readonly library: MainLibrary;
  readonly query: string;
  /** The search field, when it sits in the toolbar (a narrow window). */
  readonly toolbar: ReactNode;
  readonly actions: MainClipActions;
  readonly collections: readonly { readonly id: string; readonly name: string; readonly emoji?: string }[];
  readonly onOpenClip: (clip: CardClip) => void;
  readonly onDuplicate: (clip: ClipItem) => void;
  readonly onOpenLink: (address: string) => void;
  readonly detail: ReactNode;
}

export function LibraryPane({ library, query, toolbar, actions, collections, onOpenClip, onDuplicate, onOpenLink, detail }: LibraryPaneProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const { native, hasMore, loadMore } = library;
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setSettled(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  const clips = settled ? library.clips : library.clips.slice(0, FIRST_FRAME_CARDS);

  // Cards of the native list arrive without text: their short previews are asked for.
  useEffect(() => {
    if (!native || library.searched) return;
    const missing = library.clips.filter((clip) => clip.body === undefined && clip.cardPreview === undefined).map((clip) => clip.id);
    if (missing.length > 0) void nativeLibrary().previewMainCards(missing).catch(() => undefined);
  }, [native, library.clips, library.searched]);

  // The list's size and first card in the diagnostic log once drawn, each time they change.
  const firstClipId = clips[0]?.id ?? null;
  const count = clips.length;
  useEffect(() => {
    const frame = requestAnimationFrame(() => logCapture('main.list.shown', { count, firstClipId, native }));
    return () => cancelAnimationFrame(frame);
  }, [count, firstClipId, native]);

  const nearEnd = useCallback(() => {
    const element = scroller.current;
    if (element === null || !hasMore) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight < LOAD_AHEAD_PX) loadMore();
  }, [hasMore, loadMore]);
  // A first page shorter than the window asks for the next at once.
  useEffect(nearEnd, [nearEnd, clips.length]);

  const actionsFor = useCallback(
    (clip: CardClip): WallActions => ({
      openLink: onOpenLink,
      copy: () => void actions.copy(clip),
      copyPlain: () => void actions.copyPlain(clip),
      paste: () => void actions.paste(clip, false),
      pastePlain: () => void actions.paste(clip, true),
      togglePin: () => void actions.togglePin(clip),
      setConcealed: (concealed) => actions.setConcealed([clip.id], concealed),
      addToStack: () => void actions.addToStack(clip),
      toggleCollection: (collectionId) => void actions.setCollection([clip.id], collectionId, !clip.collectionIds.includes(collectionId)),
      duplicate: () => onDuplicate(clip),
      remove: () => void actions.remove([clip.id]),
    }),
    [actions, onDuplicate, onOpenLink],
  );

  let body: ReactNode;
  if (library.searched && library.searchFailed) body = <EmptyState kind="no-results" query={query.trim()} />;
  else if (library.searched && !library.searching && clips.length === 0) body = <EmptyState kind="no-results" query={query.trim()} />;
  else if (!library.searched && library.loaded && clips.length === 0) body = <EmptyState kind="empty-library" />;
  else
    body = (
      <>
        <CardWall clips={clips as readonly CardClip[]} collections={collections} actionsFor={actionsFor} onOpenDetail={onOpenClip} {...(library.searched ? { highlight: query.trim() } : {})} />
        {hasMore ? <div className="main-library-more" role="status" aria-label="More clips load as you scroll" /> : null}
        {library.capped ? (
          <p className="main-library-capped" role="status">
            {`Showing the newest ${SURFACE_CAPS.main.toLocaleString()} clips. Search or filter to find older ones.`}
          </p>
        ) : null}
      </>
    );
  return (
    <div className="main-library thin-scroll" ref={scroller} onScroll={nearEnd}>
      {toolbar === null ? null : <div className="main-library-toolbar">{toolbar}</div>}
      {body}
      {detail}
    </div>
  );
}
