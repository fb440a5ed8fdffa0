// Picture formats: recognising them from their bytes, the formats the clipboard and the windows take
// as they are, the sizes thumbnails are scaled to, and "data:" URLs of pictures.

import { base64Decode, base64Encode } from '../keys/bytes.ts';

/** Formats the clipboard and the windows take as they are. */
export const FORMATS_TAKEN_AS_IS: ReadonlySet<string> = new Set([
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/bmp',
  'image/tiff',
]);

export function isTakenAsIs(mime: string): boolean {
  return FORMATS_TAKEN_AS_IS.has(mime.toLowerCase());
}

const HEIC_BRANDS: ReadonlySet<string> = new Set(['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'mif1', 'msf1']);

function startsWith(bytes: Uint8Array, prefix: readonly number[], at = 0): boolean {
  if (bytes.length < at + prefix.length) return false;
  return prefix.every((value, i) => bytes[at + i] === value);
}

function asciiAt(bytes: Uint8Array, at: number, length: number): string {
  if (bytes.length < at + length) return '';
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

/** The MIME type of picture bytes recognised by their first bytes, or undefined when not known. */
export function sniffImageMime(bytes: Uint8Array): string | undefined {
  if (startsWith(bytes, [137, 80, 78, 71])) return 'image/png';
  if (startsWith(bytes, [255, 216, 255])) return 'image/jpeg';
  if (startsWith(bytes, [71, 73, 70, 56])) return 'image/gif';
  if (startsWith(bytes, [82, 73, 70, 70]) && startsWith(bytes, [87, 69, 66, 80], 8)) return 'image/webp';
  if (startsWith(bytes, [66, 77])) return 'image/bmp';
  if (startsWith(bytes, [73, 73, 42, 0]) || startsWith(bytes, [77, 77, 0, 42])) return 'image/tiff';
  if (startsWith(bytes, [102, 116, 121, 112], 4)) {
    const brand = asciiAt(bytes, 8, 4);
    if (brand === 'avif' || brand === 'avis') return 'image/avif';
    if (HEIC_BRANDS.has(brand)) return 'image/heic';
  }
  return undefined;
}

/** The format name shown to users: the part of the MIME type after "/", in upper case. */
export function formatName(mime: string): string {
  const slash = mime.indexOf('/');
  return (slash < 0 ? mime : mime.slice(slash + 1)).toUpperCase();
}

/** The sentence for a picture in a format that is neither taken as it is nor convertible to PNG. */
export function unopenableFormatSentence(mime: string): string {
  return `This picture is ${formatName(mime)}, which this computer can't open. Copy it again on the device it came from to sync a JPEG.`;
}

export interface PictureSize {
  readonly width: number;
  readonly height: number;
}

const DIMENSIONS = /^\s*(\d+)\s*[x×]\s*(\d+)\s*$/u;

/** `meta.dimensions` ("1280x720", "1280 × 720") as a size, or undefined. */
export function parseDimensions(value: unknown): PictureSize | undefined {
  if (typeof value !== 'string') return undefined;
  const match = DIMENSIONS.exec(value);
  if (match === null) return undefined;
  const width = Number(match[1]);
  const height = Number(match[2]);
  return width > 0 && height > 0 && Number.isSafeInteger(width) && Number.isSafeInteger(height) ? { width, height } : undefined;
}

/** The size scaled to fit `longest` on its longer side, never enlarged, each side rounded and at least 1. */
export function fitWithin(size: PictureSize, longest: number): PictureSize {
  const scale = Math.min(1, longest / Math.max(size.width, size.height));
  return {
    width: Math.max(1, Math.round(size.width * scale)),
    height: Math.max(1, Math.round(size.height * scale)),
  };
}

/** "data:", the MIME type, ";base64," and the base64 of the bytes. */
export function imageDataUrl(bytes: Uint8Array, mime: string): string {
  return `data:${mime};base64,${base64Encode(bytes)}`;
}

const DATA_URL = /^data:(image\/[^;,\s]+);base64,([A-Za-z0-9+/]*={0,2})$/iu;

/**
 * A "data:" URL of a picture: "data:", a media type beginning "image/", ";base64," and the base64
 * data; the media type lower-cased. Undefined for anything else.
 */
export function parseImageDataUrl(text: string): { readonly mime: string; readonly bytes: Uint8Array } | undefined {
  const match = DATA_URL.exec(text);
  if (match === null) return undefined;
  try {
    return { mime: (match[1] as string).toLowerCase(), bytes: base64Decode(match[2] as string) };
  } catch {
    return undefined;
  }
}
