// What the strip shows after a paste fails: nothing when the user cancelled authentication, the HUD's
// "Copied. Press … to paste" when the clip only reached the clipboard, else an error line and an
// error alert.
import type { HudAlert } from '@vondo/core/platform/hud';

export const AUTH_CANCELLED = 'Authentication cancelled';
export const PASTE_FAILED = 'Couldn’t paste that clip';

export interface PasteFailureView {
  /** The strip's error line, or null to leave it clear. */
  readonly error: string | null;
  readonly hud: HudAlert | null;
}

const COPIED_ONLY = /^Copied to the clipboard, but (.+)\. Press (.+) in the target app\.$/s;

export function pasteFailureView(text: string): PasteFailureView {
  if (text === AUTH_CANCELLED) return { error: null, hud: null };
  const copied = COPIED_ONLY.exec(text);
  if (copied) {
    const [, reason = '', keys = ''] = copied;
    return {
      error: null,
      hud: {
        kind: 'info',
        title: `Copied. Press ${keys} to paste`,
        detail: `${reason.charAt(0).toUpperCase()}${reason.slice(1)}.`,
        icon: 'check',
      },
    };
  }
  return {
    error: text === '' ? PASTE_FAILED : text,
    hud: { kind: 'error', title: PASTE_FAILED, detail: text === '' ? 'Try again, or copy it from the library' : text, icon: 'warning' },
  };
}
