// What the paste stack page and the strip's run controls say: the header's subtitle, the missing
// clips, the run's status, the start outcomes and the recent runs.
import type { PasteStackProgress, PasteStackStart } from '@vondo/core/platform/paste';

/** The paste shortcut the run takes over, as the page shows it. */
export const PASTE_SHORTCUT = 'Ctrl+V';

export const WAYLAND_SENTENCE = 'Sequential paste works only in an X11 session. Paste clips one at a time from the strip or the library.';
export const GRAB_REFUSED = `Couldn't take over ${PASTE_SHORTCUT}. Another app is holding it. Quit or rebind that app, then start again.`;
export const TARGET_CHANGED = 'You switched apps, so nothing was pasted. Resume to paste here.';
export const CONCEALED_PREVIEW = 'A concealed secret. It pastes after Vondo asks it’s you.';

export const IDLE_PROGRESS: PasteStackProgress = { remaining: 0, total: 0, active: false, paused: false, currentIndex: 0, targetChanged: false };

/** A progress as the back end reported it; anything else reads as no run. */
export function progressOf(value: unknown): PasteStackProgress {
  if (typeof value !== 'object' || value === null) return IDLE_PROGRESS;
  const report = value as Partial<Record<keyof PasteStackProgress, unknown>>;
  const count = (field: unknown) => (typeof field === 'number' && Number.isFinite(field) && field > 0 ? Math.floor(field) : 0);
  return {
    remaining: count(report.remaining),
    total: count(report.total),
    active: report.active === true,
    paused: report.paused === true,
    currentIndex: count(report.currentIndex),
    targetChanged: report.targetChanged === true,
  };
}

/** The page's sentence for a start that did not begin a run; null for none ("cancelled", "started"). */
export function startFailureText(outcome: PasteStackStart | 'failed'): string | null {
  switch (outcome) {
    case 'pictures':
      return 'Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.';
    case 'missing':
      return 'A secret in the stack hasn’t reached this device yet. Remove it, or wait for it to sync.';
    case 'unavailable':
      return GRAB_REFUSED;
    case 'failed':
      return 'Sequential paste couldn’t start. Try again.';
    default:
      return null;
  }
}

export function subtitleText(count: number, armed: boolean, progress: PasteStackProgress): string {
  if (count === 0) return 'Queue clips to paste one after another.';
  if (armed) {
    const paused = progress.paused || progress.targetChanged ? 'Paused · ' : '';
    return `${paused}${Math.min(progress.currentIndex, progress.total)} of ${progress.total} done`;
  }
  return count >= 2 ? 'Pastes top to bottom. Drag to change the order.' : 'Add more clips to paste them one after another.';
}

export function missingBanner(missing: number, remaining: number): { title: string; action: string; detail: string } {
  const one = missing === 1;
  const what = one ? "It was deleted or expired, or hasn't reached this computer yet." : "They were deleted or expired, or haven't reached this computer yet.";
  const next = remaining > 0 ? (one ? 'Remove it to start.' : 'Remove them to start.') : 'Remove them to clear the stack.';
  return {
    title: one ? '1 clip in the stack is missing' : `${missing} clips in the stack are missing`,
    action: one ? 'Remove it' : 'Remove them',
    detail: `${what} ${next}`,
  };
}

/** The armed bar's status and whether it shows in the warning colours. */
export function runStatus(progress: PasteStackProgress): { text: string; warning: boolean } {
  if (progress.targetChanged) return { text: TARGET_CHANGED, warning: true };
  if (progress.paused) return { text: 'Paused', warning: false };
  if (progress.currentIndex < progress.total) return { text: `Press ${PASTE_SHORTCUT} in any app to paste the next clip`, warning: false };
  return { text: 'That was the last clip.', warning: false };
}

export function idleHint(startShortcut: string): string {
  return `Start, then press ${PASTE_SHORTCUT} in any app: each press pastes the next clip. You can also start with ${startShortcut} from any app.`;
}

const clipCount = (count: number) => (count === 1 ? '1 clip' : `${count} clips`);

/** A recent run's line: its size and when it finished (a medium date with a short time). */
export function recentRunText(steps: number, completedAt: string, locale?: string): string {
  const when = new Date(completedAt);
  const time = Number.isNaN(when.getTime()) ? completedAt : new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(when);
  return `${clipCount(steps)} · ${time}`;
}
