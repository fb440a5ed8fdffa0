// The settings the back end keeps a copy of: the HUD's switch and position, and whether the paste
// strip takes focus when it opens. The main window pushes them when it loads and whenever they
// change; failures are ignored and the back end keeps its previous values. Nothing is pushed before
// the stored settings are read: the defaults would briefly turn off what the user turned on.
import { useEffect } from 'react';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { useSettings, useSettingsLoaded } from './useLibrary.ts';

/** Pushes `hudPosition` ("bottom", else "top") and `hudEnabled` together. */
export function useHudSettingsSync(): void {
  const settings = useSettings();
  const loaded = useSettingsLoaded();
  const enabled = settings.hudEnabled === true;
  const position = settings.hudPosition === 'bottom' ? 'bottom' : 'top';
  useEffect(() => {
    if (!isDesktopShell() || !loaded) return;
    // The position first: turning alerts on may show one at once, held since before this push.
    invoke('set_hud_position', { position }).catch(() => undefined);
    invoke('set_hud_enabled', { enabled }).catch(() => undefined);
  }, [loaded, enabled, position]);
}

/** Pushes whether the strip opens focused: anything but a stored false counts as yes. */
export function useStripFocusSync(): void {
  const settings = useSettings();
  const loaded = useSettingsLoaded();
  const focused = settings.pasteStripOpensFocused !== false;
  useEffect(() => {
    if (!isDesktopShell() || !loaded) return;
    invoke('set_strip_opens_focused', { focused }).catch(() => undefined);
  }, [loaded, focused]);
}
