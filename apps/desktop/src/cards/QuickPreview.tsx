// A small overlay that shows one clip larger than its card, with its full text, to check it before
// pasting. While it is open it hears every key first: Space and Escape close it, Enter pastes.
import { useEffect, useRef, useState } from 'react';
import { kindLabel } from '@vondo/core/records/kinds';
import { deviceDisplayName } from '@vondo/core/search/source-apps';
import { Button } from '../ui/Button.tsx';
import { HighlightedCode } from '../ui/HighlightedCode.tsx';
import { KeyCap } from '../ui/KeyCap.tsx';
import { kindAccent } from '../ui/kinds.ts';
import { useDarkTheme } from '../ui/TypeBadge.tsx';
import { cardTime } from './card-text.ts';
import type { CardClip } from './card-text.ts';
import { demoPictureUrl } from './demo-pictures.ts';
import { useMinuteTick } from './services.ts';

/** A run of this many characters without a blank offers the wrap switch. */
export const LONG_WORD = 48;

/** Whether the preview offers the wrap switch for a clip. */
export function offersWrap(clip: Pick<CardClip, 'kind' | 'body' | 'preview'>): boolean {
  if (clip.kind === 'code') return true;
  return new RegExp(`\\S{${LONG_WORD},}`, 'u').test(clip.body ?? clip.preview);
}

export function QuickPreview({ clip, onClose, onPaste, onOpen }: { clip: CardClip; onClose: () => void; onPaste: () => void; onOpen?: (() => void) | undefined }) {
  const dark = useDarkTheme();
  const now = useMinuteTick();
  const [wrap, setWrap] = useState(true);
  const handlers = useRef({ onClose, onPaste });
  useEffect(() => {
    handlers.current = { onClose, onPaste };
  }, [onClose, onPaste]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const close = event.key === ' ' || event.key === 'Spacebar' || event.key === 'Escape';
      if (!close && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (close) handlers.current.onClose();
      else handlers.current.onPaste();
    };
    // Capture on the window: the preview hears a key before the list and any control below does.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const header = kindAccent(clip.kind, dark).foreground;
  const facts = [clip.deviceName === undefined || clip.deviceName === '' ? '' : deviceDisplayName(clip.deviceName), cardTime(clip, now)].filter((part) => part !== '');
  const picture = ['image', 'link', 'address'].includes(clip.kind) ? demoPictureUrl(clip.imageUrl) : undefined;
  const text = clip.body ?? clip.preview;
  const textStyle = wrap ? ({ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' } as const) : ({ whiteSpace: 'pre' } as const);

  return (
    <div
      className="quick-preview-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="quick-preview" role="dialog" aria-modal="true" aria-label={`Preview of ${clip.title || kindLabel(clip.kind)}`}>
        <div className="quick-preview-head" style={{ background: header }}>
          <span style={{ fontSize: 13, fontWeight: 700 }}>{kindLabel(clip.kind)}</span>
          <span style={{ fontSize: 11, color: 'rgba(255,255,255,0.85)' }}>{facts.join(' · ')}</span>
        </div>
        {picture === undefined ? null : <img src={picture} alt="" style={{ display: 'block', width: '100%', maxHeight: 220, objectFit: 'cover' }} />}
        <div className="quick-preview-body">
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ flex: 1, minWidth: 0, fontSize: 15, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{clip.title}</span>
            {offersWrap(clip) ? (
              <button type="button" className="text-button" onClick={() => setWrap((on) => !on)}>
                {wrap ? 'No wrap' : 'Wrap'}
              </button>
            ) : null}
          </div>
          <div className="quick-preview-text thin-scroll">
            {clip.kind === 'code' ? (
              <HighlightedCode code={text} {...(clip.language === undefined ? {} : { language: clip.language })} wrap={wrap} />
            ) : (
              <div style={textStyle}>{text}</div>
            )}
          </div>
          {clip.meta === undefined || clip.meta === '' ? null : <div style={{ marginTop: 10, fontSize: 11, color: 'var(--text-faint)' }}>{clip.meta}</div>}
        </div>
        <div className="quick-preview-foot">
          <span>
            <KeyCap>space</KeyCap> close · <KeyCap>⏎</KeyCap> paste
          </span>
          <span style={{ display: 'flex', gap: 8 }}>
            {onOpen === undefined ? null : <Button onClick={onOpen}>Open</Button>}
            <Button variant="primary" onClick={onPaste}>
              Paste
            </Button>
          </span>
        </div>
      </div>
    </div>
  );
}
