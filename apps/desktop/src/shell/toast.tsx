// The window's toast: at most one short message at a time, near the bottom of the window.
import { useSyncExternalStore } from 'react';

interface Toast {
  readonly key: number;
  readonly message: string;
  readonly timeoutMs: number;
}

export const DEFAULT_TOAST_MS = 2600;

let current: Toast | null = null;
let counter = 0;
const listeners = new Set<() => void>();

function publish(toast: Toast | null): void {
  current = toast;
  for (const listener of Array.from(listeners)) listener();
}

/** Replaces the current toast. After `timeoutMs` it goes unless another has replaced it; 0 keeps it. */
export function showToast(message: string, timeoutMs: number = DEFAULT_TOAST_MS): void {
  counter += 1;
  const toast: Toast = { key: counter, message, timeoutMs };
  publish(toast);
  if (timeoutMs > 0) {
    setTimeout(() => {
      if (current?.key === toast.key) publish(null);
    }, timeoutMs);
  }
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function GlobalToastHost() {
  const toast = useSyncExternalStore(subscribe, () => current);
  if (toast === null) return null;
  return (
    <div
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 22,
        display: 'flex',
        justifyContent: 'center',
        pointerEvents: 'none',
        zIndex: 2000,
      }}
    >
      <div key={toast.key} className="global-toast" role="status" aria-live="polite">
        {toast.message}
      </div>
    </div>
  );
}
