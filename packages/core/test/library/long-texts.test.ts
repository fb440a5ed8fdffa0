// A text over the offload size is stored in a blob with an empty content: every road that gives it back
// (the lists' whole text, the paste and copy commands, the paste stack) reads the blob, and a blob that
// is not on this device is said so instead of handing over an empty text.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { BLOB_OFFLOAD_BYTES } from '../../src/blobs/blob-helpers.ts';
import { ingestCapture, MAX_CLIP_BYTES } from '../../src/ingest/capture-write.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import { CLIP_NOT_HERE_YET } from '../../src/library/retype.ts';
import { copyClip, configurePasteServices, pasteClip, pasteStack } from '../../src/platform/paste.ts';
import { windowRepository } from '../../src/library/window-repository.ts';
import { nativeLibrary } from '../../src/native-library/window.ts';
import { openEditWindow } from './edit-fixtures.ts';

/** `bytes` bytes of UTF-8: a first line, then lines of two- and four-byte characters, then filler. */
function longText(first: string, bytes: number): string {
  const size = (text: string) => new TextEncoder().encode(text).length;
  const head = `${first}\n`;
  const line = `${'über café 😀 '.repeat(64)}\n`;
  const lines = Math.floor((bytes - size(head)) / size(line));
  const text = head + line.repeat(lines);
  return text + 'x'.repeat(bytes - size(text));
}

// The bridge keeps the first command function it finds: one stand-in shell for the whole file.
const sent: { command: string; args: Record<string, unknown> }[] = [];
beforeAll(() => {
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
    invoke: async (command: string, args: Record<string, unknown>) => (sent.push({ command, args }), command === 'start_paste_stack' ? true : null),
  };
});
afterAll(() => {
  delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
});

describe('a text stored in a blob', () => {
  it.each([
    ['just over the offload size', BLOB_OFFLOAD_BYTES + 1],
    ['2 MiB', 2 * 1024 * 1024],
    ['8 MiB, the largest clip', MAX_CLIP_BYTES],
  ])('of %s comes back whole from the lists, copy, paste and the paste stack', async (name, bytes) => {
    const w = await openEditWindow();
    const engine = await w.repo.getEngine();
    const text = longText(`a long text of ${name}`, bytes);
    const clip = await ingestCapture(w.library.memory, { content: text }, {
      group: engine.group,
      clock: new LamportClock('device-long'),
      settings: SETTINGS_DEFAULTS,
      blobStore: w.library.blobStore,
    });
    expect(clip?.blob?.bytes).toBe(bytes);
    expect(w.text(await w.stored(clip!.id))).toBe('');
    await w.repo.lists.refresh();

    expect(await w.repo.lists.plaintextOf(clip!.id)).toBe(text);
    expect(await w.repo.lists.blobTextOf(clip!.id)).toBe(text);

    sent.length = 0;
    configurePasteServices({ library: pasteLibrary(w.repo) });
    const item = { id: clip!.id, kind: 'text', preview: clip!.preview, title: clip!.title } as never;
    await copyClip(item);
    await pasteClip(item, { plainText: true });
    expect(await pasteStack([item])).toBe('started');
    expect(sent.find((call) => call.command === 'copy_text')?.args.text).toBe(text);
    expect(sent.find((call) => call.command === 'paste_text')?.args.text).toBe(text);
    expect(sent.find((call) => call.command === 'start_paste_stack')?.args.texts).toEqual([text]);
  });

  it('is read and opened once when the item handed to copy or paste already holds its whole text', async () => {
    // The strip hydrates an item (one read of the blob for its detail) before it pastes or copies it: the
    // paste then takes that text instead of reading the blob again. A held text of another size (a stale
    // one) is not taken: the blob is read, and its text is what goes out.
    const w = await openEditWindow();
    const engine = await w.repo.getEngine();
    const text = longText('a held long text', 2 * 1024 * 1024);
    const clip = await ingestCapture(w.library.memory, { content: text }, {
      group: engine.group,
      clock: new LamportClock('device-held'),
      settings: SETTINGS_DEFAULTS,
      blobStore: w.library.blobStore,
    });
    await w.repo.lists.refresh();
    configurePasteServices({ library: pasteLibrary(w.repo) });
    const reads = vi.spyOn(w.library.blobStore, 'get');
    const base = { id: clip!.id, kind: 'text', preview: clip!.preview, title: clip!.title };
    const cases = [
      { name: 'held whole', body: text, reads: 0 },
      { name: 'held stale', body: `${text.slice(0, -1)}yz`, reads: 2 },
      { name: 'not held', body: undefined, reads: 2 },
    ];
    for (const c of cases) {
      reads.mockClear();
      sent.length = 0;
      const item = (c.body === undefined ? base : { ...base, body: c.body }) as never;
      await copyClip(item);
      await pasteClip(item, { plainText: true });
      expect({ name: c.name, reads: reads.mock.calls.length }).toEqual({ name: c.name, reads: c.reads });
      expect(sent.find((call) => call.command === 'copy_text')?.args.text === text).toBe(true);
      expect(sent.find((call) => call.command === 'paste_text')?.args.text === text).toBe(true);
    }
  });

  it("is read for the native detail through the window's repository", async () => {
    const repo = windowRepository({ label: 'main', localStorage: null });
    const read = vi.spyOn(repo.lists, 'blobTextOf').mockResolvedValue('the whole text');
    const reader = (nativeLibrary() as unknown as { blobText?: (id: string) => Promise<string | undefined> }).blobText;
    expect(await reader?.('c1')).toBe('the whole text');
    expect(read).toHaveBeenCalledWith('c1');
  });

  it('that is not on this device is refused with its reason, never answered as an empty text', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: '', preview: 'a long text', blob: { id: 'f'.repeat(64), keyId: w.engine.group.id, iv: 'AAAAAAAAAAAAAAAA', bytes: 2_000_000 } });
    await expect(w.repo.lists.plaintextOf(id!)).rejects.toThrow(CLIP_NOT_HERE_YET);
  });
});

function pasteLibrary(repo: Awaited<ReturnType<typeof openEditWindow>>['repo']) {
  return {
    plaintextOf: (id: string, held?: string) => repo.lists.plaintextOf(id, held),
    htmlFlavorOf: (id: string) => repo.lists.htmlFlavorOf(id),
    clipboardImageDataUrl: async () => undefined,
    recordPaste: async () => undefined,
    getStackSession: async () => undefined,
    saveStackSession: async () => undefined,
    recordStackRun: async () => undefined,
    getSettingsSnapshot: () => ({}),
  };
}
