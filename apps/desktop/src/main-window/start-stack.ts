// What the HUD says after the stack shortcut: an empty stack, or the answer of the run's start.
import type { PasteStackStart } from '@vondo/core/platform/paste';
import type { HudAlert } from '@vondo/core/platform/hud';
import { startFailureText } from '../paste-stack/stack-texts.ts';

const COULD_NOT_START = 'Sequential paste couldn’t start';

/**
 * The alert for a start's answer (`null` when the stack was empty, "failed" when the call failed), or
 * null when nothing is shown (the user cancelled a reveal or a fill-in).
 */
export function startStackAlert(answer: PasteStackStart | 'failed' | null, count: number): HudAlert | null {
  if (answer === null || count === 0) {
    return { kind: 'info', title: 'The paste stack is empty', detail: 'Add clips to it before starting a run.', icon: 'blocked' };
  }
  switch (answer) {
    case 'started':
      return { kind: 'saved', title: 'Sequential paste is on', detail: `${count} ${count === 1 ? 'clip' : 'clips'}. Each paste puts in the next one.` };
    case 'unavailable':
      return { kind: 'error', title: COULD_NOT_START, detail: 'Another app is holding the paste shortcut.', icon: 'warning' };
    case 'pictures':
      return { kind: 'info', title: COULD_NOT_START, detail: startFailureText('pictures'), icon: 'blocked' };
    case 'missing':
      return { kind: 'error', title: COULD_NOT_START, detail: startFailureText('missing'), icon: 'warning' };
    case 'failed':
      return { kind: 'error', title: COULD_NOT_START, icon: 'warning' };
    case 'cancelled':
      return null;
  }
}
