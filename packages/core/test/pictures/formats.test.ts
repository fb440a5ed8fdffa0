// Recognising picture formats, the sizes thumbnails get, data URLs, and thumbnail rendering over a
// stand-in decoder.
import { describe, expect, it } from 'vitest';
import { renderThumbnail } from '../../src/pictures/codec.ts';
import type { DecodedPicture, PictureCodec } from '../../src/pictures/codec.ts';
import { fitWithin, formatName, parseDimensions, parseImageDataUrl, sniffImageMime } from '../../src/pictures/formats.ts';

const bytes = (...values: (number | string)[]) =>
  new Uint8Array(values.flatMap((value) => (typeof value === 'string' ? [...value].map((c) => c.charCodeAt(0)) : [value])));

describe('format sniffing', () => {
  it.each([
    ['png', bytes(137, 80, 78, 71, 13, 10), 'image/png'],
    ['jpeg', bytes(255, 216, 255, 224), 'image/jpeg'],
    ['gif', bytes('GIF89a'), 'image/gif'],
    ['webp', bytes('RIFF', 0, 0, 0, 0, 'WEBPVP8 '), 'image/webp'],
    ['riff that is not webp', bytes('RIFF', 0, 0, 0, 0, 'WAVEfmt '), undefined],
    ['bmp', bytes('BM', 0, 0), 'image/bmp'],
    ['tiff, little-endian', bytes(73, 73, 42, 0), 'image/tiff'],
    ['tiff, big-endian', bytes(77, 77, 0, 42), 'image/tiff'],
    ['avif', bytes(0, 0, 0, 28, 'ftypavif'), 'image/avif'],
    ['avif sequence', bytes(0, 0, 0, 28, 'ftypavis'), 'image/avif'],
    ['heic', bytes(0, 0, 0, 24, 'ftypheic'), 'image/heic'],
    ['heif image', bytes(0, 0, 0, 24, 'ftypmif1'), 'image/heic'],
    ['another ISO brand', bytes(0, 0, 0, 24, 'ftypmp42'), undefined],
    ['too short', bytes(137, 80), undefined],
    ['nothing', bytes(), undefined],
  ])('%s', (_name, input, expected) => {
    expect(sniffImageMime(input)).toBe(expected);
  });

  it('names a format by the part after the slash, in upper case', () => {
    expect(formatName('image/heic')).toBe('HEIC');
    expect(formatName('image/svg+xml')).toBe('SVG+XML');
  });
});

describe('sizes', () => {
  it.each([
    ['1280x720', { width: 1280, height: 720 }],
    [' 640 × 480 ', { width: 640, height: 480 }],
    ['12 x 7', { width: 12, height: 7 }],
    ['0x10', undefined],
    ['1280*720', undefined],
    ['wide', undefined],
    [1280, undefined],
  ])('dimensions %j', (text, expected) => {
    expect(parseDimensions(text)).toEqual(expected);
  });

  it.each([
    [{ width: 1280, height: 720 }, 128, { width: 128, height: 72 }],
    [{ width: 720, height: 1280 }, 512, { width: 288, height: 512 }],
    [{ width: 100, height: 50 }, 128, { width: 100, height: 50 }],
    [{ width: 4000, height: 3 }, 128, { width: 128, height: 1 }],
  ])('%j fits %i as %j', (size, longest, expected) => {
    expect(fitWithin(size, longest)).toEqual(expected);
  });
});

describe('picture data URLs', () => {
  it.each([
    ['data:image/png;base64,iVBORw==', { mime: 'image/png', bytes: [137, 80, 78, 71] }],
    ['data:IMAGE/JPEG;base64,/9j/', { mime: 'image/jpeg', bytes: [255, 216, 255] }],
    ['data:text/plain;base64,aGk=', undefined],
    ['data:image/png,rawtext', undefined],
    ['data:image/png;base64,not base64!', undefined],
    [' data:image/png;base64,iVBORw==', undefined],
  ])('%s', (text, expected) => {
    const parsed = parseImageDataUrl(text);
    expect(parsed === undefined ? undefined : { mime: parsed.mime, bytes: [...parsed.bytes] }).toEqual(expected);
  });
});

/** A decoder that records what it was asked, can refuse scaled decodes, and counts releases. */
function recordingCodec(options: { readonly scaledFails?: boolean; readonly decodes?: boolean } = {}) {
  const asked: (string | undefined)[] = [];
  let open = 0;
  const codec: PictureCodec = {
    async decode(_bytes, _mime, size) {
      asked.push(size === undefined ? undefined : `${size.width}x${size.height}`);
      if (options.decodes === false || (size !== undefined && options.scaledFails)) return null;
      open += 1;
      const picture: DecodedPicture = {
        width: size?.width ?? 1280,
        height: size?.height ?? 720,
        png: async (width, height) => bytes(`png ${width}x${height}`),
        pixels: async () => null,
        close: () => {
          open -= 1;
        },
      };
      return picture;
    },
  };
  return { codec, asked, open: () => open };
}

describe('thumbnail rendering', () => {
  const text = (value: Uint8Array | null) => (value === null ? null : new TextDecoder().decode(value));

  it('decodes straight to the scaled size when the dimensions are known', async () => {
    const { codec, asked, open } = recordingCodec();
    expect(text(await renderThumbnail(codec, bytes(), 'image/png', 128, { width: 1280, height: 720 }))).toBe('png 128x72');
    expect(asked).toEqual(['128x72']);
    expect(open()).toBe(0);
  });

  it('falls back to a full decode, then scales', async () => {
    const { codec, asked, open } = recordingCodec({ scaledFails: true });
    expect(text(await renderThumbnail(codec, bytes(), 'image/png', 512, { width: 1280, height: 720 }))).toBe('png 512x288');
    expect(asked).toEqual(['512x288', undefined]);
    expect(open()).toBe(0);
  });

  it('decodes at full size without dimensions, or when they are already small enough', async () => {
    const { codec, asked } = recordingCodec();
    await renderThumbnail(codec, bytes(), 'image/png', 128);
    await renderThumbnail(codec, bytes(), 'image/png', 2048, { width: 1280, height: 720 });
    expect(asked).toEqual([undefined, undefined]);
  });

  it('gives nothing when the picture does not decode', async () => {
    const { codec } = recordingCodec({ decodes: false });
    expect(await renderThumbnail(codec, bytes(), 'image/heic', 128)).toBeNull();
  });
});
