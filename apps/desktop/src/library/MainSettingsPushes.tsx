// Mounted once by the main window: keeps the back end's copies of the HUD and strip settings current.
import { useHudSettingsSync, useStripFocusSync } from './useSettingsPushes.ts';

export function MainSettingsPushes() {
  useHudSettingsSync();
  useStripFocusSync();
  return null;
}
