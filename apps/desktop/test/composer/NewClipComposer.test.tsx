// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NewClipComposer } from '../../src/composer/NewClipComposer.tsx';
import type { ComposedClip, ComposerKind } from '../../src/composer/composer-model.ts';
import { saveComposedClip } from '../../src/composer/save-composed.ts';
import { sniffPictureType } from '../../src/composer/picture-read.ts';

// The page's decoder: every picture is 3×2, and a test may hold the decode back to overtake it.
let decodeGate: Promise<void> = Promise.resolve();
class DecodingImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  set src(value: string) {
    void decodeGate.then(() => {
      if (!value.startsWith('data:image/')) return this.onerror?.();
      this.naturalWidth = 3;
      this.naturalHeight = 2;
      this.onload?.();
    });
  }
}

beforeEach(() => {
  decodeGate = Promise.resolve();
  vi.stubGlobal('Image', DecodingImage);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function open(initialKind?: ComposerKind, onSave = vi.fn(async (_clip: ComposedClip) => undefined)) {
  const onClose = vi.fn();
  render(<NewClipComposer onClose={onClose} onSave={onSave} {...(initialKind === undefined ? {} : { initialKind })} />);
  return { onClose, onSave, dialog: screen.getByRole('dialog', { name: 'New clip' }) };
}

const content = () => screen.getByRole('textbox', { name: 'Content' }) as HTMLTextAreaElement;
const tab = (name: string) => screen.getByRole('tab', { name });
const footer = () => document.querySelector('.composer-status > span')!.textContent;
const pick = async (file: File) => {
  const chooser = document.querySelector<HTMLInputElement>('input[type="file"]')!;
  await act(async () => {
    fireEvent.change(chooser, { target: { files: [file] } });
  });
};
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe('new clip composer', () => {
  it('seeds and removes the cursor token across the snippet tab, and closes without asking while untouched', () => {
    const { onClose, dialog } = open();
    expect(document.activeElement).toBe(content());
    fireEvent.click(tab('Snippet'));
    expect(content().value).toBe('{{cursor}}');
    expect(screen.getByText('Fills in on paste: cursor.')).toBeTruthy();
    fireEvent.click(tab('Text'));
    expect(content().value).toBe('');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('asks before discarding once something is typed, and Cancel keeps it', () => {
    const { onClose, dialog } = open('snippet');
    fireEvent.change(content(), { target: { value: '{{cursor}}x' } });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    const confirm = screen.getByRole('dialog', { name: 'Discard this clip?' });
    expect(confirm.textContent).toContain('What you have written here has not been saved.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(content().value).toBe('{{cursor}}x');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a web address', 'https://example.com/docs', 'Link'],
    ['an email address', 'ada@example.com', 'Email'],
    ['plain words', 'remember the milk', 'Text'],
    ['code', 'const a = 1;\nfunction f() { return a; }', 'Text'],
  ])('labels the Text tab with the kind of %s', (_name, text, label) => {
    open();
    fireEvent.change(content(), { target: { value: text } });
    const first = screen.getAllByRole('tab')[0]!;
    expect(first.textContent).toBe(label);
    expect(first.title).toBe(label === 'Text' ? '' : `Will save as ${label}`);
  });

  it('refuses to save blank content, a placeholder error and keeps everything when the save fails', async () => {
    const onSave = vi.fn(async (_clip: ComposedClip) => {
      throw new Error('Storage is locked');
    });
    const { dialog } = open('snippet', onSave);
    fireEvent.change(content(), { target: { value: '  ' } });
    fireEvent.keyDown(dialog, { key: 'Enter', ctrlKey: true });
    expect(footer()).toBe('Add content before saving.');
    expect(document.activeElement).toBe(content());

    fireEvent.change(content(), { target: { value: 'Hi {{input:}}' } });
    expect(screen.getByText(/^! A fill-in field needs a label/)).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Enter', metaKey: true });
    expect(footer()).toBe('Fix the placeholder error before saving.');
    expect(onSave).not.toHaveBeenCalled();

    fireEvent.change(content(), { target: { value: 'Hi {{input:Name}}' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Title' }), { target: { value: '  Greeting ' } });
    await act(async () => fireEvent.keyDown(dialog, { key: 'Enter', ctrlKey: true }));
    expect(onSave).toHaveBeenCalledWith({ kind: 'snippet', title: 'Greeting', body: 'Hi {{input:Name}}', snippet: {} });
    expect(footer()).toBe('Storage is locked');
    expect(content().value).toBe('Hi {{input:Name}}');
    expect(screen.getByRole('button', { name: 'Save snippet' })).toHaveProperty('disabled', false);
  });

  it('hands over code with its chosen language and a placeholder chip replaces the selection', async () => {
    const { onSave } = open('code');
    fireEvent.change(content(), { target: { value: 'a\nb' } });
    expect(footer()).toBe('3 chars · 2 lines');
    fireEvent.change(content(), { target: { value: 'echo hi' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Code language' }), { target: { value: 'bash' } });
    expect(footer()).toBe('7 chars');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save clip' })));
    expect(onSave).toHaveBeenCalledWith({ kind: 'code', title: '', body: 'echo hi', language: 'bash' });

    fireEvent.click(tab('Snippet'));
    content().setSelectionRange(5, 7);
    fireEvent.click(screen.getByTitle('Insert {{date}}'));
    expect(content().value).toBe('echo {{date}}');
  });

  it.each([
    ['exactly at the limit', 8_388_608, 'image/png', null],
    ['one byte over', 8_388_609, 'image/png', 'That image is 8.0 MB. The limit is 8 MB.'],
    ['not a picture', 10, 'text/plain', 'Choose an image file.'],
  ])('takes or refuses a picture %s', async (_name, size, type, refusal) => {
    const { onSave } = open('photo');
    await pick(new File([new Uint8Array(size)], 'shot.png', { type }));
    await settle();
    if (refusal !== null) {
      expect(footer()).toBe(refusal);
      expect(screen.queryByRole('button', { name: 'Remove image' })).toBeNull();
      return;
    }
    expect(footer()).toBe('3×2 · 8.0 MB');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save image' })));
    const saved = onSave.mock.calls[0]![0] as Extract<ComposedClip, { kind: 'photo' }>;
    expect([saved.image.mime, saved.image.dimensions, saved.image.bytes.length]).toEqual(['image/png', '3×2', size]);
  });

  it('forgets a picture whose read is overtaken by a tab switch, and asks before discarding a kept one', async () => {
    let release = () => undefined as void;
    decodeGate = new Promise<void>((resolve) => {
      release = resolve;
    });
    const { dialog, onClose } = open('photo');
    await pick(new File([new Uint8Array(64)], 'late.png', { type: 'image/png' }));
    fireEvent.click(tab('Text'));
    fireEvent.click(tab('Photo'));
    await act(async () => release());
    await settle();
    expect(screen.queryByRole('button', { name: 'Remove image' })).toBeNull();
    expect(footer()).toBe('PNG, JPG, GIF, WebP');

    await pick(new File([new Uint8Array(64)], 'kept.png', { type: 'image/png' }));
    await settle();
    expect(screen.getByText('kept.png')).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Discard this clip?' })).toBeTruthy();
  });

  it('keeps Tab inside the dialog', () => {
    const { dialog } = open();
    const save = screen.getByRole('button', { name: 'Save clip' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    screen.getByTitle('Paste from clipboard').focus();
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(tab('Text'));
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement?.getAttribute('title')).toBe('Paste from clipboard');
  });
});

describe('saving a composed clip', () => {
  const image = { dataUrl: 'data:image/png;base64,AA==', bytes: new Uint8Array([0]), mime: 'image/png', dimensions: '1×1' };
  it.each<[string, ComposedClip, unknown]>([
    ['text', { kind: 'text', title: '', body: 'hello' }, { content: 'hello', title: '', type: 'text' }],
    ['code without a language', { kind: 'code', title: 'T', body: 'x' }, { content: 'x', title: 'T', type: 'code' }],
    ['code with a language', { kind: 'code', title: '', body: 'x', language: 'go' }, { content: 'x', title: '', type: 'code', meta: { language: 'go', languageOverridden: true } }],
    ['a snippet', { kind: 'snippet', title: '', body: '{{date}}', snippet: { folder: 'Mail' } }, { content: '{{date}}', title: '', type: 'text', meta: { snippet: { folder: 'Mail' } } }],
    ['a snippet without settings', { kind: 'snippet', title: '', body: '{{date}}' }, { content: '{{date}}', title: '', type: 'text', meta: { snippet: {} } }],
    ['a picture', { kind: 'photo', title: '', body: '', image }, image],
  ])('saves %s', async (_name, clip, expected) => {
    const edits = { createManualClip: vi.fn(async () => 'new-id'), addImageClip: vi.fn(async () => undefined) };
    const id = await saveComposedClip(edits, clip);
    const called = clip.kind === 'photo' ? edits.addImageClip : edits.createManualClip;
    expect(called).toHaveBeenCalledWith(expected);
    expect(id).toBe(clip.kind === 'photo' ? undefined : 'new-id');
  });
});

describe('a picture from the back end', () => {
  it.each([
    ['PNG', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a], 'image/png'],
    ['JPEG', [0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
    ['GIF', [0x47, 0x49, 0x46, 0x38, 0x39, 0x61], 'image/gif'],
    ['WebP', [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50], 'image/webp'],
    ['a RIFF that is not WebP', [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x41, 0x56, 0x45], ''],
    ['text', [0x68, 0x69], ''],
  ])('is typed by its leading bytes: %s', (_name, bytes, mime) => {
    expect(sniffPictureType(new Uint8Array(bytes))).toBe(mime);
  });
});
