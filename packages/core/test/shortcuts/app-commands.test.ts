import { describe, expect, it } from 'vitest';
import { APP_COMMANDS, commandForPress, effectiveShortcuts } from '../../src/shortcuts/app-commands.ts';
import type { KeyPress } from '../../src/shortcuts/keys.ts';

const ctrl = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({ key, code: `Key${key.toUpperCase()}`, ctrlKey: true, ...extra });
const question: KeyPress = { key: '?', code: 'Slash', shiftKey: true };
const idle = { overlayOpen: false, typing: false };

describe('in-app commands', () => {
  it('keeps the default for an absent id, unbinds an empty text and takes any other text', () => {
    const shortcuts = effectiveShortcuts({ settings: '', 'send-files': 'CmdOrCtrl+Shift+F', search: 42 });
    const of = (id: string) => shortcuts.find((entry) => entry.id === id)?.accelerator;
    expect([of('settings'), of('send-files'), of('search'), of('palette')]).toEqual(['', 'CmdOrCtrl+Shift+F', 'CmdOrCtrl+F', 'CmdOrCtrl+K']);
    expect(shortcuts.map((entry) => entry.id)).toEqual(APP_COMMANDS.map((command) => command.id));
    expect(commandForPress(ctrl(','), shortcuts, idle)).toBeUndefined();
  });

  it.each([
    ['Ctrl+K', ctrl('k'), idle, 'palette'],
    ['"?" outside a field', question, idle, 'help'],
    ['"?" in a text field', question, { overlayOpen: false, typing: true }, undefined],
    ['Ctrl+F in a text field', ctrl('f'), { overlayOpen: false, typing: true }, 'search'],
    ['Ctrl+F with the palette open', ctrl('f'), { overlayOpen: true, typing: false }, undefined],
    ['Ctrl+K with the palette open', ctrl('k'), { overlayOpen: true, typing: true }, 'palette'],
    ['Ctrl+Shift+T', ctrl('T', { shiftKey: true, code: 'KeyT' }), idle, 'trash'],
    ['a plain letter', { key: 'k', code: 'KeyK' }, idle, undefined],
  ] as const)('%s runs %s', (_name, press, state, expected) => {
    expect(commandForPress(press, effectiveShortcuts({}), state)).toBe(expected);
  });

  it('runs the first command in registry order when two share a combination', () => {
    const shortcuts = effectiveShortcuts({ 'setup-ai': 'CmdOrCtrl+K' });
    expect(commandForPress(ctrl('k'), shortcuts, idle)).toBe('palette');
  });
});
