// What the capture status card says about a capture state: its title, tone, detail and actions, and
// the card's relative time.
import type { CaptureState } from '@vondo/core/platform/bridge';
import { appDisplayName } from '@vondo/core/search/source-apps';

export type CaptureTone = 'success' | 'warning' | 'danger';

/** The pause choices, in order; null minutes is no time limit. */
export const PAUSE_CHOICES: readonly { readonly label: string; readonly minutes: number | null }[] = [
  { label: '15 min', minutes: 15 },
  { label: '1 hour', minutes: 60 },
  { label: '4 hours', minutes: 240 },
  { label: 'Until I resume', minutes: null },
];

export type CaptureCardAction = 'restart' | 'resume' | 'pause';

export interface CaptureStatusView {
  readonly title: string;
  readonly detail: string;
  readonly tone: CaptureTone;
  /** "restart": one "Restart monitor"; "resume": one "Resume now"; "pause": one button per pause choice. */
  readonly action: CaptureCardAction;
}

const MINUTE_MS = 60_000;

/** "just now", "n min ago", "n hr ago" or "n day(s) ago"; "recently" for an unreadable time. */
export function timeAgo(time: number | string | null | undefined, now: number = Date.now()): string {
  const then = typeof time === 'number' ? time : typeof time === 'string' ? Date.parse(time) : Number.NaN;
  if (!Number.isFinite(then)) return 'recently';
  const minutes = Math.max(0, Math.floor((now - then) / MINUTE_MS));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hr ago`;
  const days = Math.floor(hours / 24);
  return `${days} ${days === 1 ? 'day' : 'days'} ago`;
}

export function captureStatusView(state: CaptureState | null, now: number = Date.now()): CaptureStatusView {
  const paused = state?.paused === true;
  const minutesLeft = state?.pausedForMinutes ?? null;
  const revoked = state?.clipboardAccess === 'revoked';
  const attention = state?.monitorStalled === true || revoked;
  let title: string;
  let detail: string;
  if (paused) {
    title = 'Capture paused';
    detail =
      minutesLeft === null
        ? 'Paused until you resume. No new clips are saved.'
        : `Resuming in ${minutesLeft}m. No new clips are saved until then.`;
  } else if (attention) {
    title = 'Capture needs attention';
    detail = revoked
      ? 'Clipboard permission is unavailable. Re-grant it in system settings, then restart the monitor.'
      : 'Clipboard monitor heartbeat stopped. Restart it to resume capture.';
  } else if (state?.lastCaptureAt !== null && state?.lastCaptureAt !== undefined) {
    title = 'Capture ready';
    const source = state.currentSourceApp;
    detail = `Last saved ${timeAgo(state.lastCaptureAt, now)}${source ? ` from ${appDisplayName(source)}` : ''}.`;
  } else {
    title = 'Capture ready';
    detail = 'Nothing copied since Vondo started.';
  }
  if (state?.ignoredReason) detail += ` Last ignored: ${state.ignoredReason}.`;
  return {
    title,
    detail,
    tone: attention ? 'danger' : paused ? 'warning' : 'success',
    action: attention ? 'restart' : paused ? 'resume' : 'pause',
  };
}
