// Decoding and encoding pictures. The decoding itself is the web engine's (`createImageBitmap` and a
// canvas), behind the small `PictureCodec` seam so that everything around it runs and is tested
// without one; the arithmetic that must match the back end (the difference hash) works on the RGBA
// pixels the codec hands out.

import { differenceHash } from './hashes.ts';
import type { RgbaPicture } from './hashes.ts';
import { fitWithin, parseImageDataUrl } from './formats.ts';
import type { PictureSize } from './formats.ts';

/** Pictures with more pixels than this are not read into memory as RGBA (the back end's limit too). */
export const MAX_PICTURE_PIXELS = 50_000_000;

/** A decoded picture; `close` releases it and must be called once it is no longer needed. */
export interface DecodedPicture {
  readonly width: number;
  readonly height: number;
  /** The picture scaled to exactly width x height (high quality) and encoded as PNG, or null. */
  png(width: number, height: number): Promise<Uint8Array | null>;
  /** Its pixels at the decoded size, or null. */
  pixels(): Promise<RgbaPicture | null>;
  close(): void;
}

export interface PictureCodec {
  /** Decodes the bytes, straight to `size` when given; null when this engine cannot decode them. */
  decode(bytes: Uint8Array, mime: string, size?: PictureSize): Promise<DecodedPicture | null>;
}

/** A codec that decodes nothing (a page without a web engine's picture decoding). */
export const noPictureCodec: PictureCodec = { decode: async () => null };

async function decodeQuietly(codec: PictureCodec, bytes: Uint8Array, mime: string, size?: PictureSize): Promise<DecodedPicture | null> {
  try {
    return await codec.decode(bytes, mime, size);
  } catch {
    return null;
  }
}

/**
 * A PNG thumbnail at most `longest` pixels on its longer side, never enlarged. With `known`
 * dimensions larger than the target, the picture is decoded straight to the scaled size (falling back
 * to a full decode); otherwise at full size and scaled. Any failure gives null; decoded pictures are
 * released in every case.
 */
export async function renderThumbnail(
  codec: PictureCodec,
  bytes: Uint8Array,
  mime: string,
  longest: number,
  known?: PictureSize,
): Promise<Uint8Array | null> {
  let decoded: DecodedPicture | null = null;
  try {
    if (known !== undefined && Math.max(known.width, known.height) > longest) {
      decoded = await decodeQuietly(codec, bytes, mime, fitWithin(known, longest));
    }
    decoded ??= await decodeQuietly(codec, bytes, mime);
    if (decoded === null) return null;
    const target = fitWithin(decoded, longest);
    return await decoded.png(target.width, target.height);
  } catch {
    return null;
  } finally {
    decoded?.close();
  }
}

/** The picture decoded and encoded again as PNG at full size, or null. */
export async function convertToPng(codec: PictureCodec, bytes: Uint8Array, mime: string): Promise<Uint8Array | null> {
  const decoded = await decodeQuietly(codec, bytes, mime);
  if (decoded === null) return null;
  try {
    return await decoded.png(decoded.width, decoded.height);
  } catch {
    return null;
  } finally {
    decoded.close();
  }
}

/** The difference hash of a picture given as a base64 "data:" URL, or undefined when it cannot be read. */
export async function perceptualHashOfDataUrl(codec: PictureCodec, dataUrl: string): Promise<string | undefined> {
  const parsed = parseImageDataUrl(dataUrl);
  if (parsed === undefined) return undefined;
  const decoded = await decodeQuietly(codec, parsed.bytes, parsed.mime);
  if (decoded === null) return undefined;
  try {
    if (decoded.width * decoded.height > MAX_PICTURE_PIXELS) return undefined;
    const pixels = await decoded.pixels();
    return pixels === null ? undefined : differenceHash(pixels);
  } catch {
    return undefined;
  } finally {
    decoded.close();
  }
}

// ---------------------------------------------------------------------------------------------
// The web engine's codec

type Canvas2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

interface Surface {
  readonly context: Canvas2D;
  toPng(): Promise<Blob | null>;
  release(): void;
}

function surface(width: number, height: number): Surface | null {
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (context === null) return null;
    return {
      context,
      toPng: () => canvas.convertToBlob({ type: 'image/png' }),
      release: () => {
        canvas.width = 0;
        canvas.height = 0;
      },
    };
  }
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (context === null) return null;
  return {
    context,
    toPng: () => new Promise((resolve) => canvas.toBlob(resolve, 'image/png')),
    release: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

class BitmapPicture implements DecodedPicture {
  readonly #bitmap: ImageBitmap;

  constructor(bitmap: ImageBitmap) {
    this.#bitmap = bitmap;
  }

  get width(): number {
    return this.#bitmap.width;
  }

  get height(): number {
    return this.#bitmap.height;
  }

  async png(width: number, height: number): Promise<Uint8Array | null> {
    const target = surface(width, height);
    if (target === null) return null;
    try {
      target.context.imageSmoothingEnabled = true;
      target.context.imageSmoothingQuality = 'high';
      target.context.drawImage(this.#bitmap, 0, 0, width, height);
      const blob = await target.toPng();
      return blob === null ? null : new Uint8Array(await blob.arrayBuffer());
    } finally {
      target.release();
    }
  }

  async pixels(): Promise<RgbaPicture | null> {
    const { width, height } = this.#bitmap;
    const target = surface(width, height);
    if (target === null) return null;
    try {
      target.context.drawImage(this.#bitmap, 0, 0);
      return { width, height, rgba: target.context.getImageData(0, 0, width, height).data };
    } finally {
      target.release();
    }
  }

  close(): void {
    this.#bitmap.close();
  }
}

/**
 * The web engine's decoder: `createImageBitmap` (straight to a size when asked, high quality) and a
 * canvas for PNG encoding and pixel reads. Pixels read through a canvas pass through premultiplied
 * alpha, so partly transparent pixels may come out a unit off the back end's decoder; opaque ones match.
 */
export const browserPictureCodec: PictureCodec = {
  async decode(bytes, mime, size) {
    if (typeof createImageBitmap !== 'function' || typeof Blob !== 'function') return null;
    const blob = new Blob([bytes.slice()], { type: mime });
    const options: ImageBitmapOptions = {
      premultiplyAlpha: 'none',
      colorSpaceConversion: 'none',
      ...(size === undefined ? {} : { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'high' as const }),
    };
    try {
      return new BitmapPicture(await createImageBitmap(blob, options));
    } catch {
      return null;
    }
  },
};
