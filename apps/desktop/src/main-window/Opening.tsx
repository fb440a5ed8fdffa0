// What the workspace shows while a screen or the library is still opening.
import { useEffect, useState } from 'react';

/** The library's wait before it shows that it is still opening. */
export const LIBRARY_SPINNER_DELAY_MS = 1_000;

export function Opening({ text = 'Opening…' }: { text?: string }) {
  return (
    <div className="main-opening" role="status" aria-live="polite">
      <span className="kit-spinner" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

/** Empty at first; after a second of waiting, the library's spinner. */
export function LibraryWaiting({ dormant }: { dormant: boolean }) {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (dormant) return undefined;
    const timer = setTimeout(() => setLate(true), LIBRARY_SPINNER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [dormant]);
  return dormant || !late ? <div className="main-waiting" /> : <Opening text="Opening your library…" />;
}
