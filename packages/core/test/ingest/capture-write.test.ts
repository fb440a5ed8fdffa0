import { describe, expect, it } from 'vitest';
import { blobIdOf } from '../../src/blobs/blob-helpers.ts';
import {
  BLOB_REFERENCE_PAGE,
  capturePreview,
  captureTitle,
  decideCapture,
  findBlobReference,
  ingestCapture,
  MAX_CLIP_BYTES,
  prepareCapture,
} from '../../src/ingest/capture-write.ts';
import type { CaptureInput } from '../../src/ingest/capture-write.ts';
import { classifyContent } from '../../src/capture/classify.ts';
import { utf8Encode } from '../../src/keys/bytes.ts';
import { openText } from '../../src/keys/envelope.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';
import { captureWorld } from './fixtures.ts';

const text = (content: string, extra: Partial<CaptureInput> = {}): CaptureInput => ({ content, mime: 'text/plain', sourceApp: 'editor', ...extra });
const picture = (bytes: Uint8Array, extra: Partial<CaptureInput> = {}): CaptureInput => ({
  content: '',
  isImage: true,
  blobContent: bytes,
  bytes: bytes.length,
  mime: 'image/png',
  dimensions: '300 x 600',
  pixelHash: 'pixels-1',
  ...extra,
});

