import { describe, expect, it } from 'vitest';
import {
  acceleratorText,
  globalConflict,
  hasModifier,
  inAppAccelerator,
  inAppConflict,
  normalAccelerator,
  pressMatches,
  pressNumber,
  sameAccelerator,
  strictAccelerator,
} from '../../src/shortcuts/keys.ts';
import type { KeyPress, ShortcutContext } from '../../src/shortcuts/keys.ts';

const press = (key: string, code: string | undefined, mods = ''): KeyPress => ({
  key,
  ...(code === undefined ? {} : { code }),
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
});

describe('reading a press', () => {
  // press, in-app reading, strict reading
  const cases: [string, KeyPress, string | undefined, string | undefined][] = [
    ['Ctrl+K', press('k', 'KeyK', 'c'), 'CmdOrCtrl+K', 'CmdOrCtrl+K'],
    ['Super+K stays Super', press('k', 'KeyK', 'm'), 'Super+K', 'Super+K'],
    ['Ctrl+Shift+S', press('S', 'KeyS', 'cs'), 'CmdOrCtrl+Shift+S', 'CmdOrCtrl+Shift+S'],
    ['Ctrl+, by its code', press(',', 'Comma', 'c'), 'CmdOrCtrl+,', 'CmdOrCtrl+,'],
    ['Alt+digit on a layout that makes another character', press('&', 'Digit1', 'a'), 'Alt+1', 'Alt+1'],
    ['? says its Shift already', press('?', 'Slash', 's'), '?', 'Shift+/'],
    ['k alone', press('k', 'KeyK'), 'K', undefined],
    ['Shift with k', press('K', 'KeyK', 's'), 'Shift+K', 'Shift+K'],
    ['blank is Space', press(' ', 'Space', 'a'), 'Alt+Space', 'Alt+Space'],
    ['F5 unchanged', press('F5', 'F5'), 'F5', undefined],
    ['Enter alone', press('Enter', 'Enter'), 'Enter', undefined],
    ['a modifier alone', press('Control', 'ControlLeft', 'c'), undefined, undefined],
    ['a dead key', press('Dead', 'BracketLeft', 'a'), undefined, undefined],
  ];
  it.each(cases)('%s', (_name, given, inApp, strict) => {
    expect(inAppAccelerator(given)).toBe(inApp);
    expect(strictAccelerator(given)).toBe(strict);
  });

  it('reads the strip number from digit and keypad codes, else from the key', () => {
    expect([
      pressNumber(press('&', 'Digit1', 'a')),
      pressNumber(press('7', 'Numpad7')),
      pressNumber(press('3', undefined)),
      pressNumber(press('0', 'Digit0')),
      pressNumber(press('a', 'KeyA')),
    ]).toEqual([1, 7, 3, undefined, undefined]);
  });
});

describe('comparing accelerators', () => {
  // a, b, same
  const cases: [string, string, boolean][] = [
    ['ctrl+shift+s', 'Shift+CmdOrCtrl+S', true],
    ['CmdOrCtrl+S', 'Alt+S', false],
    ['Control+Return', 'CmdOrCtrl+Enter', true],
    ['Option+Esc', 'Alt+Escape', true],
    ['Super+K', 'CmdOrCtrl+K', false],
    ['Super+K', 'Meta+K', true],
    ['Ctrl++', 'CmdOrCtrl++', true],
    ['Ctrl++', 'Ctrl+=', false],
    ['Del', 'Delete', true],
    ['', '', false],
  ];
  it.each(cases)('%s vs %s', (a, b, same) => {
    expect(sameAccelerator(a, b)).toBe(same);
    expect(sameAccelerator(b, a)).toBe(same);
  });

  it('writes the normal form with sorted distinct modifiers', () => {
    expect(normalAccelerator('Shift+Ctrl+CmdOrCtrl+Alt+ ')).toBe('alt+ctrl+shift+space');
    expect(normalAccelerator('Ctrl++')).toBe('ctrl++');
  });

  it('finds modifiers only before a key', () => {
    expect([hasModifier('Ctrl+K'), hasModifier('super+1'), hasModifier('K'), hasModifier('Alt'), hasModifier('Shift+K')]).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
  });

  it('matches a press against a stored text written differently, but never Super against Ctrl', () => {
    expect(pressMatches(press('s', 'KeyS', 'cs'), 'Shift+Ctrl+S')).toBe(true);
    expect(pressMatches(press('k', 'KeyK', 'm'), 'CmdOrCtrl+K')).toBe(false);
    expect(pressMatches(press('k', 'KeyK'), '')).toBe(false);
  });

  it('shows accelerators as Linux writes them', () => {
    expect(acceleratorText('CmdOrCtrl+Shift+k')).toBe('Ctrl+Shift+K');
    expect(acceleratorText('Super+Alt+Enter')).toBe('Super+Alt+Enter');
  });
});

