// Keeps Tab inside a dialog: from the last focusable element to the first, and back.
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

export const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function keepTabInside(event: ReactKeyboardEvent, container: HTMLElement | null): void {
  if (event.key !== 'Tab' || container === null) return;
  const all = [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (all.length === 0) return;
  event.preventDefault();
  const at = all.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? 0 : (at + (event.shiftKey ? all.length - 1 : 1)) % all.length;
  all[next]?.focus();
}
