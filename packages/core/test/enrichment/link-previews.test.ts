// The front end's side of link previews: which addresses go to the fetcher, blocked domains, the
// fetcher's reply as the back end encodes it, and preview pictures kept as blobs.
import { describe, expect, it } from 'vitest';
import { base64Encode, utf8Encode } from '../../src/keys/bytes.ts';
import {
  addBlockedPreviewDomain,
  decodeLinkPreviewReply,
  fetchLinkPreview,
  isPreviewBlocked,
  isPreviewableUrl,
  linkPreviewBlobIds,
  mayLeaveDevice,
  migrateInlineLinkImages,
  normalizePreviewDomain,
  removeBlockedPreviewDomain,
  storeLinkPreviewImages,
} from '../../src/enrichment/link-previews.ts';
import type { PictureBytes } from '../../src/enrichment/link-previews.ts';
import type { BlobRef } from '../../src/records/types.ts';
import { EnrichingMemoryStorage } from '../pictures/fixture.ts';

/** Parts as the back end writes them: a 32-bit big-endian length, then the bytes. */
function reply(...parts: (string | readonly number[])[]): Uint8Array {
  const bytes: number[] = [];
  for (const part of parts) {
    const body = typeof part === 'string' ? [...utf8Encode(part)] : [...part];
    bytes.push(body.length >>> 24, (body.length >>> 16) & 255, (body.length >>> 8) & 255, body.length & 255, ...body);
  }
  return new Uint8Array(bytes);
}

// The reply the back end's own test expects from its encoder, byte for byte.
const RECORDED_JSON =
  '{"url":"https://example.com/","title":"T \u2014 \\"q\\"","description":null,"siteName":"example.com",' +
  '"imageUrl":"https://example.com/i.jpg","imageMime":"image/jpeg","faviconMime":"image/png"}';
const RECORDED = reply(RECORDED_JSON, [0xff, 0xd8, 0xff], [1, 2]);

describe('addresses sent to the fetcher', () => {
  it.each([
    ['https://example.com/page', true],
    ['http://example.com:8080/', true],
    ['https://93.184.216.34/', true],
    ['https://[2606:4700::1111]/', true],
    ['https://fcbarcelona.com/', true],
    ['ftp://example.com/', false],
    ['javascript:alert(1)', false],
    ['not a url', false],
    ['https://user:secret@example.com/', false],
    ['https://user@example.com/', false],
    ['http://localhost:3000/', false],
    ['http://LOCALHOST./', false],
    ['http://app.localhost/', false],
    ['http://printer.local/', false],
    ['http://127.0.0.1/', false],
    ['http://127.1/', false],
    ['http://0x7f000001/', false],
    ['http://10.1.2.3/', false],
    ['http://0.0.0.0/', false],
    ['http://100.64.0.1/', false],
    ['http://100.127.255.255/', false],
    ['http://100.128.0.1/', true],
    ['http://169.254.169.254/latest/meta-data', false],
    ['http://172.16.0.1/', false],
    ['http://172.31.255.255/', false],
    ['http://172.32.0.1/', true],
    ['http://192.168.1.1/', false],
    ['http://224.0.0.1/', false],
    ['http://255.255.255.255/', false],
    ['http://[::1]/', false],
    ['http://[::]/', false],
    ['http://[fd00::1]/', false],
    ['http://[fe80::1]/', false],
    ['http://[::ffff:10.0.0.1]/', false],
    ['http://[::ffff:8.8.8.8]/', true],
  ])('%s: %s', (url, expected) => {
    expect(isPreviewableUrl(url)).toBe(expected);
  });
});

describe('blocked domains', () => {
  it.each([
    ['Example.com', 'example.com'],
    ['  https://WWW.Example.com:8443/path?q=1 ', 'example.com'],
    ['www.news.example.co.uk/article', 'news.example.co.uk'],
    ['..example.org', 'example.org'],
    ['example.com:80', 'example.com'],
    ['localhost', undefined],
    ['', undefined],
    ['exa mple.com', undefined],
    ['https://', undefined],
    ['bücher.de', undefined],
  ])('%j normalises to %j', (text, expected) => {
    expect(normalizePreviewDomain(text)).toBe(expected);
  });

  it('stores the bare domain once, sorted, and blocks its subdomains', () => {
    let list = addBlockedPreviewDomain(['zeta.io'], 'https://WWW.Example.com/path');
    expect(list).toEqual(['example.com', 'zeta.io']);
    expect(addBlockedPreviewDomain(list, 'example.com')).toBe(list);
    expect(isPreviewBlocked('https://news.example.com/a', list)).toBe(true);
    expect(isPreviewBlocked('https://example.com.evil.net/', list)).toBe(false);
    expect(isPreviewBlocked('https://notexample.com/', list)).toBe(false);
    expect(isPreviewBlocked('https://[::1]/', list)).toBe(true);
    list = removeBlockedPreviewDomain([...list, 'Example.com'], 'www.example.com');
    expect(list).toEqual(['zeta.io']);
  });

  it('refuses an entry that is not a domain', () => {
    expect(() => addBlockedPreviewDomain([], '  localhost ')).toThrow('"localhost" isn\'t a domain Vondo can block.');
  });
});

describe('leaving the device', () => {
  it.each([
    [{}, 'external-provider', true],
    [{ sensitive: true }, 'widget', false],
    [{ ephemeral: true }, 'spotlight', false],
    [{ localOnly: true }, 'external-provider', false],
    [{ localOnly: true }, 'training', false],
    [{ localOnly: true }, 'telemetry', false],
    [{ localOnly: true }, 'spotlight', true],
    [{ localOnly: true }, 'widget', true],
  ] as const)('%j to %s: %s', (clip, destination, expected) => {
    expect(mayLeaveDevice(clip, destination)).toBe(expected);
  });
});

