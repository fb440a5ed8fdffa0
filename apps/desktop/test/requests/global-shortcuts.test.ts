import { describe, expect, it, vi } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { pasteLatestPlain, registerGlobalShortcuts } from '../../src/requests/global-shortcuts.ts';
import type { HotkeySetting } from '../../src/requests/global-shortcuts.ts';

const SETTINGS: Record<HotkeySetting, string> = { hotkey: 'Ctrl+Alt+V', pastePlainHotkey: 'Ctrl+Shift+V', createClipHotkey: 'Ctrl+Alt+N', startStackHotkey: 'Ctrl+Alt+S' };

describe('registering the global shortcuts', () => {
  it('writes nothing once a newer run has overtaken it, and goes on past a failing registration', async () => {
    let current = true;
    const writeBack = vi.fn(async () => undefined);
    await registerGlobalShortcuts(
      SETTINGS,
      async (setting) => {
        if (setting === 'hotkey') throw new Error('portal gone');
        if (setting === 'createClipHotkey') current = false;
        return 'Ctrl+Alt+X';
      },
      writeBack,
      () => current,
    );
    expect(writeBack.mock.calls).toEqual([['pastePlainHotkey', 'Ctrl+Alt+X']]);
  });
});

describe('the paste-plain shortcut', () => {
  const clip = (changes: Partial<ClipItem> = {}) => ({ id: 'c1', title: 'Note', preview: 'note', ...changes }) as ClipItem;

  it.each([
    ['no clip', undefined, null, null],
    ['a concealed clip', clip({ concealed: true }), null, { title: 'Latest clip is concealed', icon: 'blocked' }],
    ['a paste that fails', clip(), new Error('No focused window'), { kind: 'error', title: 'Couldn’t paste that clip', detail: 'No focused window' }],
    ['a paste that fails without a text', clip(), new Error(''), { kind: 'error', detail: 'Paste failed' }],
    ['a paste that only reached the clipboard', clip(), new Error('Copied to the clipboard, but no window took the keys. Press Ctrl+V in the target app.'), { title: 'Copied. Press Ctrl+V to paste' }],
    ['a file list', clip({ kind: 'file' }), null, { kind: 'info', title: 'Nothing to paste as plain text', detail: 'The latest clip has no text. The clipboard is unchanged.' }],
    ['a picture', clip({ kind: 'image' }), null, { kind: 'info', title: 'Nothing to paste as plain text' }],
    ['a clip whose text is empty', clip(), new Error('This clip has no text to paste.'), { kind: 'info', title: 'Nothing to paste as plain text' }],
  ])('%s', async (_name, latest, failure, alert) => {
    const paste = vi.fn(async () => {
      if (failure !== null) throw failure;
      return true;
    });
    const hud = vi.fn(async () => undefined);
    await pasteLatestPlain(latest, paste, hud);
    const refusedFirst = latest === undefined || latest.concealed === true || latest.kind === 'file' || latest.kind === 'image';
    expect(paste).toHaveBeenCalledTimes(refusedFirst ? 0 : 1);
    if (alert === null) expect(hud).not.toHaveBeenCalled();
    else expect(hud).toHaveBeenCalledWith(expect.objectContaining(alert));
  });
});