describe('the capture decision', () => {
  it.each([
    ['exactly 8 MiB of text', text('a'.repeat(MAX_CLIP_BYTES)), 'captured'],
    ['one byte more', text('a'.repeat(MAX_CLIP_BYTES + 1)), 'too-large'],
    ['a declared size over the limit', text('small', { bytes: MAX_CLIP_BYTES + 1 }), 'too-large'],
    ['a picture while pictures are off', picture(new Uint8Array([1]), {}), 'rule', { captureImages: false }],
    ['an explicit picture while pictures are off', picture(new Uint8Array([1]), { explicit: true }), 'captured', { captureImages: false }],
    ['a file list with the default settings', text('/home/a.txt', { isFile: true }), 'rule'],
    ['a concealed copy', text('x', { concealed: true }), 'concealed'],
  ] as [string, CaptureInput, string, Partial<SettingsDocument>?][])('%s', (_name, input, expected, settings = {}) => {
    const world = captureWorld(settings);
    const verdict = decideCapture(input, world.context());
    expect(verdict.status === 'captured' ? 'captured' : verdict.decision.reason).toBe(expected);
    if (verdict.status === 'ignored' && expected === 'rule') expect(verdict.decision).not.toHaveProperty('ruleId');
  });

  it('builds a concealed clip without preview, rich text or cleartext title', () => {
    const world = captureWorld();
    const verdict = decideCapture(text('password: hunter2-Xy9!', { html: '<b>password</b>', sourceApp: 'vault' }), {
      ...world.context(),
      settings: { ...world.context().settings, ignoreRules: [{ id: 'r', label: 'v', match: 'vault', kind: 'app', enabled: true, action: 'sensitive' }] },
    });
    if (verdict.status !== 'captured') throw new Error('ignored');
    expect(verdict.clip).toMatchObject({ sensitive: true, preview: '', title: 'Concealed' });
    expect(verdict.clip.html).toBeUndefined();
  });

  it('applies expire and local-only app rules', () => {
    const world = captureWorld();
    const rules = [
      { id: 'e', label: 'e', match: 'chat', kind: 'app', enabled: true, action: 'expire', expireMinutes: 0 },
      { id: 'l', label: 'l', match: 'notes', kind: 'app', enabled: true, action: 'local-only' },
    ];
    const context = { ...world.context(), settings: { ...world.context().settings, ignoreRules: rules } };
    const expiring = decideCapture(text('hello', { sourceApp: 'chat' }), context);
    const local = decideCapture(text('hello', { sourceApp: 'notes' }), context);
    if (expiring.status !== 'captured' || local.status !== 'captured') throw new Error('ignored');
    expect(expiring.clip.ephemeral).toBe(true);
    expect(expiring.clip.expiresAt).toBe('2026-03-01T10:01:00.000Z');
    expect(local.clip.meta.localOnly).toBe(true);
  });

  it('keeps rich text only when it adds something', () => {
    const world = captureWorld();
    const same = decideCapture(text('hi', { html: 'hi' }), world.context());
    const richer = decideCapture(text('hi', { html: '<i>hi</i>' }), world.context());
    if (same.status !== 'captured' || richer.status !== 'captured') throw new Error('ignored');
    expect(same.clip.html).toBeUndefined();
    expect(openText(world.group, richer.clip.html!)).toBe('<i>hi</i>');
  });

  it('hashes a picture by its pixel hash, else by its bytes', () => {
    const world = captureWorld();
    const bytes = new Uint8Array([9, 9, 9]);
    const byPixels = decideCapture(picture(bytes), world.context());
    const byBytes = decideCapture(picture(bytes, { pixelHash: null }), world.context());
    if (byPixels.status !== 'captured' || byBytes.status !== 'captured') throw new Error('ignored');
    expect(byPixels.clip.hash).toBe(clipHash('image', 'pixels-1'));
    expect(byBytes.clip.hash).toBe(clipHash('image', blobIdOf(bytes)));
    expect(byPixels.clip.title).toBe('Image 300×600');
  });

  it('decides a prepared capture as it decides alone', async () => {
    const long = `  Ünïcode line\n${'the notes were sent to everyone\n'.repeat(8_000)}  `;
    const noise = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 7919) & 255);
    for (const input of [
      text('a short line'),
      text(long, { contentBytes: utf8Encode(long) }),
      text('https://Example.com/Page', { contentBytes: utf8Encode('https://Example.com/Page') }),
      picture(noise),
      picture(noise, { pixelHash: null }),
      text('a'.repeat(MAX_CLIP_BYTES + 1)),
    ]) {
      const alone = decideCapture(input, captureWorld().context());
      const { input: hashed, prepared } = await prepareCapture(input);
      const decided = decideCapture(hashed, captureWorld().context(), prepared);
      if (alone.status !== 'captured' || decided.status !== 'captured') {
        expect(decided.status).toBe(alone.status);
        continue;
      }
      expect([decided.clip.hash, decided.clip.type, decided.clip.title]).toEqual([alone.clip.hash, alone.clip.type, alone.clip.title]);
      if (input.blobContent !== undefined) expect(hashed.blobId).toBe(blobIdOf(input.blobContent));
    }
  });

  it('writes previews and titles', () => {
    expect(capturePreview('text', '   \nsecond line')).toBe('second line');
    expect(capturePreview('text', 'x'.repeat(200))).toBe(`${'x'.repeat(139)}…`);
    expect(captureTitle('color', '#ff00aa', classifyContent({ content: '#ff00aa' }))).toBe('#FF00AA');
  });

  it.each([
    ['one path', '/home/me/Documents/a very long folder name/report-2026.pdf', 'report-2026.pdf'],
    ['three paths', '/home/me/a.txt\n/home/me/b.txt\n/home/me/c.txt', 'a.txt + 2 more'],
    ['file addresses, escaped', 'file:///home/me/Gr%C3%BC%C3%9Fe%20und%20so.odt\nfile:///tmp/x/', 'Grüße und so.odt + 1 more'],
    ['a folder', '/home/me/Pictures/', 'Pictures'],
  ])('titles a file list by its first name: %s', (_name, content, title) => {
    expect(captureTitle('file', content, classifyContent({ content }))).toBe(title);
  });

  it('keeps the user name and password of a link out of its title and preview', () => {
    const world = captureWorld();
    for (const [content, preview] of [
      ['https://me:abc@www.example.com/', 'https://www.example.com/'],
      [' http://me@example.com/a@b ', 'http://example.com/a@b'],
      ['https://me:p@ss@example.com:8080/x', 'https://example.com:8080/x'],
    ] as const) {
      const decided = decideCapture(text(content), world.context());
      if (decided.status !== 'captured') throw new Error('ignored');
      expect([decided.clip.type, decided.clip.title, decided.clip.preview]).toEqual(['link', 'example.com', preview]);
    }
  });
});

