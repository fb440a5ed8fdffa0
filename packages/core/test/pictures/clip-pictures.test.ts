// The picture side of a window's library over storage, blobs and a decoder in memory.
import { describe, expect, it } from 'vitest';
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { base64Encode } from '../../src/keys/bytes.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import {
  ClipPictures,
  PICTURE_DAMAGED,
  PICTURE_KEY_GONE,
  PICTURE_NOT_HERE,
  REPAIR_INTERVAL_MS,
} from '../../src/pictures/clip-pictures.ts';
import type { ClipPicturesOptions } from '../../src/pictures/clip-pictures.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { envelopeCodec } from '../../src/storage/seams.ts';
import { clip } from '../records/fixtures.ts';
import { HEIC_BYTES, JPEG_BYTES, PNG_BYTES, fakeDecoder, fakeUrls, memoryEngine, pictureClip } from './fixture.ts';
import type { TestEngine } from './fixture.ts';

const never = () => new Promise<void>(() => undefined);

function setup(given: Omit<Partial<ClipPicturesOptions>, 'engine'> & { readonly engine?: TestEngine } = {}) {
  const { engine: givenEngine, ...options } = given;
  const engine = givenEngine ?? memoryEngine();
  const { decoder, state } = fakeDecoder();
  const urls = fakeUrls();
  const requested: string[] = [];
  const notified: string[] = [];
  const clock = { now: 1_000_000 };
  const pictures = new ClipPictures({
    desktop: false,
    codec: envelopeCodec,
    unlockKeys: async () => undefined,
    engine: async () => engine,
    reloadGroupKey: async () => false,
    loadedClip: () => undefined,
    requestBlob: (id) => requested.push(id),
    notifyThumbnails: (id) => notified.push(id),
    log: () => undefined,
    now: () => clock.now,
    decoder,
    urls: urls.urls,
    idle: never,
    ...options,
  });
  return { engine, pictures, renders: state, urls, requested, notified, clock };
}

describe('thumbnails', () => {
  it('the 65th thumbnail evicts and releases the first; asking for it again only opens the stored one', async () => {
    const { engine, pictures, renders, urls } = setup();
    const ids = Array.from({ length: 65 }, (_, i) => `pic-${i}`);
    for (const id of ids) await pictureClip(engine, id);
    const first = await pictures.thumbnail('pic-0', 'list');
    for (const id of ids.slice(1, 64)) await pictures.thumbnail(id, 'list');
    expect(urls.revoked).toEqual([]);

    await pictures.thumbnail('pic-64', 'list');
    expect(urls.revoked).toEqual([first]);
    expect(pictures.cachedThumbnail('pic-0', 'list')).toBeNull();
    expect(renders.renders).toBe(65);

    const again = await pictures.thumbnail('pic-0', 'list');
    expect(urls.contents.get(again as string)).toBe('image/png png 128x72');
    expect(renders.renders).toBe(65);
    // pic-1 was the least recently used when pic-0 came back.
    expect(pictures.cachedThumbnail('pic-1', 'list')).toBeNull();
  });

  it('stores the rendering sealed, tells listeners, and renders the other size when idle', async () => {
    let idle: () => void = () => undefined;
    const { engine, pictures, renders, notified, urls } = setup({ idle: () => new Promise<void>((resolve) => (idle = resolve)) });
    const record = await pictureClip(engine, 'pic');
    const url = await pictures.thumbnail('pic', 'card');
    expect(urls.contents.get(url as string)).toBe('image/png png 512x288');
    const stored = await engine.storage.getClipThumbnails('pic');
    expect(stored?.card).toMatchObject({ keyId: engine.group.id, mime: 'image/png', bytes: 'png 512x288'.length });
    expect(stored?.card?.id).not.toBe(record.blob?.id);
    expect(notified).toEqual(['pic']);

    idle();
    await expect.poll(async () => (await engine.storage.getClipThumbnails('pic'))?.list).toBeTruthy();
    expect(renders.renders).toBe(2);
  });

  it('a rendering equal to the picture itself reuses the clip’s blob', async () => {
    const engine = memoryEngine();
    const { decoder } = fakeDecoder({ renderAs: PNG_BYTES });
    const { pictures } = setup({ engine, decoder });
    const record = await pictureClip(engine, 'pic', PNG_BYTES, { mime: 'image/png' });
    await pictures.thumbnail('pic', 'list');
    expect((await engine.storage.getClipThumbnails('pic'))?.list).toEqual(record.blob);
    expect(await engine.blobStore.list()).toEqual([record.blob?.id]);
  });

  it('shares one resolution between concurrent requests and renders at most two at once', async () => {
    let release: () => void = () => undefined;
    const hold = new Promise<void>((resolve) => (release = resolve));
    const engine = memoryEngine();
    const { decoder, state } = fakeDecoder({ hold });
    const { pictures } = setup({ engine, decoder });
    for (let i = 0; i < 5; i += 1) await pictureClip(engine, `pic-${i}`);
    const twice = [pictures.thumbnail('pic-0', 'list'), pictures.thumbnail('pic-0', 'list')];
    const others = [1, 2, 3, 4].map((i) => pictures.thumbnail(`pic-${i}`, 'list'));
    await expect.poll(() => state.running).toBe(2);
    release();
    const [a, b] = await Promise.all(twice);
    await Promise.all(others);
    expect(a).toBe(b);
    expect(state.mostRunning).toBe(2);
    expect(state.renders).toBe(5);
  });

  it('falls back to the picture itself when it cannot be rendered, for formats the window shows', async () => {
    const engine = memoryEngine();
    const { decoder } = fakeDecoder({ heic: false });
    const { pictures } = setup({ engine, decoder: { decode: async (bytes, mime, size) => (bytes[0] === 255 ? null : decoder.decode(bytes, mime, size)) } });
    await pictureClip(engine, 'jpeg', JPEG_BYTES, { mime: 'image/jpeg' });
    await pictureClip(engine, 'heic', HEIC_BYTES, { mime: 'image/heic' });
    expect(await pictures.thumbnail('jpeg', 'list')).toBe(`data:image/jpeg;base64,${base64Encode(JPEG_BYTES)}`);
    expect(await pictures.thumbnail('heic', 'list')).toBeNull();
  });
});

