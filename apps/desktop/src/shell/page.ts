// What a page reads from its address and browser, and how it dresses its document.
import type { CSSProperties } from 'react';
import { currentPlatform } from '@vondo/core/platform/environment';
import type { Platform } from '@vondo/core/platform/environment';
import { observeLongTasks, perfMark, perfMeasure } from '@vondo/core/platform/performance';

export { currentPlatform, observeLongTasks };
export type { Platform };
export const markPerformance = perfMark;
export const measurePerformance = perfMeasure;

export type GenericSurface = 'main' | 'strip' | 'tray';

/** The surface of the generic page: its `window` parameter "strip" or "tray", anything else "main". */
export function surfaceName(): GenericSurface {
  const value = new URLSearchParams(window.location.search).get('window');
  return value === 'strip' || value === 'tray' ? value : 'main';
}

const PLATFORM_NAMES: Readonly<Record<Platform, string>> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

export function platformName(platform: Platform): string {
  return PLATFORM_NAMES[platform];
}

const RTL_LANGUAGES = new Set(['ar', 'dv', 'fa', 'he', 'ku', 'ps', 'ur', 'yi']);

/** "rtl" for the right-to-left languages, "ltr" for every other tag. */
export function textDirection(locale: string): 'rtl' | 'ltr' {
  const language = locale.toLowerCase().split(/[-_]/)[0] ?? '';
  return RTL_LANGUAGES.has(language) ? 'rtl' : 'ltr';
}

/** Sets the document's language and direction from the `locale` parameter or the browser. */
export function applyLocale(): string {
  const param = new URLSearchParams(window.location.search).get('locale')?.trim() ?? '';
  const locale = param !== '' ? param : (navigator.languages?.[0] ?? navigator.language ?? 'en') || 'en';
  document.documentElement.lang = locale;
  document.documentElement.dir = textDirection(locale);
  return locale;
}

/** On Linux every window draws its own rounded frame, so pages are transparent. */
export function surfaceBackground(surface: string, platform: Platform): string {
  return platform !== 'linux' && surface === 'main' ? 'var(--app-bg)' : 'transparent';
}

/** The Linux window frame: a hairline edge, rounded corners and an inner top highlight. */
export function windowFrameStyle(platform: Platform): CSSProperties {
  if (platform !== 'linux') return {};
  return {
    border: '1px solid var(--window-edge)',
    borderRadius: 12,
    boxShadow: 'inset 0 1px 0 var(--window-edge-highlight)',
  };
}
