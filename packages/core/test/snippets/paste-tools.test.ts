import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PasteLibrary } from '../../src/platform/paste.ts';
import type { FillSnippetDialog } from '../../src/snippets/paste-tools.ts';

type Paste = typeof import('../../src/platform/paste.ts');
type Tools = typeof import('../../src/snippets/paste-tools.ts');

const library: PasteLibrary = {
  plaintextOf: async () => undefined,
  htmlFlavorOf: async () => undefined,
  clipboardImageDataUrl: async () => undefined,
  recordPaste: async () => undefined,
  getStackSession: async () => undefined,
  saveStackSession: async () => undefined,
  recordStackRun: async () => undefined,
  getSettingsSnapshot: () => ({ smartPasteEnabled: true }),
};

async function setUp(fill: FillSnippetDialog, replies: Record<string, unknown>) {
  vi.resetModules();
  const invoke = vi.fn(async (command: string, _args?: unknown) => replies[command] ?? null);
  vi.stubGlobal('__VONDO_SHELL__', { label: 'strip', invoke });
  const paste: Paste = await import('../../src/platform/paste.ts');
  const tools: Tools = await import('../../src/snippets/paste-tools.ts');
  paste.configurePasteServices({ library, snippets: tools.snippetPasteTools(fill) });
  const pasted = () => invoke.mock.calls.find(([command]) => command === 'paste_text')?.[1];
  return { paste, invoke, pasted };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('pasting a snippet', () => {
  it('asks for the fields with the clipboard and variables, then pastes the expansion with its caret', async () => {
    const fill = vi.fn<FillSnippetDialog>(async () => ({ Name: 'Ann' }));
    const { paste, pasted } = await setUp(fill, { read_clipboard: 'copied\u0000text', paste_target_app: 'kitty' });
    const text = 'Hi {{input:Name}} from {{variable:team}}: {{clipboard}}{{cursor}}!';
    const snippet = { variables: { team: 'Core' } };
    await expect(paste.pasteClip({ id: 's', kind: 'template', body: text, preview: '', snippet })).resolves.toBe(true);
    expect(fill).toHaveBeenCalledWith(text, { clipboard: 'copied\u0000text', variables: { team: 'Core' } });
    expect(pasted()).toEqual({ text: 'Hi Ann from Core: copiedtext!', html: null, plainText: false, cursorOffset: 1 });
  });

  it('refuses an app outside the snippet\'s list with the availability text', async () => {
    const { paste, pasted } = await setUp(async () => ({}), { paste_target_app: 'com.apple.Notes' });
    const clip = { id: 's', kind: 'template', body: 'x', preview: '', snippet: { allowedApps: ['com.microsoft.*'] } };
    await expect(paste.pasteClip(clip)).rejects.toThrow('Only available in com.microsoft.*.');
    expect(pasted()).toBeUndefined();
  });

  it('strips markup when a plain clip goes into a terminal', async () => {
    const { paste, pasted } = await setUp(async () => ({}), { paste_target_app: '/usr/bin/gnome-terminal-server' });
    await paste.pasteClip({ id: 't', kind: 'text', body: '<b>bold</b> text', preview: '' });
    expect(pasted()).toMatchObject({ text: 'bold text', cursorOffset: null });
  });
});
