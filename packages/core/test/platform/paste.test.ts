import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BridgeClip, PasteLibrary, SnippetTools, StackSession } from '../../src/platform/paste.ts';

type Paste = typeof import('../../src/platform/paste.ts');

function fakeLibrary(overrides: Partial<PasteLibrary> = {}): PasteLibrary & { saved: StackSession[]; pasted: string[] } {
  const saved: StackSession[] = [];
  const pasted: string[] = [];
  return {
    saved,
    pasted,
    plaintextOf: async () => undefined,
    htmlFlavorOf: async () => '<b>rich</b>',
    clipboardImageDataUrl: async () => undefined,
    recordPaste: async (id) => void pasted.push(id),
    getStackSession: async () => undefined,
    saveStackSession: async (session) => void saved.push(session),
    recordStackRun: async () => undefined,
    getSettingsSnapshot: () => ({ smartPasteEnabled: true }),
    ...overrides,
  };
}

const snippets = (overrides: Partial<SnippetTools> = {}): SnippetTools => ({
  hasPlaceholders: (text) => text.includes('{'),
  usesClipboard: (text) => text.includes('{clipboard}'),
  askForFields: async () => ({ name: 'Ada' }),
  expand: (text, values) => ({ text: text.replace('{name}', values.name ?? ''), cursorOffset: 2 }),
  smartPasteTransform: () => undefined,
  applyTransform: async (name, text) => `${name}(${text})`,
  isAllowedIn: (apps, target) => target !== null && apps.includes(target),
  unavailableSentence: () => 'This snippet is not available in this app.',
  ...overrides,
});

async function setUp(library: PasteLibrary, tools: SnippetTools, replies: Record<string, unknown> = {}) {
  vi.resetModules();
  const invoke = vi.fn(async (command: string, _args?: unknown) => replies[command] ?? null);
  vi.stubGlobal('__VONDO_SHELL__', { label: 'main', invoke });
  const paste: Paste = await import('../../src/platform/paste.ts');
  paste.configurePasteServices({ library, snippets: tools });
  const commands = () => invoke.mock.calls.map(([command, args]) => [command, args]);
  return { paste, invoke, commands };
}

