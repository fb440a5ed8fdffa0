// The main window's own frame controls, through the shell's window commands. Outside the desktop shell
// (the page checks in a browser) they do nothing.
import { logWarn } from '@vondo/core/log/log';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';

function windowCommand(name: string): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return invoke<unknown>(`plugin:window|${name}`).then(
    () => undefined,
    (error: unknown) => logWarn('main.window.command.failed', { name }, error),
  );
}

export const minimizeWindow = () => windowCommand('minimize');
export const toggleMaximizeWindow = () => windowCommand('toggle_maximize');
/** Closing the main window only hides it. */
export const closeWindow = () => windowCommand('close');
export const startDragging = () => windowCommand('start_dragging');

export async function isWindowMaximized(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  try {
    return (await invoke<boolean>('plugin:window|is_maximized')) === true;
  } catch {
    return false;
  }
}

const NOT_A_HANDLE = 'button, input, textarea, select, a, [contenteditable=""], [contenteditable="true"]';

/** Whether a primary press on `target` inside the title bar moves the window. */
export function startsWindowMove(target: EventTarget | null, button: number): boolean {
  if (button !== 0) return false;
  if (!(target instanceof Element)) return true;
  return target.closest(NOT_A_HANDLE) === null;
}
