// One card of the library grid with its selection badge, its quick actions and its place in a virtual row.
import { memo } from 'react';
import type { CSSProperties, DragEvent as ReactDragEvent, KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent } from 'react';
import { ClipCard } from '../cards/ClipCard.tsx';
import { webAddress } from '../cards/card-text.ts';
import type { CardClip } from '../cards/card-text.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { kindAccent, kindGlyph } from '../ui/kinds.ts';
import { KIND_FILTERS } from '../ui/kinds.ts';
import { useDarkTheme } from '../ui/TypeBadge.tsx';
import { GAP } from './layout.ts';

const ARRIVAL_STEP_MS = 32;
const ARRIVAL_STEPS = 8;
/** Height of the band at the top of a card that its badge and hover buttons (or the check box) cover. */
const BADGE_BAND = 40;


export interface GridCardActions {
  open(clip: CardClip): void;
  paste(clip: CardClip, plain: boolean): void;
  copy(clip: CardClip): void;
  togglePin(clip: CardClip): void;
  addToStack(clip: CardClip): void;
  remove(ids: readonly string[]): void;
  openLink(address: string): void;
  prefetch(clip: CardClip): void;
  menu(event: ReactMouseEvent, clip: CardClip): void;
}

const cellStyle = (column: number, columns: number): CSSProperties => ({
  position: 'absolute',
  top: 0,
  left: `calc((100% + ${GAP}px) * ${column} / ${columns})`,
  width: `calc((100% - ${GAP * (columns - 1)}px) / ${columns})`,
});

interface CellProps {
  readonly clip: CardClip;
  readonly index: number;
  readonly count: number;
  readonly selected: boolean;
  readonly selecting: boolean;
  readonly focused: boolean;
  readonly open: boolean;
  readonly highlight: string | undefined;
  readonly pinnedView: boolean;
  /** The card's arrival step, while it fades in. */
  readonly arrival: number | undefined;
  /** In the virtual grid: the card's column among `columns`, placed absolutely. */
  readonly column?: number;
  readonly columns?: number;
  readonly onClick: (event: ReactMouseEvent, index: number) => void;
  readonly onActivate: (index: number) => void;
  readonly onToggle: (index: number, extend: boolean) => void;
  readonly onKeyDown: (event: ReactKeyboardEvent<HTMLElement>, index: number) => void;
  readonly onFocusCard: (index: number) => void;
  readonly onDragStart: (event: ReactDragEvent, index: number) => void;
  readonly onDrop: (event: ReactDragEvent, index: number) => void;
  readonly actions: GridCardActions;
}

export const GridCell = memo(function GridCell({ clip, index, count, selected, selecting, focused, open, highlight, pinnedView, arrival, column, columns, onClick, onActivate, onToggle, onKeyDown, onFocusCard, onDragStart, onDrop, actions }: CellProps) {
  const dark = useDarkTheme();
  const accent = kindAccent(clip.kind, dark);
  const concealed = clip.concealed === true;
  const address = webAddress(clip);
  const kindLabel = KIND_FILTERS.find((entry) => entry.itemKinds.includes(clip.kind))?.label ?? clip.kind;
  const name = concealed ? 'concealed clip' : clip.title;
  const style = column === undefined || columns === undefined ? undefined : cellStyle(column, columns);
  return (
    <div
      role="listitem"
      aria-posinset={index + 1}
      aria-setsize={count}
      className="grid-cell"
      data-grid-index={index}
      data-selecting={selecting || undefined}
      data-arriving={arrival === undefined ? undefined : true}
      style={{ ...style, ...(arrival === undefined ? {} : { animationDelay: `${Math.min(arrival, ARRIVAL_STEPS) * ARRIVAL_STEP_MS}ms` }), '--clip-tint': accent.tint, '--clip-accent': accent.foreground } as CSSProperties}
    >
      <ClipCard
        clip={clip}
        index={index}
        selected={selected || open}
        // The band the kind badge, the check box and the hover buttons sit in stays free of the art's text.
        topInset={BADGE_BAND}
        tabIndex={focused ? 0 : -1}
        {...(highlight === undefined || highlight === '' ? {} : { highlight })}
        draggable
        onDragStart={(event) => onDragStart(event, index)}
        onDragOver={(event) => {
          if (!pinnedView) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = 'move';
        }}
        onDrop={(event) => onDrop(event, index)}
        onSelect={(event) => onClick(event, index)}
        onActivate={() => onActivate(index)}
        {...(clip.body === undefined && !concealed ? { onPrefetch: () => actions.prefetch(clip) } : {})}
        onCardFocus={() => onFocusCard(index)}
        onKeyDown={(event) => onKeyDown(event, index)}
        onContextMenu={(event) => actions.menu(event, clip)}
      />
      <span className="grid-badge" data-checked={selected || undefined}>
        {selecting ? (
          <button type="button" className="grid-check" role="checkbox" aria-checked={selected} aria-label={`${selected ? 'Deselect' : 'Select'} ${name}`} tabIndex={-1} onClick={(event) => onToggle(index, event.shiftKey)}>
            {selected ? <Glyph name="check" size={14} /> : null}
          </button>
        ) : (
          <span className="grid-kind" title={kindLabel}>
            <Glyph name={kindGlyph(clip.kind)} size={14} />
          </span>
        )}
      </span>
      {selecting ? null : (
        <span className="grid-quick">
          <button type="button" aria-label={clip.pinned ? 'Unpin' : 'Pin'} aria-pressed={clip.pinned} title={clip.pinned ? 'Unpin' : 'Pin'} tabIndex={-1} onClick={() => actions.togglePin(clip)}>
            <Glyph name="pin" size={13} />
          </button>
          {address === undefined ? null : (
            <button type="button" aria-label="Open link in browser" title="Open link in browser" tabIndex={-1} onClick={() => actions.openLink(address)}>
              <Glyph name="external" size={13} />
            </button>
          )}
          <button type="button" aria-label="Copy" title="Copy" tabIndex={-1} onClick={() => actions.copy(clip)}>
            <Glyph name="copy" size={13} />
          </button>
          <button type="button" aria-label="More actions" title="More actions" tabIndex={-1} onClick={(event) => actions.menu(event, clip)}>
            <Glyph name="more" size={13} />
          </button>
        </span>
      )}
    </div>
  );
});
