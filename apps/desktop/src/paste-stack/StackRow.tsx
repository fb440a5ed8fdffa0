// One queued clip of the paste stack: its place, kind, text and chosen transform, dragged to reorder.
import { useMemo, useState } from 'react';
import type { DragEvent, KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { kindLabel, recordClipType } from '@vondo/core/records/kinds';
import { applyTransform, suggestTransforms } from '@vondo/core/transforms/apply';
import { transformById } from '@vondo/core/transforms/catalogue';
import { cardTime } from '../cards/card-text.ts';
import { Button } from '../ui/Button.tsx';
import type { MenuItem } from '../ui/ContextMenu.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { TypeBadge } from '../ui/TypeBadge.tsx';
import type { PasteStackServices } from './stack-services.ts';
import { CONCEALED_PREVIEW } from './stack-texts.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

/** The drag data of a queued clip being moved. */
export const STACK_DRAG_TYPE = 'application/x-vondo-stack-id';

const transformLabel = (id: string | undefined) => (id === undefined ? undefined : (transformById(id)?.label ?? id));

/** A clip's text and the transforms it offers; concealed clips offer none and show no text. */
function useClipText(clip: ClipItem, services: PasteStackServices): string | undefined {
  const [fetched, setFetched] = useState<{ readonly clip: ClipItem; readonly text: string | undefined } | null>(null);
  const reads = clip.concealed !== true && clip.body === undefined;
  useAsyncEffect((live) => {
    if (!reads) return;
    services.textOf(clip).then(
      (text) => live() && setFetched({ clip, text }),
      () => live() && setFetched({ clip, text: undefined }),
    );
  }, [clip, services, reads]);
  if (clip.concealed === true) return undefined;
  return clip.body ?? (fetched?.clip === clip ? fetched.text : undefined);
}

export function StackRow({
  clip,
  position,
  armed,
  pasted,
  next,
  transformId,
  services,
  nowMs,
  onMove,
  onRemove,
  onDropBefore,
  onSetTransform,
  openMenu,
}: {
  clip: ClipItem;
  position: number;
  armed: boolean;
  pasted: boolean;
  next: boolean;
  transformId: string | undefined;
  services: PasteStackServices;
  nowMs: number;
  onMove: (delta: number) => void;
  onRemove: () => void;
  onDropBefore: (draggedId: string) => void;
  onSetTransform: (transformId: string | null) => void;
  openMenu: (event: ReactMouseEvent, items: readonly MenuItem[]) => void;
}) {
  const [open, setOpen] = useState(false);
  const [dropping, setDropping] = useState(false);
  const text = useClipText(clip, services);
  const concealed = clip.concealed === true;
  const suggestions = useMemo(() => {
    if (concealed || text === undefined || text === '') return [];
    const type = recordClipType(clip.kind);
    return suggestTransforms(text, type === undefined ? {} : { type });
  }, [concealed, text, clip.kind]);
  const chosen = transformLabel(transformId);
  const pastes = useMemo(() => {
    if (text === undefined) return '';
    if (transformId === undefined) return text;
    const result = applyTransform(text, transformId);
    return result === undefined || result === '' ? text : result;
  }, [text, transformId]);
  const meta = [kindLabel(clip.kind), clip.deviceName, cardTime(clip, nowMs)].filter((part) => part !== undefined && part !== '').join(' · ');

  const onGripKey = (event: ReactKeyboardEvent) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    onMove(event.key === 'ArrowUp' ? -1 : 1);
  };
  const onDragStart = (event: DragEvent) => {
    event.dataTransfer.setData(STACK_DRAG_TYPE, clip.id);
    event.dataTransfer.setData('text/plain', clip.title);
    event.dataTransfer.effectAllowed = 'move';
  };
  const accepts = (event: DragEvent) => !armed && event.dataTransfer.types.includes(STACK_DRAG_TYPE);

  return (
    <li
      className="stack-row"
      data-pasted={pasted ? 'true' : undefined}
      data-dropping={dropping ? 'true' : undefined}
      draggable={!armed}
      onDragStart={armed ? undefined : onDragStart}
      onDragOver={(event) => {
        if (!accepts(event)) return;
        event.preventDefault();
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(event) => {
        setDropping(false);
        if (!accepts(event)) return;
        event.preventDefault();
        onDropBefore(event.dataTransfer.getData(STACK_DRAG_TYPE));
      }}
    >
      <div className="stack-row-main">
        <button
          type="button"
          className="stack-grip"
          aria-label={`Reorder ${clip.title}. Press the up or down arrow key to move it.`}
          hidden={armed}
          disabled={armed}
          onKeyDown={onGripKey}
        >
          <Glyph name="handle" size={14} />
        </button>
        <span className="stack-number" aria-label={pasted ? `${position}, pasted` : String(position)}>
          {pasted ? <Glyph name="check" size={12} /> : position}
        </span>
        <TypeBadge kind={clip.kind} size={28} glyph={14} {...(clip.colorHex === undefined ? {} : { colorHex: clip.colorHex })} />
        <div className="stack-row-text">
          <button type="button" className="stack-row-title" aria-expanded={open} title={open ? 'Hide what this pastes' : 'Show what this pastes'} onClick={() => setOpen(!open)}>
            <span className="stack-row-name">{clip.title}</span>
            {next ? <span className="stack-next">Next</span> : null}
          </button>
          <div className="stack-row-meta">{meta}</div>
        </div>
        {suggestions.length === 0 ? null : armed ? (
          chosen === undefined ? null : <span className="stack-transform-label">{chosen}</span>
        ) : (
          <Button
            variant="ghost"
            className="stack-transform"
            title="Change how this clip pastes"
            onClick={(event) =>
              openMenu(event, [
                { kind: 'item', label: 'Original', checked: transformId === undefined, onSelect: () => onSetTransform(null) },
                { kind: 'separator' },
                ...suggestions.map((suggestion): MenuItem => ({
                  kind: 'item',
                  label: suggestion.label,
                  checked: suggestion.id === transformId,
                  onSelect: () => onSetTransform(suggestion.id),
                })),
              ])
            }
          >
            {chosen ?? 'Original'}
            <Glyph name="chevronDown" size={12} />
          </Button>
        )}
        <button
          type="button"
          className="stack-remove"
          aria-label="Remove from the stack"
          title={armed ? 'Stop the run to change the stack' : 'Remove from the stack'}
          disabled={armed}
          data-hidden={armed ? 'true' : undefined}
          onClick={onRemove}
        >
          <Glyph name="cross" size={13} />
        </button>
      </div>
      {open ? (
        <div className="stack-preview">
          <div className="stack-preview-head">{chosen === undefined ? 'Pastes' : `Pastes as ${chosen}`}</div>
          <pre className="stack-preview-text thin-scroll">{concealed ? CONCEALED_PREVIEW : pastes === '' ? 'Nothing to show.' : pastes}</pre>
        </div>
      ) : null}
    </li>
  );
}

/** Whether a failed start is the back end's refusal of sequential paste outside an X11 session. */
