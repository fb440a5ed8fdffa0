// The detail's head: the type badge and kind that open the type chooser, the title field and the
// clip's facts, and the close button.
import type { ReactNode } from 'react';
import { kindLabel } from '@vondo/core/records/kinds';
import type { CardClip } from '../cards/card-text.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { TypeBadge } from '../ui/TypeBadge.tsx';

export interface DetailHeaderProps {
  readonly clip: CardClip;
  readonly accent: string;
  readonly facts: readonly string[];
  readonly title: string;
  readonly onTitleChange: (title: string) => void;
  readonly onTitleBlur: () => void;
  readonly canChooseType: boolean;
  readonly typeOpen: boolean;
  readonly onToggleType: () => void;
  /** The type chooser, drawn under the badge. */
  readonly chooser: ReactNode;
  readonly onClose: () => void;
}

export function DetailHeader({ clip, accent, facts, title, onTitleChange, onTitleBlur, canChooseType, typeOpen, onToggleType, chooser, onClose }: DetailHeaderProps) {
  const concealed = clip.concealed === true;
  const badgeLabel = concealed ? 'Reveal the clip before changing its type' : 'Change clip type';
  return (
    <header className="clip-detail-head">
      <div style={{ position: 'relative' }}>
        <button type="button" className="clip-detail-badge" title={badgeLabel} aria-label={badgeLabel} aria-expanded={typeOpen} disabled={!canChooseType} onClick={onToggleType}>
          <TypeBadge kind={clip.kind} size={42} glyph={20} {...(clip.colorHex === undefined ? {} : { colorHex: clip.colorHex })} />
        </button>
        {chooser}
      </div>
      <div className="clip-detail-heading">
        <button type="button" className="clip-detail-kind" style={{ color: accent }} disabled={!canChooseType} onClick={onToggleType}>
          {kindLabel(clip.kind).toUpperCase()}
          {canChooseType ? <Glyph name="chevronDown" size={10} /> : null}
        </button>
        <input
          className="clip-detail-title"
          aria-label="Clip title"
          placeholder="Add a title"
          value={concealed ? clip.title : title}
          readOnly={concealed}
          onChange={(event) => onTitleChange(event.target.value)}
          onBlur={onTitleBlur}
        />
        <div className="clip-detail-facts">{facts.join(' · ')}</div>
      </div>
      <button type="button" className="clip-detail-close" title="Close" aria-label="Close panel" onClick={onClose}>
        <Glyph name="cross" size={14} />
      </button>
    </header>
  );
}
