// The kit's toasts: the window's one short toast (`showToast`), the undo toast and the status toast.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { Button } from './Button.tsx';

/** An undo toast's life with a note, and without one. */
export const UNDO_TOAST_MS = { withNote: 12_000, plain: 8_000 } as const;
export const STATUS_TOAST_MS = 1_800;
export const DEFAULT_TOAST_MS = 2_600;

/** Calls `onDismiss` once after `timeoutMs`; 0 or less never does. A new time-out starts the wait again. */
function useDismissAfter(timeoutMs: number, onDismiss: (() => void) | undefined): void {
  const dismiss = useRef(onDismiss);
  useEffect(() => {
    dismiss.current = onDismiss;
  }, [onDismiss]);
  useEffect(() => {
    if (timeoutMs <= 0) return undefined;
    const timer = setTimeout(() => dismiss.current?.(), timeoutMs);
    return () => clearTimeout(timer);
  }, [timeoutMs]);
}

const floating = { position: 'fixed', left: '50%', bottom: 54, transform: 'translateX(-50%)' } as const;

/** A toast that offers "Undo" (or "OK" without `onUndo`) and goes by itself. */
export function UndoToast({
  message,
  note,
  onUndo,
  onDismiss,
  timeoutMs,
  inStack = false,
}: {
  message: string;
  note?: string;
  onUndo?: () => void;
  onDismiss: () => void;
  timeoutMs?: number;
  inStack?: boolean;
}) {
  const hasNote = note !== undefined && note !== '';
  useDismissAfter(timeoutMs ?? (hasNote ? UNDO_TOAST_MS.withNote : UNDO_TOAST_MS.plain), onDismiss);
  return (
    <div className="kit-toast undo-toast" role="status" style={inStack ? undefined : { ...floating, zIndex: 1900 }}>
      <div className="kit-toast-text">
        <span className="kit-toast-message">{message}</span>
        {hasNote ? <span className="kit-toast-note">{note}</span> : null}
      </div>
      {onUndo === undefined ? (
        <Button variant="ghost" aria-label="Dismiss" onClick={onDismiss}>
          OK
        </Button>
      ) : (
        <Button
          variant="ghost"
          onClick={() => {
            onUndo();
            onDismiss();
          }}
        >
          Undo
        </Button>
      )}
    </div>
  );
}

/** A polite status line above the undo toasts; `timeoutMs` 0 or less keeps it until dismissed. */
export function StatusToast({ message, onDismiss, timeoutMs = STATUS_TOAST_MS, loading = false }: { message: string; onDismiss?: () => void; timeoutMs?: number; loading?: boolean }) {
  useDismissAfter(timeoutMs, onDismiss);
  return (
    <div className="kit-toast status-toast" role="status" aria-live="polite" style={{ ...floating, zIndex: 1950 }}>
      {loading ? <span className="kit-spinner" aria-hidden="true" /> : null}
      <span className="kit-toast-message">{message}</span>
    </div>
  );
}

// The window's one short toast: at most one short message at a time, near the bottom of the window.

interface Toast {
  readonly key: number;
  readonly message: string;
  readonly timeoutMs: number;
}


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
