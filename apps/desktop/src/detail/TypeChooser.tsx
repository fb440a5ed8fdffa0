// The detail's type chooser: detecting the type again, concealing the clip, or one of the types a clip
// can be given; a pointer press outside it closes it.
import { useEffect, useRef, useState } from 'react';
import { CONCEAL_CHOICE } from '@vondo/core/clips/conceal';
import type { CardClip } from '../cards/card-text.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { TypeBadge } from '../ui/TypeBadge.tsx';
import { TYPE_CHANGE_FAILED, TYPE_CHOICES } from './detail-model.ts';
import type { ChosenType } from './detail-model.ts';

export interface TypeChooserProps {
  readonly clip: CardClip;
  readonly open: boolean;
  readonly onClose: () => void;
  /** Changes the type; the chooser closes once it is done and shows why when it fails. */
  readonly onChoose: (type: ChosenType) => Promise<void>;
  readonly onConceal?: (() => void) | undefined;
}

/** Mounted with the panel: a failure stays shown the next time the chooser opens. */
export function TypeChooser({ clip, open, onClose, onChoose, onConceal }: TypeChooserProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chooser = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: PointerEvent) => {
      if (chooser.current !== null && event.target instanceof Node && !chooser.current.contains(event.target)) closeRef.current();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open]);

  const choose = async (type: ChosenType) => {
    setBusy(true);
    setError(null);
    try {
      await onChoose(type);
      onClose();
    } catch (failure) {
      setError(failure instanceof Error && failure.message !== '' ? failure.message : TYPE_CHANGE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  if (!open) return null;
  const concealed = clip.concealed === true;
  return (
    <div ref={chooser} className="type-chooser" role="listbox" aria-label="Clip type" aria-busy={busy} style={busy ? { opacity: 0.6 } : undefined}>
      <button type="button" role="option" aria-selected={false} onClick={() => void choose('auto')}>
        <Glyph name="sparkle" size={16} />
        <span>
          <b>Auto-detect again</b>
          <small>AI when available, then local rules</small>
        </span>
      </button>
      {onConceal !== undefined && !concealed ? (
        <>
          <hr />
          <button
            type="button"
            role="option"
            aria-selected={false}
            onClick={() => {
              onClose();
              onConceal();
            }}
          >
            <TypeBadge kind="secret" size={28} glyph={14} />
            <span>
              <b>{CONCEAL_CHOICE.label}</b>
              <small>{CONCEAL_CHOICE.detail}</small>
            </span>
          </button>
        </>
      ) : null}
      <hr />
      <div className="type-chooser-grid">
        {TYPE_CHOICES.map((choice) => (
          <button key={choice.type} type="button" role="option" aria-selected={choice.type === ((clip.kind as string) === 'template' ? 'text' : clip.kind)} onClick={() => void choose(choice.type)}>
            <TypeBadge kind={choice.kind} size={28} glyph={14} />
            <span>
              <b>{choice.label}</b>
              <small>{choice.detail}</small>
            </span>
          </button>
        ))}
      </div>
      {error === null ? null : (
        <div className="detail-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