describe('ingesting under the duplicate policy', () => {
  it('bumps an existing clip in "bump" mode: same id, copy count, outbox, no blob', async () => {
    const world = captureWorld();
    const first = (await ingestCapture(world.storage, text('hello'), world.context()))!;
    world.time.ms += 5_000;
    const second = (await ingestCapture(world.storage, text('hello', { sourceApp: 'other' }), world.context()))!;
    expect(second.id).toBe(first.id);
    expect(second.createdAt).toBe(first.createdAt);
    expect(second.meta).toMatchObject({ copyCount: 2, lastCopiedAt: '2026-03-01T10:00:05.000Z', sourceApp: 'editor' });
    expect(second.updatedAt).toBe('2026-03-01T10:00:05.000Z');
    expect(world.storage.pendingChanges()).toHaveLength(2);
    expect(await world.blobStore.list()).toEqual([]);
  });

  it('drops a repeat inside the window and stores a second clip after it', async () => {
    const world = captureWorld({ duplicateBehavior: 'ignore-window' });
    await ingestCapture(world.storage, text('hello'), world.context());
    world.time.ms += 30_000;
    expect(await ingestCapture(world.storage, text('hello'), world.context())).toBeNull();
    world.time.ms += 1_000;
    expect(await ingestCapture(world.storage, text('hello'), world.context())).not.toBeNull();
    expect(await world.storage.listClips()).toHaveLength(2);
  });

  it.each([
    ['preserve mode', { duplicateBehavior: 'preserve' as const }, 'hello', 'hello', 2],
    ['links differing in case', {}, 'https://Example.com/A', 'https://example.com/a', 1],
    ['texts differing in case', {}, 'Hello', 'hello', 2],
  ])('%s', async (_name, settings, a, b, count) => {
    const world = captureWorld(settings);
    await ingestCapture(world.storage, text(a), world.context());
    await ingestCapture(world.storage, text(b), world.context());
    expect(await world.storage.listClips()).toHaveLength(count);
  });

  it('stores content equal to a trashed clip as a new clip', async () => {
    const world = captureWorld();
    const first = (await ingestCapture(world.storage, text('hello'), world.context()))!;
    await world.storage.upsertClip({ ...first, deletedAt: '2026-03-01T10:00:00.000Z' });
    const second = (await ingestCapture(world.storage, text('hello'), world.context()))!;
    expect(second.id).not.toBe(first.id);
  });

  it('moves a picture into the blob store and reuses a blob a clip still refers to', async () => {
    const world = captureWorld({ duplicateBehavior: 'preserve' });
    const bytes = new Uint8Array([1, 2, 3, 4]);
    const first = (await ingestCapture(world.storage, picture(bytes), world.context()))!;
    expect(first.blob).toMatchObject({ id: blobIdOf(bytes), bytes: 4, mime: 'image/png' });
    expect(openText(world.group, first.content)).toBe('');
    const second = (await ingestCapture(world.storage, picture(bytes, { mime: 'image/x-other' }), world.context()))!;
    expect(second.blob).toMatchObject({ id: first.blob!.id, iv: first.blob!.iv, mime: 'image/x-other' });
  });

  it('reuses the blob of a local-only clip rather than sealing it again', async () => {
    const world = captureWorld({
      duplicateBehavior: 'preserve',
      ignoreRules: [{ id: 'l', label: 'l', match: 'notes', kind: 'app', enabled: true, action: 'local-only' }],
    });
    const bytes = new Uint8Array([5, 6, 7]);
    const first = (await ingestCapture(world.storage, picture(bytes, { sourceApp: 'notes' }), world.context()))!;
    const second = (await ingestCapture(world.storage, picture(bytes), world.context()))!;
    expect(second.blob!.iv).toBe(first.blob!.iv);
  });

  it('offloads a text body over 1 MiB', async () => {
    const world = captureWorld();
    const body = 'b'.repeat(1024 * 1024 + 1);
    const clip = (await ingestCapture(world.storage, text(body), world.context()))!;
    expect(clip.blob?.bytes).toBe(body.length);
    expect(openText(world.group, clip.content)).toBe('');
  });

  it('deletes only the blob it wrote when the write fails', async () => {
    const world = captureWorld({ duplicateBehavior: 'preserve' });
    const kept = new Uint8Array([1, 1]);
    await ingestCapture(world.storage, picture(kept, { pixelHash: 'a' }), world.context());
    world.storage.commitCapture = async () => {
      throw new Error('disk I/O error');
    };
    await expect(ingestCapture(world.storage, picture(kept, { pixelHash: 'a' }), world.context())).rejects.toThrow('disk I/O error');
    await expect(ingestCapture(world.storage, picture(new Uint8Array([2, 2]), { pixelHash: 'b' }), world.context())).rejects.toThrow();
    expect(await world.blobStore.list()).toEqual([blobIdOf(kept)]);
  });

  it('writes no outbox entry for an expiring clip', async () => {
    const world = captureWorld({ ignoreRules: [{ id: 'e', label: 'e', match: 'chat', kind: 'app', enabled: true, action: 'expire' }] });
    const outbox: unknown[][] = [];
    const commit = world.storage.commitCapture.bind(world.storage);
    world.storage.commitCapture = async (record: ClipRecord, bodies) => {
      outbox.push([...bodies]);
      return commit(record, bodies);
    };
    await ingestCapture(world.storage, text('hi', { sourceApp: 'chat' }), world.context());
    await ingestCapture(world.storage, text('ho'), world.context());
    expect(outbox.map((bodies) => bodies.length)).toEqual([0, 1]);
  });
});

