// A title-bar button that opens a short menu under it; a press elsewhere or Escape closes it, and
// picking an item closes it before the item runs.
import { useEffect, useRef, useState } from 'react';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';

export interface FrameMenuItem {
  readonly label: string;
  readonly run: () => void;
}

export function FrameMenu({ glyph, label, tooltip, items }: { glyph: GlyphName; label: string; tooltip: string; items: readonly FrameMenuItem[] }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const away = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setOpen(false);
    };
    window.addEventListener('pointerdown', away, true);
    window.addEventListener('keydown', escape, true);
    return () => {
      window.removeEventListener('pointerdown', away, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, [open]);
  return (
    <div ref={root} className="main-new-menu">
      <button type="button" className="main-frame-button" aria-label={label} title={tooltip} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        <Glyph name={glyph} size={15} />
      </button>
      {open ? (
        <div role="menu" aria-label={label} className="context-menu main-new-menu-list">
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className="context-menu-item"
              onClick={() => {
                setOpen(false);
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
