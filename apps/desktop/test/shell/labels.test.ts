import { describe, expect, it } from 'vitest';
import {
  clipCountLabel,
  formatAccelerator,
  hotkeyHint,
  keyboardHelpRows,
  stripShortcutRows,
  supportMailLink,
} from '../../src/shell/labels.ts';

describe('formatAccelerator', () => {
  it.each([
    ['CmdOrCtrl+Alt+V', 'linux', 'Ctrl+Alt+V'],
    ['CmdOrCtrl+Alt+V', 'windows', 'Ctrl+Alt+V'],
    ['CmdOrCtrl+Alt+V', 'macos', '⌥⌘V'],
    ['commandorcontrol+shift+v', 'linux', 'Ctrl+Shift+V'],
    ['super+k', 'windows', 'Win+K'],
    ['Super+K', 'linux', 'Super+K'],
    ['Meta+K', 'macos', '⌘K'],
    ['Shift+Cmd+Ctrl+Option+P', 'macos', '⌃⌥⇧⌘P'],
    ['Control+Return', 'linux', 'Ctrl+Enter'],
    ['Ctrl+Enter', 'macos', '⌃⏎'],
    [' Alt + space ', 'linux', 'Alt+Space'],
    ['Alt+Space', 'macos', '⌥Space'],
    ['Ctrl+F12', 'linux', 'Ctrl+F12'],
    ['Ctrl+Delete', 'macos', '⌃Delete'],
  ] as const)('%j on %s is %j', (accelerator, platform, label) => {
    expect(formatAccelerator(accelerator, platform)).toBe(label);
  });
});

describe('shortcut texts', () => {
  it.each([
    ['macos', 'summon', 'Command + Option + V'],
    ['linux', 'pastePlain', 'Ctrl + Shift + V'],
    [undefined, 'summon', 'Ctrl/Command + Alt/Option + V'],
    ['windows', 'startStack', 'Ctrl + Alt + S'],
  ] as const)('the %s hint for %s is %j', (platform, which, hint) => {
    expect(hotkeyHint(platform, which)).toBe(hint);
  });

  it.each([
    ['linux', ['Enter', 'Alt+Enter', 'Alt+1-9', 'Alt+Space', 'Alt+S', 'Alt+Delete']],
    ['windows', ['Enter', 'Alt+Enter', 'Shift+Alt+1-9', 'Alt+P', 'Alt+S', 'Alt+Delete']],
    ['macos', ['⏎', '⌥⏎', '⌥1-9', '⌥Space', '⌥S', '⌥Delete']],
  ] as const)('the list shortcuts on %s', (platform, keys) => {
    expect(keyboardHelpRows(platform).map((row) => row.keys)).toEqual(keys);
  });

  it('the strip rows are the Linux rows', () => {
    expect(stripShortcutRows.map((row) => `${row.label}: ${row.keys}`)).toEqual([
      'Paste selected clip: Enter',
      'Paste as plain text: Alt+Enter',
      'Paste by index: Alt+1-9',
      'Quick preview: Alt+Space',
      'Add to stack: Alt+S',
      'Delete selected clip: Alt+Delete',
    ]);
  });
});

describe('clipCountLabel', () => {
  it.each([
    [undefined, undefined, false, 'Counting…'],
    [null, null, true, 'Counting…'],
    [1, undefined, false, '1 clip'],
    [undefined, 1, false, '1 clip'],
    [0, null, false, '0 clips'],
    [40, 1200, false, '40 of 1,200 clips'],
    [40, 40, true, '40+ of 40 clips'],
    [40, 40, false, '40 clips'],
    [1, 1, false, '1 clip'],
    [undefined, 2500, false, '2,500 clips'],
  ])('shown %s of %s, more %s: %j', (shown, total, more, label) => {
    expect(clipCountLabel(shown, total, more)).toBe(label);
  });
});

it('the support link carries the version and the platform', () => {
  const link = new URL(supportMailLink('linux'));
  expect(link.protocol).toBe('mailto:');
  expect(link.searchParams.get('subject')).toBe('Vondo 0.6.0 support');
  expect(link.searchParams.get('body')).toBe('\n\nDetails\nApp: Vondo 0.6.0\nPlatform: linux');
});