describe('picture bytes and repairs', () => {
  it('answers the sniffed format, else the stored one', async () => {
    const { engine, pictures } = setup();
    await pictureClip(engine, 'labelled-png', JPEG_BYTES, { mime: 'image/png' });
    await pictureClip(engine, 'unknown', new Uint8Array([1, 2, 3]), { mime: 'image/x-icon' });
    expect((await pictures.imageBytes('labelled-png'))?.mime).toBe('image/jpeg');
    expect((await pictures.imageBytes('unknown'))?.mime).toBe('image/x-icon');
  });

  it('reads a picture held as a data URL in the clip’s text', async () => {
    const { engine, pictures } = setup();
    const text = `data:image/gif;base64,${base64Encode(new Uint8Array([71, 73, 70, 56]))}`;
    await engine.storage.upsertClip(clip({ id: 'inline', type: 'image', content: envelopeCodec.sealText(engine.group, text) }));
    await engine.storage.upsertClip(clip({ id: 'words', type: 'text', content: envelopeCodec.sealText(engine.group, text) }));
    expect(await pictures.imageBytes('inline')).toEqual({ bytes: new Uint8Array([71, 73, 70, 56]), mime: 'image/gif' });
    expect(await pictures.imageBytes('words')).toBeNull();
  });

  it('a picture that has not arrived asks a peer for it at most once in 30 seconds', async () => {
    const { engine, pictures, requested, clock } = setup();
    const record = await pictureClip(engine, 'pic');
    await engine.blobStore.delete(record.blob!.id);
    expect(await pictures.imageFailureReason('pic')).toBe(PICTURE_NOT_HERE);
    expect(requested).toEqual([]);
    expect(await pictures.thumbnail('pic', 'list')).toBeNull();
    expect(await pictures.thumbnail('pic', 'card')).toBeNull();
    clock.now += REPAIR_INTERVAL_MS - 1;
    await pictures.imageBytes('pic');
    await pictures.imageBytes('pic', { repair: false });
    expect(requested).toEqual([record.blob!.id]);
    clock.now += 1;
    await pictures.imageBytes('pic');
    expect(requested).toEqual([record.blob!.id, record.blob!.id]);
  });

  it.each([
    ['a picture that opens', 'png', null],
    ['a key this computer no longer has', 'old-key', PICTURE_KEY_GONE],
    ['a damaged file', 'damaged', PICTURE_DAMAGED],
    ['a format nothing here can open', 'heic', 'This picture is HEIC, which this computer can\'t open. Copy it again on the device it came from to sync a JPEG.'],
    ['a clip without a blob', 'no-blob', null],
  ])('explains %s', async (_name, kind, expected) => {
    const { engine, pictures } = setup();
    let record: ClipRecord;
    if (kind === 'heic') record = await pictureClip(engine, 'pic', HEIC_BYTES, { mime: 'image/heic' });
    else if (kind === 'no-blob') record = await engine.storage.upsertClip(clip({ id: 'pic', type: 'image' })).then(() => clip());
    else record = await pictureClip(engine, 'pic');
    if (kind === 'old-key') {
      const gone = newGroupKey();
      const ref = await storeBlob(engine.blobStore, gone, JPEG_BYTES, 'image/jpeg');
      await engine.storage.upsertClip({ ...record, blob: ref });
    }
    if (kind === 'damaged') await engine.blobStore.put(record.blob!.id, new Uint8Array([1, 2, 3]), { overwrite: true });
    expect(await pictures.imageFailureReason('pic')).toBe(expected);
  });
});

