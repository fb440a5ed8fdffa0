import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { applyTransform } from '../../src/transforms/apply.ts';
import { TERMINAL_APP_KEYS, smartPasteAppKey, smartPasteRule } from '../../src/transforms/smart-paste.ts';

const HTML = '<p>Hello <b>there</b></p>';

describe('smartPasteRule', () => {
  it.each([
    ['strips tags for a terminal given by path', '/usr/libexec/gnome-terminal-server', 'text', HTML, 'plain-text'],
    ['pastes code into a terminal as it is', 'kitty', 'code', HTML, undefined],
    ['reads a Windows path with .exe in any case', 'C:\\Windows\\System32\\WindowsTerminal.EXE', 'text', HTML, 'plain-text'],
    ['reads a bundle path with .app', '/Applications/iTerm2.app', 'link', HTML, 'plain-text'],
    ['trims and lower-cases the key', '  Konsole  ', 'text', HTML, 'plain-text'],
    ['leaves text that plain text would not change', 'foot', 'text', 'just words', undefined],
    ['knows a terminal by its application id', 'org.gnome.Terminal', 'text', HTML, 'plain-text'],
    ['knows a terminal by another class', 'Xfce4-terminal', 'text', HTML, 'plain-text'],
    ['leaves any other application alone', 'org.gnome.gedit', 'text', HTML, undefined],
    ['does nothing without a target', null, 'text', HTML, undefined],
  ] as const)('%s', (_name, target, type, content, expected) => {
    expect(smartPasteRule(target, { type, content })).toBe(expected);
  });

  it('gives the text that reaches the terminal', () => {
    const id = smartPasteRule('gnome-terminal-server', { type: 'text', content: HTML });
    expect(id && applyTransform(HTML, id)).toBe('Hello there');
  });

  it.each([
    ['', undefined],
    ['   ', undefined],
    ['/usr/bin/', undefined],
    ['/opt/Hyper.App', 'hyper'],
  ])('key of %j', (identifier, key) => {
    expect(smartPasteAppKey(identifier)).toBe(key);
  });
});

// The back end types each terminal's own paste key from the same list.
describe('the terminal list shared with the back end', () => {
  const vectors = JSON.parse(readFileSync(new URL('../../../../testdata/terminal-apps.json', import.meta.url), 'utf8')) as {
    terminals: Record<string, string>;
    identifiers: [string | null, string][];
  };

  it('names the same terminals', () => {
    expect([...TERMINAL_APP_KEYS].sort()).toEqual(Object.keys(vectors.terminals).sort());
  });

  it('takes the same identifiers for terminals', () => {
    for (const [identifier, key] of vectors.identifiers) {
      expect(smartPasteRule(identifier, { type: 'text', content: HTML }) === 'plain-text', String(identifier)).toBe(key !== 'Ctrl+V');
    }
  });
});
