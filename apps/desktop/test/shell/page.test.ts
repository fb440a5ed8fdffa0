// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentSurface } from '@vondo/core/log/log';
import { applyLocale, currentPlatform, surfaceBackground, surfaceName, textDirection } from '../../src/shell/page.ts';

const at = (address: string) => window.history.replaceState(null, '', address);

afterEach(() => {
  at('/');
  vi.unstubAllGlobals();
});

describe('locale', () => {
  it.each([
    ['he', 'rtl'],
    ['he-IL', 'rtl'],
    ['fa_IR', 'rtl'],
    ['AR', 'rtl'],
    ['ur-PK', 'rtl'],
    ['en', 'ltr'],
    ['en-US', 'ltr'],
    ['heb', 'ltr'],
    ['', 'ltr'],
  ])('%j reads %s', (locale, direction) => {
    expect(textDirection(locale)).toBe(direction);
  });

  it('takes the trimmed parameter as given, else the browser language', () => {
    at('/main.html?locale=%20fa_IR%20');
    expect(applyLocale()).toBe('fa_IR');
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['fa_IR', 'rtl']);

    at('/main.html?locale=');
    vi.stubGlobal('navigator', { languages: ['en-GB'], language: 'he', userAgent: '' });
    expect(applyLocale()).toBe('en-GB');
    expect(document.documentElement.dir).toBe('ltr');
  });
});

describe('platform and surface', () => {
  it.each([
    ['?platform=linux', 'Mozilla/5.0 (Macintosh)', 'linux'],
    ['?platform=macos', 'X11; Linux', 'macos'],
    ['?platform=beos', 'Mozilla/5.0 (Macintosh)', 'macos'],
    ['', 'Mozilla/5.0 (Windows NT 10.0)', 'windows'],
    ['', 'Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ])('%j with %j is %s', (query, userAgent, platform) => {
    at(`/main.html${query}`);
    vi.stubGlobal('navigator', { userAgent });
    expect(currentPlatform()).toBe(platform);
  });

  it.each([
    ['/index.html?window=strip', 'strip', 'strip'],
    ['/index.html?window=tray', 'tray', 'tray'],
    ['/index.html?window=other', 'main', 'other'],
    ['/index.html', 'main', 'main'],
    ['/strip.html', 'main', 'strip'],
    ['/toast.html', 'main', 'toast'],
  ])('%s: generic surface %s, window label %s', (address, generic, label) => {
    at(address);
    expect(surfaceName()).toBe(generic);
    expect(currentSurface()).toBe(label);
  });

  it.each([
    ['main', 'linux', 'transparent'],
    ['strip', 'macos', 'transparent'],
    ['main', 'macos', 'var(--app-bg)'],
    ['main', 'windows', 'var(--app-bg)'],
  ] as const)('the %s surface on %s paints %s', (surface, platform, background) => {
    expect(surfaceBackground(surface, platform)).toBe(background);
  });
});
