// The main window's in-app commands: their registry (also the matching and palette order), what each
// does and when it answers, their default key combinations, the user's changes from the settings key
// `appShortcuts`, and which command a key press runs.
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

export interface DispatchState {
  /** The palette or the keyboard help is open. */
  readonly overlayOpen: boolean;
  /** The focus is in a text field, text area, selection list or editable content. */
  readonly typing: boolean;
  /** A screen or dialog of its own holds the keys (setup, the composer, a new collection): no command answers. */
  readonly modalOpen?: boolean;
}

/** What the window lends its commands: the places it shows and the things it opens. */
export interface AppCommandHost {
  /** Leaves any settings page for a place of the window; the transfers also close the open clip. */
  readonly show: (place: 'all' | 'stack' | 'transfers') => void;
  readonly openSettings: (page?: string) => void;
  readonly openComposer: () => void;
  /** Opens the palette or the help, closing the other; closes it when it is the one open. */
  readonly toggleOverlay: (overlay: 'palette' | 'help') => void;
  readonly focusSearch: () => void;
  readonly openOnboarding: (step: 'pairing' | 'models') => void;
  readonly toggleCapture: () => void;
}

export interface AppCommand {
  readonly id: AppCommandId;
  readonly label: string;
  readonly group: 'General' | 'Library' | 'Clips' | 'Setup';
  /** Empty: no key until the user sets one. */
  readonly defaultAccelerator: string;
  readonly inPalette: boolean;
  /** Whether the command's key answers in this state of the window. */
  readonly enabled: (state: DispatchState) => boolean;
  readonly perform: (host: AppCommandHost) => void;
}

/** Most commands wait while the palette or the help is open; those two answer over each other. */
const outsideOverlays = (state: DispatchState) => !state.overlayOpen;
const overOverlays = () => true;

export const APP_COMMANDS: readonly AppCommand[] = [
  { id: 'palette', label: 'Command palette', group: 'General', defaultAccelerator: 'CmdOrCtrl+K', inPalette: false, enabled: overOverlays, perform: (host) => host.toggleOverlay('palette') },
  { id: 'help', label: 'Keyboard shortcuts', group: 'General', defaultAccelerator: '?', inPalette: true, enabled: overOverlays, perform: (host) => host.toggleOverlay('help') },
  { id: 'settings', label: 'Open settings', group: 'General', defaultAccelerator: 'CmdOrCtrl+,', inPalette: true, enabled: outsideOverlays, perform: (host) => host.openSettings() },
  {
    id: 'search',
    label: 'Search clips',
    group: 'Library',
    defaultAccelerator: 'CmdOrCtrl+F',
    inPalette: true,
    enabled: outsideOverlays,
    perform: (host) => {
      host.show('all');
      host.focusSearch();
    },
  },
  { id: 'paste-stack', label: 'Open paste stack', group: 'Library', defaultAccelerator: 'CmdOrCtrl+Shift+S', inPalette: true, enabled: outsideOverlays, perform: (host) => host.show('stack') },
  { id: 'trash', label: 'Open trash', group: 'Library', defaultAccelerator: 'CmdOrCtrl+Shift+T', inPalette: true, enabled: outsideOverlays, perform: (host) => host.openSettings('Trash') },
  { id: 'new-clip', label: 'New clip', group: 'Clips', defaultAccelerator: 'CmdOrCtrl+N', inPalette: true, enabled: outsideOverlays, perform: (host) => host.openComposer() },
  { id: 'toggle-capture', label: 'Pause or resume capture', group: 'Clips', defaultAccelerator: 'CmdOrCtrl+Shift+P', inPalette: true, enabled: outsideOverlays, perform: (host) => host.toggleCapture() },
  { id: 'send-files', label: 'Send files to a device', group: 'Library', defaultAccelerator: '', inPalette: true, enabled: outsideOverlays, perform: (host) => host.show('transfers') },
  { id: 'pair-device', label: 'Pair a device', group: 'Setup', defaultAccelerator: '', inPalette: true, enabled: outsideOverlays, perform: (host) => host.openOnboarding('pairing') },
  { id: 'setup-ai', label: 'Set up on-device AI', group: 'Setup', defaultAccelerator: '', inPalette: true, enabled: outsideOverlays, perform: (host) => host.openOnboarding('models') },
];

const BY_ID = new Map(APP_COMMANDS.map((command) => [command.id, command]));

/** Runs a command by its id. */
export function runAppCommand(id: AppCommandId, host: AppCommandHost): void {
  BY_ID.get(id)?.perform(host);
}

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

/** The command a press runs, in registry order; undefined when none. */
export function commandForPress(press: KeyPress, shortcuts: readonly NamedAccelerator[], state: DispatchState): AppCommandId | undefined {
  if (state.modalOpen === true) return undefined;
  for (const { id, accelerator } of shortcuts) {
    if (accelerator === '') continue;
    const command = BY_ID.get(id as AppCommandId);
    if (command === undefined || !command.enabled(state)) continue;
    if (state.typing && !hasModifier(accelerator)) continue;
    if (pressMatches(press, accelerator)) return command.id;
  }
  return undefined;
}

/** Whether the event's target is a place where typed keys are text. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('input, textarea, select') !== null;
}
