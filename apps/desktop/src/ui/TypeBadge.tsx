import { useSyncExternalStore } from 'react';
import { Glyph } from './Glyph.tsx';
import { kindAccent, kindGlyph } from './kinds.ts';

/** Whether the window draws the dark theme. */
export function useDarkTheme(): boolean {
  return useSyncExternalStore(subscribeTheme, readDark, () => false);
}

const readDark = (): boolean => document.documentElement.dataset.theme === 'dark';

// The shell context writes the theme on the root element; every kit element follows that attribute,
// through one observer for the page however many elements listen.
const themeListeners = new Set<() => void>();
let themeObserver: MutationObserver | undefined;

function subscribeTheme(listener: () => void): () => void {
  themeListeners.add(listener);
  if (themeObserver === undefined) {
    themeObserver = new MutationObserver(() => {
      for (const heard of Array.from(themeListeners)) heard();
    });
    themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }
  return () => {
    themeListeners.delete(listener);
    if (themeListeners.size === 0) {
      themeObserver?.disconnect();
      themeObserver = undefined;
    }
  };
}

/** The glyph of a clip kind. */
export function TypeGlyph({ kind, size = 12, color }: { kind: string; size?: number; color?: string }) {
  return <Glyph name={kindGlyph(kind)} size={size} {...(color === undefined ? {} : { color })} />;
}

/** A kind's tile: its glyph on its tint, or for a colour clip a square of that colour. */
export function TypeBadge({ kind, size = 32, glyph = 16, colorHex }: { kind: string; size?: number; glyph?: number; colorHex?: string }) {
  const dark = useDarkTheme();
  const box = { width: size, height: size, borderRadius: 10, flexShrink: 0 } as const;
  if (kind === 'color' && colorHex !== undefined && colorHex !== '') {
    return <span className="type-badge" data-kind={kind} style={{ ...box, background: colorHex, boxShadow: 'inset 0 0 0 1px rgba(15,26,38,0.12)' }} />;
  }
  const accent = kindAccent(kind, dark);
  return (
    <span className="type-badge" data-kind={kind} style={{ ...box, display: 'grid', placeItems: 'center', background: accent.tint, color: accent.foreground }}>
      <TypeGlyph kind={kind} size={glyph} />
    </span>
  );
}
