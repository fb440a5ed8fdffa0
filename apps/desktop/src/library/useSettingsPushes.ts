// The settings the back end keeps a copy of: the HUD's switch and position, and whether the paste
// strip takes focus when it opens. The main window pushes them when it loads and whenever they
// change; failures are ignored and the back end keeps its previous values.
import { useEffect } from 'react';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { useSettings } from './useLibrary.ts';

/** Pushes `hudEnabled` and `hudPosition` ("bottom", else "top") together. */
export function useHudSettingsSync(): void {
  const settings = useSettings();
  const enabled = settings.hudEnabled === true;
  const position = settings.hudPosition === 'bottom' ? 'bottom' : 'top';
  useEffect(() => {
    if (!isDesktopShell()) return;
    invoke('set_hud_enabled', { enabled }).catch(() => undefined);
    invoke('set_hud_position', { position }).catch(() => undefined);
  }, [enabled, position]);
}

/** Pushes whether the strip opens focused: anything but a stored false counts as yes. */
export function useStripFocusSync(): void {
  const settings = useSettings();
  const focused = settings.pasteStripOpensFocused !== false;
  useEffect(() => {
    if (!isDesktopShell()) return;
    invoke('set_strip_opens_focused', { focused }).catch(() => undefined);
  }, [focused]);
}
