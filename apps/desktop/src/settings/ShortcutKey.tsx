// The value of a shortcut row: its keys as a button that starts a capture, and the field that waits for
// the new combination while one runs.
import type { KeyboardEvent } from 'react';
import { ShortcutChord } from '../ui/KeyCap.tsx';

/** The current keys (or "Not set"); a click asks for a capture. */
export function ShortcutKeyButton({
  label,
  keys,
  capturing,
  onStart,
}: {
  label: string;
  /** Display text of the keys; empty when none is set. */
  keys: string;
  /** A capture runs elsewhere on the page: keep its field focused so the capture moves straight here. */
  capturing: boolean;
  onStart: () => void;
}) {
  return (
    <button
      type="button"
      className="shortcut-key"
      title="Click to rebind"
      aria-label={`${label}: ${keys === '' ? 'Not set' : keys}. Click to rebind`}
      onMouseDown={(event) => {
        if (capturing) event.preventDefault();
      }}
      onClick={onStart}
    >
      {keys === '' ? <span className="shortcut-not-set">Not set</span> : <ShortcutChord keys={keys} />}
    </button>
  );
}

/**
 * The focused, read-only field of a running capture. Every key press is kept from its default action
 * and handed over; leaving the field ends the capture.
 */
export function ShortcutCaptureField({ label, onKey, onLeave }: { label: string; onKey: (event: KeyboardEvent<HTMLInputElement>) => void; onLeave: () => void }) {
  return (
    <input
      className="shortcut-capture"
      readOnly
      autoFocus
      value="Press keys…"
      aria-label={`New shortcut for ${label}`}
      onKeyDown={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onKey(event);
      }}
      onBlur={onLeave}
    />
  );
}