describe('conflict checks', () => {
  const context: ShortcutContext = {
    commands: [
      { id: 'palette', label: 'Open command palette', accelerator: 'CmdOrCtrl+K' },
      { id: 'newClip', label: 'New clip', accelerator: 'CmdOrCtrl+N' },
    ],
    globals: [
      { id: 'hotkey', label: 'Summon paste strip', accelerator: 'CmdOrCtrl+Alt+V' },
      { id: 'pastePlainHotkey', label: 'Paste latest as plain text', accelerator: 'CmdOrCtrl+Shift+V' },
    ],
  };

  // which check, for id, accelerator, sentence or null
  const cases: ['in-app' | 'global', string, string, string | null][] = [
    ['in-app', 'palette', 'Enter', 'Enter belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.'],
    ['in-app', 'palette', 'CmdOrCtrl+Enter', null],
    ['in-app', 'palette', 'CmdOrCtrl+K', null],
    ['in-app', 'palette', 'ctrl+n', 'Ctrl+N is already the in-app shortcut for “New clip”. Pick a different combo.'],
    [
      'in-app',
      'palette',
      'Shift+CmdOrCtrl+V',
      'Shift+Ctrl+V is already the global shortcut for “Paste latest as plain text”, which wins even here. Pick a different combo.',
    ],
    [
      'in-app',
      'palette',
      'Ctrl+C',
      "Ctrl+C is the system shortcut for Copy. Vondo can't use it without breaking it everywhere, so pick a different combo.",
    ],
    ['global', 'hotkey', 'CmdOrCtrl+Alt+V', null],
    [
      'global',
      'hotkey',
      'CmdOrCtrl+Shift+V',
      'Ctrl+Shift+V is already the global shortcut for “Paste latest as plain text”. Pick a different combo.',
    ],
    [
      'global',
      'hotkey',
      'CmdOrCtrl+K',
      'Ctrl+K is already the in-app shortcut for “Open command palette”, which a global would override. Pick a different combo.',
    ],
    [
      'global',
      'hotkey',
      'Alt+3',
      'Alt+3 is already the paste strip shortcut for “Paste by index”, which a global would override. Pick a different combo.',
    ],
    [
      'global',
      'hotkey',
      'Alt+Backspace',
      'Alt+Backspace is already the paste strip shortcut for “Delete selected clip”, which a global would override. Pick a different combo.',
    ],
    [
      'global',
      'hotkey',
      'Ctrl+Shift+Z',
      "Ctrl+Shift+Z is the system shortcut for Redo. Vondo can't use it without breaking it everywhere, so pick a different combo.",
    ],
    ['global', 'hotkey', 'Super+V', null],
  ];
  it.each(cases)('%s %s takes %s', (which, id, accelerator, sentence) => {
    const check = which === 'in-app' ? inAppConflict : globalConflict;
    expect(check(id, accelerator, context)).toBe(sentence);
  });
});