describe('the fetcher’s reply', () => {
  it('reads the back end’s three parts', () => {
    const preview = decodeLinkPreviewReply(RECORDED.buffer);
    expect(preview).toEqual({
      url: 'https://example.com/',
      title: 'T \u2014 "q"',
      description: null,
      siteName: 'example.com',
      imageUrl: 'https://example.com/i.jpg',
      image: { bytes: new Uint8Array([0xff, 0xd8, 0xff]), mime: 'image/jpeg' },
      favicon: { bytes: new Uint8Array([1, 2]), mime: 'image/png' },
    });
  });

  it('keeps pictures only when both their bytes and their type are there', () => {
    const json = '{"url":"https://a.example/","title":"A","description":null,"siteName":null,"imageUrl":null,"imageMime":null,"faviconMime":"image/x-icon"}';
    expect(decodeLinkPreviewReply(reply(json, [9, 9], []))).toEqual({
      url: 'https://a.example/',
      title: 'A',
      description: null,
      siteName: null,
      imageUrl: null,
    });
    expect(decodeLinkPreviewReply(reply(json))).not.toHaveProperty('favicon');
  });

  it.each([
    ['a part running past the end', RECORDED.slice(0, RECORDED.length - 1)],
    ['no page address', reply('{"title":"x"}', [], [])],
    ['not JSON', reply('<html>', [], [])],
  ])('refuses %s', (_name, bytes) => {
    expect(() => decodeLinkPreviewReply(bytes)).toThrow();
  });

  it('asks the back end only for addresses it may fetch, and treats any failure as no preview', async () => {
    const asked: unknown[] = [];
    const invoke = async (command: string, args?: unknown) => {
      asked.push([command, args]);
      if ((args as { url: string }).url.includes('fails')) throw 'Refusing to fetch a host that resolves to a private or local address';
      return RECORDED.buffer;
    };
    expect(await fetchLinkPreview('https://example.com/', invoke)).toMatchObject({ title: 'T \u2014 "q"' });
    expect(await fetchLinkPreview('https://fails.example/', invoke)).toBeNull();
    expect(await fetchLinkPreview('http://192.168.0.1/', invoke)).toBeNull();
    expect(await fetchLinkPreview('https://example.com/', undefined)).toBeNull();
    expect(asked).toEqual([
      ['fetch_link_preview', { url: 'https://example.com/' }],
      ['fetch_link_preview', { url: 'https://fails.example/' }],
    ]);
  });
});

describe('preview pictures as blobs', () => {
  const refOf = (picture: PictureBytes): BlobRef => ({ id: `id-${picture.bytes.join('.')}`, keyId: 'k', iv: 'iv', bytes: picture.bytes.length, mime: picture.mime });

  it('stores the pictures, leaving out one that fails to store', async () => {
    const preview = decodeLinkPreviewReply(RECORDED);
    const stored = await storeLinkPreviewImages(preview, async (picture) => {
      if (picture.mime === 'image/png') throw new Error('disk full');
      return refOf(picture);
    });
    expect(stored).toEqual({
      url: 'https://example.com/',
      title: 'T \u2014 "q"',
      siteName: 'example.com',
      imageUrl: 'https://example.com/i.jpg',
      image: refOf({ bytes: new Uint8Array([0xff, 0xd8, 0xff]), mime: 'image/jpeg' }),
    });
    expect(linkPreviewBlobIds(stored)).toEqual(['id-255.216.255']);
    expect(linkPreviewBlobIds(undefined)).toEqual([]);
  });

  it('moves inline pictures of older records into blobs once', async () => {
    const storage = new EnrichingMemoryStorage();
    const png = new Uint8Array([137, 80, 78, 71]);
    const kept: BlobRef = { id: 'kept', keyId: 'k', iv: 'iv', bytes: 1 };
    await storage.saveClipAiEnrichment({
      clipId: 'a',
      model: 'link-preview',
      updatedAt: '2026-01-01T00:00:00.000Z',
      link: { url: 'https://a.example/', imageDataUrl: `data:IMAGE/PNG;base64,${base64Encode(png)}`, faviconDataUrl: 'data:text/html;base64,PGI+' },
    });
    await storage.saveClipAiEnrichment({
      clipId: 'b',
      model: 'link-preview',
      updatedAt: '2026-01-01T00:00:00.000Z',
      link: { url: 'https://b.example/', image: kept, imageDataUrl: `data:image/png;base64,${base64Encode(png)}` },
    });
    await storage.saveClipAiEnrichment({ clipId: 'c', model: 'ocr', updatedAt: '2026-01-01T00:00:00.000Z', ocrText: 'hi' });
    const stored: PictureBytes[] = [];
    const store = async (picture: PictureBytes) => {
      stored.push(picture);
      return refOf(picture);
    };
    expect(await migrateInlineLinkImages(storage, store)).toBe(2);
    expect(stored).toEqual([{ bytes: png, mime: 'image/png' }]);
    expect(storage.enrichments.get('a')?.link).toEqual({ url: 'https://a.example/', image: refOf({ bytes: png, mime: 'image/png' }) });
    expect(storage.enrichments.get('b')?.link).toEqual({ url: 'https://b.example/', image: kept });
    expect(storage.enrichments.get('a')?.updatedAt).toBe('2026-01-01T00:00:00.000Z');
    expect(await migrateInlineLinkImages(storage, store)).toBe(0);
  });
});