describe('data URLs for the clipboard', () => {
  it.each([
    ['a PNG as it is', PNG_BYTES, 'image/png', false, `data:image/png;base64,${base64Encode(PNG_BYTES)}`],
    ['a HEIC the system decodes, as PNG', HEIC_BYTES, 'image/heic', true, `data:image/png;base64,${base64Encode(new TextEncoder().encode('png 1280x720'))}`],
  ])('%s', async (_name, bytes, mime, heic, expected) => {
    const engine = memoryEngine();
    const { pictures } = setup({ engine, decoder: fakeDecoder({ heic }).decoder });
    await pictureClip(engine, 'pic', bytes, { mime });
    expect(await pictures.clipboardImageDataUrl('pic')).toBe(expected);
  });

  it('names the format of a picture it cannot convert', async () => {
    const { engine, pictures } = setup();
    await pictureClip(engine, 'pic', HEIC_BYTES, { mime: 'image/heic' });
    await expect(pictures.clipboardImageDataUrl('pic')).rejects.toThrow(
      "This picture is HEIC, which this computer can't open. Copy it again on the device it came from to sync a JPEG.",
    );
    expect(await pictures.imageDataUrl('pic')).toBe(`data:image/heic;base64,${base64Encode(HEIC_BYTES)}`);
  });
});

describe('picture URLs of blobs', () => {
  it('caches a picture that opens and tries again for one that did not', async () => {
    const { engine, pictures, urls } = setup();
    const record = await pictureClip(engine, 'pic');
    const ref = record.blob!;
    await engine.blobStore.delete(ref.id);
    expect(await pictures.blobImageUrl(ref)).toBeNull();
    await storeBlob(engine.blobStore, engine.group, PNG_BYTES, 'image/png', { deterministicIv: true });
    const url = await pictures.blobImageUrl(ref);
    expect(url).not.toBeNull();
    expect(await pictures.blobImageUrl(ref)).toBe(url);
    pictures.releaseImageCaches();
    await Promise.resolve();
    expect(urls.revoked).toEqual([url]);
  });

  it('stores link pictures sealed with the content-derived IV', async () => {
    const { engine, pictures } = setup();
    const a = await pictures.storeLinkImage({ bytes: JPEG_BYTES, mime: 'image/jpeg' });
    const b = await pictures.storeLinkImage({ bytes: JPEG_BYTES, mime: 'image/jpeg' });
    expect(a).toEqual(b);
    expect(a).toMatchObject({ keyId: engine.group.id, bytes: JPEG_BYTES.length, mime: 'image/jpeg' });
  });
});

describe('prewarming', () => {
  it('renders the missing sizes of the loaded pictures, and runs again after a newer load', async () => {
    const engine = memoryEngine();
    const loaded = new Map<string, ClipRecord>();
    let idleWaiters: (() => void)[] = [];
    const idle = () => new Promise<void>((resolve) => idleWaiters.push(resolve));
    const { pictures, renders } = setup({ engine, loadedClip: (id) => loaded.get(id), idle });
    const step = () => {
      const waiting = idleWaiters;
      idleWaiters = [];
      for (const resolve of waiting) resolve();
    };
    for (const id of ['a', 'b']) loaded.set(id, await pictureClip(engine, id));
    await engine.storage.saveClipThumbnails({ clipId: 'b', list: loaded.get('a')!.blob!, card: null });
    const items = [...loaded.keys()].map((id) => ({ id }) as never);
    pictures.prewarmThumbnails(items);
    for (let i = 0; i < 10 && renders.renders < 3; i += 1) {
      step();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(renders.renders).toBe(3);
    expect(await engine.storage.getClipThumbnails('b')).toMatchObject({ list: loaded.get('a')!.blob });

    loaded.set('c', await pictureClip(engine, 'c'));
    pictures.prewarmThumbnails([...loaded.keys()].map((id) => ({ id }) as never));
    for (let i = 0; i < 10 && renders.renders < 5; i += 1) {
      step();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(renders.renders).toBe(5);
  });
});

describe('pixel hashes', () => {
  it('asks the back end once per blob, keeps answers without a hash, and stores the cache around a de-duplication', async () => {
    const engine = memoryEngine();
    const asked: string[] = [];
    const invoke = async (command: string) => {
      asked.push(command);
      return command === 'image_pixel_hash_of' ? null : base64Encode(new Uint8Array([1, 2, 3]));
    };
    const { pictures } = setup({ engine, desktop: true, invoke });
    const record = await pictureClip(engine, 'pic');
    engine.storage.pixelHashes = { stored: '3x3:abc', [record.blob!.id]: '9x9:other' };
    await pictures.pixelHashOf(record);
    const hashes = await pictures.withPixelHashCache(async () => [await pictures.pixelHashOf(record), await pictures.pixelHashOf(record)]);
    expect(hashes).toEqual([null, null]);
    expect(asked).toEqual(['image_pixel_hash_of']);
    expect(engine.storage.pixelHashes).toEqual({ stored: '3x3:abc', [record.blob!.id]: null });
    expect(await pictures.pictureFingerprintOf(record)).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('has none outside the desktop shell', async () => {
    const { engine, pictures } = setup();
    const record = await pictureClip(engine, 'pic');
    expect(await pictures.pixelHashOf(record)).toBeNull();
    expect(await pictures.pictureFingerprintOf(record)).toBeNull();
  });
});
