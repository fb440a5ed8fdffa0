// The tile that shows one clip in the main window's grid and in the paste strip.
import { memo, useEffect, useRef } from 'react';
import type { CSSProperties, DragEvent as ReactDragEvent, FocusEvent as ReactFocusEvent, KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent } from 'react';
import { Glyph } from '../ui/Glyph.tsx';
import { kindAccent } from '../ui/kinds.ts';
import { useDarkTheme } from '../ui/TypeBadge.tsx';
import { ClipArt } from './ClipArt.tsx';
import { cardTime, markedPieces, plateText } from './card-text.ts';
import type { CardClip } from './card-text.ts';
import { useMinuteTick } from './services.ts';
import { SourceAppIcon } from './SourceAppIcon.tsx';

export const CARD_HEIGHT = 180;
export const PREFETCH_DELAY_MS = 120;
const PLATE_INSET = 42;

/** The space a badge keeps free at the right of the art. */
export function badgeInset(hotkey: string | undefined): number {
  if (hotkey === undefined || hotkey === '') return 0;
  return hotkey.length > 2 ? 44 : 18;
}

export interface ClipCardProps {
  clip: CardClip;
  selected?: boolean;
  hotkey?: string;
  width?: number;
  topInset?: number;
  highlight?: string;
  index?: number;
  tabIndex?: number;
  draggable?: boolean;
  onDragStart?: (event: ReactDragEvent<HTMLButtonElement>) => void;
  onDragOver?: (event: ReactDragEvent<HTMLButtonElement>) => void;
  onDrop?: (event: ReactDragEvent<HTMLButtonElement>) => void;
  onSelect?: (event: ReactMouseEvent<HTMLButtonElement>) => void;
  onActivate?: (event: ReactMouseEvent<HTMLButtonElement>) => void;
  onPrefetch?: () => void;
  onCardFocus?: (event: ReactFocusEvent<HTMLButtonElement>) => void;
  onKeyDown?: (event: ReactKeyboardEvent<HTMLButtonElement>) => void;
  onContextMenu?: (event: ReactMouseEvent<HTMLButtonElement>) => void;
}

function CopyTime({ clip }: { clip: CardClip }) {
  const now = useMinuteTick();
  return <span className="clip-card-time">{cardTime(clip, now)}</span>;
}

function Title({ text, highlight, mono }: { text: string; highlight: string | undefined; mono: boolean }) {
  return (
    <span className={mono ? 'clip-card-title mono' : 'clip-card-title'} dir="auto">
      {markedPieces(text, highlight).map((piece, at) =>
        piece.hit ? (
          <mark key={at} className="search-hit">
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </span>
  );
}

export const ClipCard = memo(function ClipCard({
  clip,
  selected = false,
  hotkey,
  width = 208,
  topInset = 0,
  highlight,
  index,
  tabIndex,
  draggable,
  onDragStart,
  onDragOver,
  onDrop,
  onSelect,
  onActivate,
  onPrefetch,
  onCardFocus,
  onKeyDown,
  onContextMenu,
}: ClipCardProps) {
  const dark = useDarkTheme();
  const accent = kindAccent(clip.kind, dark);
  const plate = plateText(clip);
  const prefetchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancelPrefetch = () => {
    if (prefetchTimer.current !== undefined) clearTimeout(prefetchTimer.current);
    prefetchTimer.current = undefined;
  };
  const prefetchNow = () => {
    cancelPrefetch();
    onPrefetch?.();
  };
  useEffect(() => cancelPrefetch, [clip.id]);
  const insets = { plate: PLATE_INSET, top: topInset, right: badgeInset(hotkey) };
  const evidence = (clip.matchEvidence ?? []).map(String).join(' · ');

  return (
    <button
      type="button"
      className="clip-card"
      data-selected={selected || undefined}
      aria-selected={selected}
      data-clip-index={index}
      data-kind={clip.kind}
      tabIndex={tabIndex}
      draggable={draggable}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDrop={onDrop}
      onClick={onSelect}
      onDoubleClick={onActivate}
      onFocus={(event) => {
        if (onPrefetch !== undefined) prefetchNow();
        onCardFocus?.(event);
      }}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
      onPointerEnter={() => {
        if (onPrefetch === undefined) return;
        cancelPrefetch();
        prefetchTimer.current = setTimeout(prefetchNow, PREFETCH_DELAY_MS);
      }}
      onPointerLeave={cancelPrefetch}
      onPointerDown={() => {
        if (onPrefetch !== undefined) prefetchNow();
      }}
      style={{ width, height: CARD_HEIGHT, '--clip-accent': accent.foreground } as CSSProperties}
    >
      <ClipArt clip={clip} insets={insets} />
      {hotkey === undefined || hotkey === '' ? null : <span className="clip-card-badge">{hotkey}</span>}
      <span className="clip-card-plate">
        <SourceAppIcon sourceApp={clip.sourceApp} size={15} />
        <span className="clip-card-plate-text">
          <Title text={plate.title} highlight={highlight} mono={plate.mono} />
          {plate.subtitle === undefined ? null : (
            <span className={plate.evidence ? 'clip-card-subtitle is-evidence' : 'clip-card-subtitle'} {...(evidence === '' ? {} : { title: evidence })}>
              {plate.subtitle}
            </span>
          )}
        </span>
        {clip.pinned ? <Glyph name="pin" size={12} title="Pinned" color="var(--clip-accent)" /> : null}
        <CopyTime clip={clip} />
      </span>
    </button>
  );
});