const clip = (fields: Partial<BridgeClip> = {}): BridgeClip => ({ id: 'c1', kind: 'text', body: 'hello', preview: 'hel', ...fields });

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('paste', () => {
  it.each([
    ['plain text mode drops the HTML flavour', { plainText: true }, {}, { text: 'hello', html: null, plainText: true }],
    ['an unchanged text keeps the HTML flavour', {}, {}, { text: 'hello', html: '<b>rich</b>', plainText: false }],
    [
      'a smart-paste transform drops the HTML flavour',
      {},
      { smartPasteTransform: () => 'trim' },
      { text: 'trim(hello)', html: null, plainText: false },
    ],
  ])('%s', async (_name, options, tools, expected) => {
    const library = fakeLibrary();
    const { paste, commands } = await setUp(library, snippets(tools), { paste_target_app: 'org.gnome.Terminal' });
    await expect(paste.pasteClip(clip(), options)).resolves.toBe(true);
    expect(commands().find(([command]) => command === 'paste_text')).toEqual([
      'paste_text',
      { ...expected, cursorOffset: null },
    ]);
    expect(library.pasted).toEqual(['c1']);
  });

  it('a dismissed snippet dialog answers false and pastes nothing', async () => {
    const library = fakeLibrary();
    const { paste, commands } = await setUp(library, snippets({ askForFields: async () => undefined }));
    await expect(paste.pasteClip(clip({ kind: 'template', body: 'Hi {name}' }))).resolves.toBe(false);
    expect(commands().map(([command]) => command)).not.toContain('paste_text');
    expect(library.pasted).toEqual([]);
  });

  it('an expanded snippet sends its caret offset, reads the clipboard only when asked, and skips smart paste', async () => {
    const smart = vi.fn(() => 'upper');
    const { paste, commands } = await setUp(fakeLibrary(), snippets({ smartPasteTransform: smart }), { read_clipboard: 'clip' });
    await paste.pasteClip(clip({ kind: 'template', body: 'Hi {name}' }));
    expect(commands().map(([command]) => command)).toEqual(['paste_text']);
    expect(commands()[0]![1]).toEqual({ text: 'Hi Ada', html: null, plainText: false, cursorOffset: 2 });
    expect(smart).not.toHaveBeenCalled();
    await paste.pasteClip(clip({ kind: 'template', body: '{clipboard} {name}' }));
    expect(commands().map(([command]) => command)).toContain('read_clipboard');
  });

  it.each([
    ['authentication refused', clip({ concealed: true }), { authenticate_sensitive: false }, 'Authentication cancelled'],
    ['a secret whose text is not here', clip({ concealed: true, body: null }), { authenticate_sensitive: true },
      'This secret’s text isn’t on this device yet. It may still be syncing.'],
    ['an image whose bytes are not here', clip({ kind: 'image' }), {}, 'This image isn’t on this device yet. It may still be syncing.'],
    ['a snippet not allowed in the target', clip({ allowedApps: ['org.gnome.TextEditor'] }), { paste_target_app: 'org.gnome.Terminal' },
      'This snippet is not available in this app.'],
  ])('%s fails before pasting', async (_name, item, replies, message) => {
    const { paste, commands } = await setUp(fakeLibrary(), snippets(), replies);
    await expect(paste.pasteClip(item)).rejects.toThrow(message);
    expect(commands().map(([command]) => command)).not.toContain('paste_text');
  });

  // The file list's text is empty in the library; writing it would leave the clipboard empty.
  it.each([
    ['a file list', clip({ kind: 'file', body: '/home/me/a.pdf' }), {}],
    ['a file list as plain text', clip({ kind: 'file', body: '/home/me/a.pdf' }), { plainText: true }],
    ['a picture as plain text', clip({ kind: 'image', body: null }), { plainText: true }],
  ])('%s has no text to paste and leaves the clipboard alone; copying it neither', async (_name, item, options) => {
    const library = fakeLibrary({ plaintextOf: async () => '', clipboardImageDataUrl: async () => 'data:image/png;base64,AAAA' });
    const { paste, commands } = await setUp(library, snippets());
    await expect(paste.pasteClip(item, options)).rejects.toThrow(paste.NO_TEXT_TO_PASTE);
    if (item.kind === 'file') await expect(paste.copyClip(item)).rejects.toThrow(paste.NO_TEXT_TO_COPY);
    expect(commands().map(([command]) => String(command)).filter((command) => /paste|copy/u.test(command))).toEqual([]);
    expect(library.pasted).toEqual([]);
  });
});

describe('pasteStack', () => {
  const clips = [clip({ id: 'a', body: 'one' }), clip({ id: 'b', body: 'two' })];
  const session = (ids: string[]): StackSession => ({ ids, currentIndex: 1, paused: true, transforms: { b: 'upper' }, runId: 'old' });

  it.each([
    ['the same clips in the same order resume', ['a', 'b'], 1],
    ['another order starts again', ['b', 'a'], 0],
  ])('%s', async (_name, storedIds, startIndex) => {
    const library = fakeLibrary({ getStackSession: async () => session(storedIds) });
    const { paste, commands } = await setUp(library, snippets(), { start_paste_stack: true });
    await expect(paste.pasteStack(clips)).resolves.toBe('started');
    expect(commands()).toEqual([['start_paste_stack', { texts: ['one', 'upper(two)'], startIndex }]]);
    expect(library.saved).toEqual([
      { ids: ['a', 'b'], currentIndex: startIndex, paused: false, transforms: { b: 'upper' }, runId: expect.any(String) },
    ]);
    expect(library.saved[0]!.runId).not.toBe('old');
    expect(library.pasted).toEqual(['a', 'b']);
  });

  it.each([
    ['pictures', [clip({ kind: 'image' })], {}, {}],
    ['cancelled', [clip({ concealed: true })], { authenticate_sensitive: false }, {}],
    ['missing', [clip({ concealed: true, body: null })], { authenticate_sensitive: true }, {}],
    ['cancelled', [clip({ kind: 'template', body: '{name}' })], {}, { askForFields: async () => undefined }],
    ['unavailable', [clip()], { start_paste_stack: false }, {}],
  ] as const)('answers %s', async (outcome, items, replies, tools) => {
    const { paste } = await setUp(fakeLibrary(), snippets(tools), replies);
    await expect(paste.pasteStack(items)).resolves.toBe(outcome);
  });
});
