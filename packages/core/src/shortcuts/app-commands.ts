// The main window's in-app commands: their registry (also the matching and palette order), their
// default key combinations, the user's changes from the settings key `appShortcuts`, and which command
// a key press runs.
import { hasModifier, pressMatches } from './keys.ts';
import type { KeyPress, NamedAccelerator } from './keys.ts';

export type AppCommandId =
  | 'palette'
  | 'help'
  | 'settings'
  | 'search'
  | 'paste-stack'
  | 'trash'
  | 'new-clip'
  | 'toggle-capture'
  | 'send-files'
  | 'pair-device'
  | 'setup-ai';

export interface AppCommand {
  readonly id: AppCommandId;
  readonly label: string;
  readonly group: 'General' | 'Library' | 'Clips' | 'Setup';
  /** Empty: no key until the user sets one. */
  readonly defaultAccelerator: string;
  readonly inPalette: boolean;
}

export const APP_COMMANDS: readonly AppCommand[] = [
  { id: 'palette', label: 'Command palette', group: 'General', defaultAccelerator: 'CmdOrCtrl+K', inPalette: false },
  { id: 'help', label: 'Keyboard shortcuts', group: 'General', defaultAccelerator: '?', inPalette: true },
  { id: 'settings', label: 'Open settings', group: 'General', defaultAccelerator: 'CmdOrCtrl+,', inPalette: true },
  { id: 'search', label: 'Search clips', group: 'Library', defaultAccelerator: 'CmdOrCtrl+F', inPalette: true },
  { id: 'paste-stack', label: 'Open paste stack', group: 'Library', defaultAccelerator: 'CmdOrCtrl+Shift+S', inPalette: true },
  { id: 'trash', label: 'Open trash', group: 'Library', defaultAccelerator: 'CmdOrCtrl+Shift+T', inPalette: true },
  { id: 'new-clip', label: 'New clip', group: 'Clips', defaultAccelerator: 'CmdOrCtrl+N', inPalette: true },
  { id: 'toggle-capture', label: 'Pause or resume capture', group: 'Clips', defaultAccelerator: 'CmdOrCtrl+Shift+P', inPalette: true },
  { id: 'send-files', label: 'Send files to a device', group: 'Library', defaultAccelerator: '', inPalette: true },
  { id: 'pair-device', label: 'Pair a device', group: 'Setup', defaultAccelerator: '', inPalette: true },
  { id: 'setup-ai', label: 'Set up on-device AI', group: 'Setup', defaultAccelerator: '', inPalette: true },
];

/**
 * Each command's effective accelerator: the default when `appShortcuts` has no text for its id, none
 * when the text is empty, else that text. Values that are not texts count as absent.
 */
export function effectiveShortcuts(appShortcuts: Readonly<Record<string, unknown>>): readonly NamedAccelerator[] {
  return APP_COMMANDS.map(({ id, label, defaultAccelerator }) => {
    const own = Object.hasOwn(appShortcuts, id) ? appShortcuts[id] : undefined;
    return { id, label, accelerator: typeof own === 'string' ? own.trim() : defaultAccelerator };
  });
}

export interface DispatchState {
  /** The palette or the keyboard help is open: only those two commands answer. */
  readonly overlayOpen: boolean;
  /** The focus is in a text field, text area, selection list or editable content. */
  readonly typing: boolean;
}

/** The command a press runs, in registry order; undefined when none. */
export function commandForPress(press: KeyPress, shortcuts: readonly NamedAccelerator[], state: DispatchState): AppCommandId | undefined {
  for (const { id, accelerator } of shortcuts) {
    if (accelerator === '') continue;
    if (state.overlayOpen && id !== 'palette' && id !== 'help') continue;
    if (state.typing && !hasModifier(accelerator)) continue;
    if (pressMatches(press, accelerator)) return id as AppCommandId;
  }
  return undefined;
}

/** Whether the event's target is a place where typed keys are text. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('input, textarea, select') !== null;
}
