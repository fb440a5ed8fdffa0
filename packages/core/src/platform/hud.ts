// The HUD bridge: any window raises a short alert over other applications with `showHud`, and the
// HUD page's buttons answer with `hudAction`. Inside the desktop shell both go to the back end; in a
// plain browser an alert becomes a line in the window's own toast host, which the window provides.
import { logWarn } from '../log/log.ts';
import { invoke, isDesktopShell } from '../transport/shell.ts';

export type HudKind = 'saving' | 'saved' | 'info' | 'error';
export type HudIcon = 'check' | 'sparkle' | 'warning' | 'blocked';

export interface HudClip {
  readonly id?: string;
  readonly title?: string;
  readonly preview?: string;
  readonly kind?: string;
  readonly thumbUrl?: string;
}

/** One alert. `seq` is given by the back end when the alert is raised. */
export interface HudAlert {
  readonly kind: HudKind;
  readonly title: string;
  readonly detail?: string | null;
  readonly icon?: HudIcon | string | null;
  readonly clip?: HudClip | null;
  /** Absent: 10 s; 0: 30 s. */
  readonly timeoutMs?: number | null;
  readonly seq?: number | null;
}

type ToastHost = (text: string, timeoutMs?: number) => void;
let toastHost: ToastHost | undefined;

/** The window's toast, used for alerts outside the desktop shell. */
export function provideHudToastHost(host: ToastHost): void {
  toastHost = host;
}

/** The text an alert shows in a window's toast: the title, and " · " and the detail when there is one. */
export function hudToastText(message: HudAlert): string {
  return message.detail ? `${message.title} · ${message.detail}` : message.title;
}

export async function showHud(message: HudAlert): Promise<void> {
  if (!isDesktopShell()) {
    toastHost?.(hudToastText(message), message.timeoutMs ?? undefined);
    return;
  }
  try {
    await invoke('show_hud', { message });
  } catch (error) {
    logWarn('hud.show.refused', { kind: message.kind }, error);
  }
}

export async function hudAction(action: string, clipId?: string | null): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invoke('hud_action', { action, clipId: clipId ?? null });
  } catch (error) {
    logWarn('hud.action.refused', { action }, error);
  }
}

/** The glyph an alert without a clip shows: its icon when known, else by kind. */
export function hudIcon(message: HudAlert): HudIcon {
  const icon = message.icon;
  if (icon === 'check' || icon === 'sparkle' || icon === 'warning' || icon === 'blocked') return icon;
  if (message.kind === 'error') return 'warning';
  return message.kind === 'info' ? 'sparkle' : 'check';
}

/** The buttons of an alert: Pin, Open in Vondo and Delete for a saved clip, and always Dismiss. */
export function hudButtons(message: HudAlert): readonly { readonly action: string; readonly label: string }[] {
  const dismiss = { action: 'dismiss', label: 'Dismiss' };
  if (message.kind === 'saved' && typeof message.clip?.id === 'string' && message.clip.id !== '') {
    return [
      { action: 'pin', label: 'Pin' },
      { action: 'open', label: 'Open in Vondo' },
      { action: 'delete', label: 'Delete' },
      dismiss,
    ];
  }
  return [dismiss];
}
