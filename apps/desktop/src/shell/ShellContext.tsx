// The shell context every view reads with `useShell`: theme, platform and the summon shortcut's
// label. `ThemeProvider` keeps the theme in step with the system, the address and the settings
// document, and mirrors it onto the root element together with the motion variables.
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import { currentSurface, logWarn } from '@vondo/core/log/log';
import { installButtonFeedback } from './buttonFeedback.ts';
import { defaultAccelerator, formatAccelerator } from './labels.ts';
import { currentPlatform, platformName } from './page.ts';
import type { Platform } from './page.ts';
import { loadSettingsSource } from './settings-source.ts';
import type { ShellSettingsSource } from './settings-source.ts';
import { motion, overlaySpring, pressSpring, springCurve } from './tokens.ts';
import { checkForDesktopUpdateOnceDaily } from './desktop-update.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export type Theme = 'light' | 'dark';
export type ThemePreference = Theme | 'system';

export interface ShellContextValue {
  readonly theme: Theme;
  readonly themePreference: ThemePreference;
  readonly platform: Platform;
  readonly platformName: string;
  /** The summon accelerator as a display label. */
  readonly hotkey: string;
  readonly cycleThemePreference: () => void;
  readonly setThemePreference: (preference: ThemePreference) => void;
}

const ShellContext = createContext<ShellContextValue | null>(null);

export function useShell(): ShellContextValue {
  const value = useContext(ShellContext);
  if (value === null) throw new Error('useShell must be used within ThemeProvider');
  return value;
}

/** How long after its shell starts the main window runs the daily update check. */
export const DAILY_UPDATE_CHECK_DELAY_MS = 5_000;

const THEME_KEY = 'vondo.theme';
const HOTKEY_KEY = 'vondo.hotkey';
const STRIP_LIBRARY_KEY = 'vondo.nativeLibraryV2.strip';
const NEXT_PREFERENCE: Readonly<Record<ThemePreference, ThemePreference>> = {
  system: 'light',
  light: 'dark',
  dark: 'system',
};

function asPreference(value: string | null | undefined): ThemePreference | null {
  if (value === 'light' || value === 'dark' || value === 'system') return value;
  if (value === 'dynamic') return 'system';
  return null;
}

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable (private mode, quota); the preference then lasts for this page.
  }
}

const urlTheme = (): ThemePreference | null => {
  const param = new URLSearchParams(window.location.search).get('theme');
  return param === 'light' || param === 'dark' || param === 'system' ? param : null;
};

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

function useSystemTheme(): Theme {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return undefined;
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const follow = () => setDark(query.matches);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return dark ? 'dark' : 'light';
}

function supportsLinearEasing(): boolean {
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('transition-timing-function', 'linear(0, 1)');
}

/** The motion variables of the root, with the springs where the webview can draw them. */
export function motionVariables(linearEasing: boolean): Record<string, string> {
  const press = springCurve(pressSpring);
  const overlay = springCurve(overlaySpring);
  return {
    '--ease': motion.ease,
    '--dur-fast': `${motion.fastMs}ms`,
    '--dur-base': `${motion.baseMs}ms`,
    '--dur-slow': `${motion.slowMs}ms`,
    '--press-scale': String(motion.pressScale),
    '--press-spring-ease': linearEasing ? press.easing : motion.pressSpringEase,
    '--dur-spring-press': `${linearEasing ? press.durationMs : motion.baseMs}ms`,
    '--spring-overlay': linearEasing ? overlay.easing : motion.ease,
    '--dur-spring-overlay': `${linearEasing ? overlay.durationMs : motion.slowMs}ms`,
  };
}

function followsLibrarySettings(): boolean {
  const file = window.location.pathname.split('/').pop();
  return file !== 'strip.html' || readStorage(STRIP_LIBRARY_KEY) === '0';
}

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const platform = useMemo(() => currentPlatform(), []);
  const [preference, setPreference] = useState<ThemePreference>(
    () => urlTheme() ?? asPreference(readStorage(THEME_KEY)) ?? 'system',
  );
  const [accelerator, setAccelerator] = useState(() => readStorage(HOTKEY_KEY) ?? defaultAccelerator(platform));
  const [settings, setSettings] = useState<ShellSettingsSource | null>(null);
  const systemTheme = useSystemTheme();
  const theme: Theme = preference === 'system' ? systemTheme : preference;

  useEffect(installButtonFeedback, []);

  useAsyncEffect((live) => {
    if (!followsLibrarySettings()) return undefined;
    let unsubscribe: (() => void) | null = null;
    loadSettingsSource()
      .then((source) => {
        if (source === null || !live()) return;
        const adopt = () => {
          const snapshot = source.getSettingsSnapshot();
          if (snapshot.hotkey) {
            setAccelerator(snapshot.hotkey);
            writeStorage(HOTKEY_KEY, snapshot.hotkey);
          }
          const fromSettings = asPreference(snapshot.theme);
          if (urlTheme() === null && fromSettings !== null) setPreference(fromSettings);
        };
        adopt();
        unsubscribe = source.subscribeSettings(adopt);
        setSettings(source);
      })
      .catch((error: unknown) => logWarn('shell.settings.failed', {}, error));
    return () => {
      unsubscribe?.();
    };
  }, []);

  // Every window stores the preference it shows; another window's change (the settings in the main
  // window) reaches this one at once through the shared storage, also where no settings are followed.
  useEffect(() => {
    const heard = (event: StorageEvent) => {
      if (event.key !== THEME_KEY || urlTheme() !== null) return;
      const changed = asPreference(event.newValue);
      if (changed !== null) setPreference(changed);
    };
    window.addEventListener('storage', heard);
    return () => window.removeEventListener('storage', heard);
  }, []);

  // Only the main window checks for updates: the strip and the HUD never touch the updater or the stamp.
  useEffect(() => {
    if (currentSurface() !== 'main') return undefined;
    const timer = setTimeout(() => {
      checkForDesktopUpdateOnceDaily().catch((error: unknown) => logWarn('update.daily.failed', {}, error));
    }, DAILY_UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = theme;
    root.dataset.platform = platform;
    for (const [name, value] of Object.entries(motionVariables(supportsLinearEasing()))) {
      root.style.setProperty(name, value);
    }
    writeStorage(THEME_KEY, preference);
  }, [theme, preference, platform]);

  const setThemePreference = useCallback(
    (next: ThemePreference) => {
      setPreference(next);
      settings?.updateSetting('theme', next).catch((error: unknown) => logWarn('shell.theme.save.failed', {}, error));
    },
    [settings],
  );
  const cycleThemePreference = useCallback(
    () => setThemePreference(NEXT_PREFERENCE[preference]),
    [preference, setThemePreference],
  );

  const value = useMemo<ShellContextValue>(
    () => ({
      theme,
      themePreference: preference,
      platform,
      platformName: platformName(platform),
      hotkey: formatAccelerator(accelerator, platform),
      cycleThemePreference,
      setThemePreference,
    }),
    [theme, preference, platform, accelerator, cycleThemePreference, setThemePreference],
  );
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}
