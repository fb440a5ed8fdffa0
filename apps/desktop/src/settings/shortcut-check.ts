// The check of the global shortcuts in force, shared by the Shortcuts and General tabs: which of the
// four the back end does not hold and why, the summon accelerator it does hold, and the state of the
// GNOME keybinding. It runs when either tab is drawn and again when the capability report, one of the
// four settings or the refresh counter changes; registrations and GNOME changes raise the counter.
import { useCallback, useEffect } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { GLOBAL_SHORTCUTS } from '@vondo/core/shortcuts/keys';
import { formatAccelerator } from '../shell/labels.ts';
import type { Platform } from '../shell/page.ts';
import { refusesGlobalShortcuts } from './desktop-status.ts';
import type { CapabilityReport } from './desktop-status.ts';
import { useScreenState } from './screen-state.tsx';

export type GlobalSetting = (typeof GLOBAL_SHORTCUTS)[number]['setting'];

export interface GlobalShortcutRow {
  readonly setting: GlobalSetting;
  readonly label: string;
  /** The key of `bound_hotkeys`' answer for this shortcut. */
  readonly bound: 'summon' | 'pastePlain' | 'createClip' | 'startStack';
  readonly register: (accelerator: string) => Promise<string>;
  /** Shown under the row when nothing is wrong. */
  readonly detail?: string;
}

const REGISTER: Readonly<Record<GlobalSetting, Pick<GlobalShortcutRow, 'bound' | 'register' | 'detail'>>> = {
  hotkey: { bound: 'summon', register: (accelerator) => desktopBridge.hotkey.registerSummon(accelerator) },
  pastePlainHotkey: { bound: 'pastePlain', register: (accelerator) => desktopBridge.hotkey.registerPastePlain(accelerator) },
  createClipHotkey: { bound: 'createClip', register: (accelerator) => desktopBridge.hotkey.registerCreateClip(accelerator) },
  startStackHotkey: {
    bound: 'startStack',
    register: (accelerator) => desktopBridge.hotkey.registerStartStack(accelerator),
    detail: "Arms the queued paste stack from whichever app you're typing in.",
  },
};

/** The four global rows in their fixed order. */
export const GLOBAL_SHORTCUT_ROWS: readonly GlobalShortcutRow[] = GLOBAL_SHORTCUTS.map(({ setting, label }) => ({ setting, label, ...REGISTER[setting] }));

export interface GnomeStatus {
  readonly offered: boolean;
  readonly installed: string | null;
}

/** A setting of the document as text; anything else reads as empty. */
export function settingText(settings: SettingsDocument, key: string): string {
  const value = (settings as unknown as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : '';
}

/** Whether the combination types a character on the keyboard layout; a failed answer counts as no. */
export async function typesCharacter(accelerator: string): Promise<boolean> {
  try {
    return (await desktopBridge.hotkey.typesCharacter(accelerator)) === true;
  } catch {
    return false;
  }
}

/**
 * The "Not active" message of each global setting that is not empty and that the back end does not
 * hold, keyed by setting.
 */
export async function shortcutProblems(
  settings: SettingsDocument,
  bound: Readonly<Record<string, unknown>>,
  refuses: boolean,
  platform: Platform,
): Promise<Record<string, string>> {
  const problems: Record<string, string> = {};
  for (const row of GLOBAL_SHORTCUT_ROWS) {
    const value = settingText(settings, row.setting);
    const held = bound[row.bound];
    if ((typeof held === 'string' && held !== '') || value.trim() === '') continue;
    const shown = formatAccelerator(value, platform);
    if (refuses) problems[row.setting] = "Not active: this desktop doesn't let apps own global shortcuts.";
    else if (await typesCharacter(value))
      problems[row.setting] = `Not active: ${shown} types a character on your keyboard (AltGr), so Vondo leaves it to the keyboard. Choose another shortcut.`;
    else problems[row.setting] = `Not active: another app is using ${shown}. Choose another shortcut.`;
  }
  return problems;
}

export interface ShortcutCheck {
  readonly problems: Readonly<Record<string, string>>;
  /** The summon accelerator the back end holds (empty when none); null until known. */
  readonly summonInForce: string | null;
  readonly gnome: GnomeStatus | null;
  /** Runs the check again. */
  readonly refresh: () => void;
}

const NO_PROBLEMS: Readonly<Record<string, string>> = {};

function readGnome(value: unknown): GnomeStatus | null {
  if (typeof value !== 'object' || value === null) return null;
  const answer = value as Record<string, unknown>;
  return { offered: answer.offered === true, installed: typeof answer.installed === 'string' && answer.installed !== '' ? answer.installed : null };
}

export function useShortcutCheck(settings: SettingsDocument, capabilities: CapabilityReport | null, platform: Platform): ShortcutCheck {
  const [problems, setProblems] = useScreenState('shortcuts.problems', NO_PROBLEMS);
  const [summonInForce, setSummonInForce] = useScreenState<string | null>('shortcuts.summon', null);
  const [gnome, setGnome] = useScreenState<GnomeStatus | null>('shortcuts.gnome', null);
  const [counter, setCounter] = useScreenState('shortcuts.refresh', 0);
  const refresh = useCallback(() => setCounter((count) => count + 1), [setCounter]);

  const values = GLOBAL_SHORTCUT_ROWS.map((row) => settingText(settings, row.setting));
  const key = values.join('\n');
  const refuses = refusesGlobalShortcuts(capabilities);
  useEffect(() => {
    let current = true;
    desktopBridge.hotkey.gnomeStripShortcut().then((answer) => {
      const status = readGnome(answer);
      if (current && status !== null) setGnome(status);
    }, () => undefined);
    void (async () => {
      const bound = await desktopBridge.hotkey.bound().catch(() => undefined);
      if (bound === undefined || !current) return;
      if (bound === null) {
        setProblems(NO_PROBLEMS);
        setSummonInForce(null);
        return;
      }
      const found = await shortcutProblems(settings, bound, refuses, platform);
      if (!current) return;
      setProblems(found);
      setSummonInForce(typeof bound.summon === 'string' ? bound.summon : '');
    })();
    return () => {
      current = false;
    };
    // The four settings (through `key`), the report, the platform and the counter start a new check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, capabilities, refuses, platform, counter, setGnome, setProblems, setSummonInForce]);

  return { problems, summonInForce, gnome, refresh };
}
