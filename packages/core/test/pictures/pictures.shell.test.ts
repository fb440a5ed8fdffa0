// Picture decoding in the real web engine of the shell, under the release content security policy:
// the difference hash of decoded pixels against the shared vectors, thumbnails, PNG conversion,
// object URLs that an <img> may show, and the link-preview command refusing a local address.
// Skipped outside the shell.
import { describe, expect, it } from 'vitest';
import vectors from '../../../../testdata/picture-hashes.json';
import { base64Encode } from '../../src/keys/bytes.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { fetchLinkPreview } from '../../src/enrichment/link-previews.ts';
import { browserPictureCodec, convertToPng, perceptualHashOfDataUrl, renderThumbnail } from '../../src/pictures/codec.ts';
import { parseImageDataUrl } from '../../src/pictures/formats.ts';
import { differenceHash } from '../../src/pictures/hashes.ts';
import { browserObjectUrls } from '../../src/pictures/url-cache.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const FILES: Record<string, string> = {
  'pictures/gradient-40x30.png': new URL('../../../../testdata/pictures/gradient-40x30.png', import.meta.url).href,
  'pictures/uniform-5x5.png': new URL('../../../../testdata/pictures/uniform-5x5.png', import.meta.url).href,
  'pictures/rgb-13x7.png': new URL('../../../../testdata/pictures/rgb-13x7.png', import.meta.url).href,
  'pictures/strip-3x120.png': new URL('../../../../testdata/pictures/strip-3x120.png', import.meta.url).href,
};

/** The test picture's bytes: the bundler inlines small files as data URLs, which the policy does not let `fetch` read. */
async function bytesOf(file: string): Promise<Uint8Array> {
  const href = FILES[file] as string;
  const inline = parseImageDataUrl(href);
  if (inline !== undefined) return inline.bytes;
  return new Uint8Array(await (await fetch(href)).arrayBuffer());
}

/** Width and height from a PNG's header. */
function pngSize(png: Uint8Array): string {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  return `${view.getUint32(16)}x${view.getUint32(20)}`;
}

if (invoke === undefined) {
  describe('pictures in the web engine', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('pictures in the web engine', () => {
    it.each(vectors.pictures.map((vector) => [vector.name, vector] as const))('decodes %s to the back end’s difference hash', async (_name, vector) => {
      const bytes = await bytesOf(vector.file);
      const decoded = await browserPictureCodec.decode(bytes, 'image/png');
      expect(decoded).not.toBeNull();
      try {
        const pixels = await decoded!.pixels();
        expect(`${pixels!.width}x${pixels!.height}`).toBe(`${vector.width}x${vector.height}`);
        expect(differenceHash(pixels!)).toBe(vector.perceptualHash);
      } finally {
        decoded!.close();
      }
      expect(await perceptualHashOfDataUrl(browserPictureCodec, `data:image/png;base64,${base64Encode(bytes)}`)).toBe(vector.perceptualHash);
    });

    it('renders thumbnails as PNG, scaled straight to size or never enlarged', async () => {
      const bytes = await bytesOf('pictures/gradient-40x30.png');
      const small = await renderThumbnail(browserPictureCodec, bytes, 'image/png', 20, { width: 40, height: 30 });
      expect(pngSize(small!)).toBe('20x15');
      const same = await renderThumbnail(browserPictureCodec, bytes, 'image/png', 128);
      expect(pngSize(same!)).toBe('40x30');
      const tall = await renderThumbnail(browserPictureCodec, await bytesOf('pictures/strip-3x120.png'), 'image/png', 60);
      expect(pngSize(tall!)).toBe('2x60');
      expect(await renderThumbnail(browserPictureCodec, new Uint8Array([1, 2, 3, 4]), 'image/heic', 128)).toBeNull();
    });

    it('converts a picture to PNG at full size', async () => {
      const png = await convertToPng(browserPictureCodec, await bytesOf('pictures/rgb-13x7.png'), 'image/png');
      expect(pngSize(png!)).toBe('13x7');
    });

    it('shows an object URL of a picture under the page’s policy', async () => {
      const url = browserObjectUrls.create(await bytesOf('pictures/rgb-13x7.png'), 'image/png');
      try {
        const image = new Image();
        const loaded = new Promise<boolean>((resolve) => {
          image.onload = () => resolve(true);
          image.onerror = () => resolve(false);
        });
        image.src = url;
        expect(await loaded).toBe(true);
        expect(`${image.naturalWidth}x${image.naturalHeight}`).toBe('13x7');
      } finally {
        browserObjectUrls.revoke(url);
      }
    });

    it('the fetcher refuses a local address, and the front end never sends one', async () => {
      await expect(invoke('fetch_link_preview', { url: 'http://127.0.0.1:9/' })).rejects.toBe('Refusing to fetch a private or local address');
      await expect(invoke('fetch_link_preview', { url: 'gopher://example.com/' })).rejects.toBe('Refusing to fetch a gopher URL');
      expect(await fetchLinkPreview('http://127.0.0.1:9/', invoke)).toBeNull();
    });
  });
}