describe('blob reuse when the store cannot answer', () => {
  it('keeps the IV of a referenced blob even when `has` fails', async () => {
    const world = captureWorld({ duplicateBehavior: 'preserve' });
    const bytes = new Uint8Array([8, 8, 8]);
    const input: CaptureInput = { content: '', isImage: true, blobContent: bytes, bytes: 3, mime: 'image/png', pixelHash: 'q' };
    const first = (await ingestCapture(world.storage, input, world.context()))!;
    world.blobStore.has = async () => {
      throw new Error('store unavailable');
    };
    const second = (await ingestCapture(world.storage, input, world.context()))!;
    expect(second.blob?.iv).toBe(first.blob?.iv);
  });
});

describe('the clip that refers to a blob, in a storage that can only list clips', () => {
  it('is found past the first page: the smallest id of its holders, trashed and expired ones too', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    const blob = (id: string, iv = 'iv'): ClipRecord['blob'] => ({ id, keyId: KEY.id, iv, bytes: 1, mime: 'image/png' });
    const count = 2 * BLOB_REFERENCE_PAGE + 5;
    await storage.upsertClips(Array.from({ length: count }, (_, n) => clipRecord({ id: `c${String(n).padStart(5, '0')}`, type: 'image', blob: blob(`other-${n}`) })));
    await storage.upsertClips([
      clipRecord({ id: 'z-live', type: 'image', blob: blob('wanted', 'live-iv') }),
      clipRecord({ id: 'y-expired', type: 'image', blob: blob('wanted', 'expired-iv'), expiresAt: '2000-01-01T00:00:00.000Z' }),
      clipRecord({ id: 'x-trashed', type: 'image', blob: blob('wanted', 'trashed-iv'), deletedAt: '2026-01-02T00:00:00.000Z' }),
      clipRecord({ id: 'w-text' }),
    ]);
    expect((await findBlobReference(storage, 'wanted'))?.iv).toBe('trashed-iv');
    expect((await findBlobReference(storage, `other-${count - 1}`))?.id).toBe(`other-${count - 1}`);
    expect(await findBlobReference(storage, 'nobody')).toBeNull();
  });
});
