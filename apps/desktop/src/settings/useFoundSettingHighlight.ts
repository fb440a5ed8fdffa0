// The row a settings search jumped to: once its page is drawn, on the next frame, it is scrolled to
// the middle of the page area and flashed. Every settings row carries its label in
// `data-setting-label`; an entry that names a section or a page finds no row and highlights nothing.
import { useEffect } from 'react';
import type { RefObject } from 'react';

export const FOUND_ROW_CLASS = 'settings-row-found';
/** The flash lasts 1.6 s, 2.4 s when the user prefers reduced motion (a slower fade, no movement). */
const FLASH_MS = 1_600;
const FLASH_REDUCED_MS = 2_400;

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function attributeValue(text: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(text) : text.replace(/["\\]/gu, '\\$&');
}

/** Centres the row in the area that scrolls it. */
function scrollToMiddle(area: HTMLElement, row: HTMLElement): void {
  const areaBox = area.getBoundingClientRect();
  const rowBox = row.getBoundingClientRect();
  const offset = rowBox.top - areaBox.top - (area.clientHeight - rowBox.height) / 2;
  area.scrollTop += offset;
}

/**
 * When `label` is set and `ready` (the page that should hold the row is drawn), looks for the row on
 * the next animation frame, highlights it and calls `clear`. A new label before that frame cancels
 * the pending look.
 */
export function useFoundSettingHighlight(label: string | null, ready: boolean, area: RefObject<HTMLElement | null>, clear: () => void): void {
  useEffect(() => {
    if (label === null || !ready) return undefined;
    const frame = requestAnimationFrame(() => {
      const scope = area.current;
      const row = scope?.querySelector<HTMLElement>(`[data-setting-label="${attributeValue(label)}"]`) ?? null;
      if (scope !== null && row !== null) {
        scrollToMiddle(scope, row);
        row.classList.remove(FOUND_ROW_CLASS);
        row.classList.add(FOUND_ROW_CLASS);
        row.style.setProperty('--found-flash', `${prefersReducedMotion() ? FLASH_REDUCED_MS : FLASH_MS}ms`);
        const done = () => row.classList.remove(FOUND_ROW_CLASS);
        row.addEventListener('animationend', done, { once: true });
      }
      clear();
    });
    return () => cancelAnimationFrame(frame);
  }, [label, ready, area, clear]);
}
