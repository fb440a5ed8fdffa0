// Reading a picture into the composer: a file from the chooser, a drop or the clipboard passes one
// guard (an image type, at most 8 MB before and after reading, decodable) and comes back with its data
// URL, bytes and size. Reading the clipboard goes through the webview first and, inside the desktop
// shell, through the back end when the webview offers no picture.
import { base64Encode } from '@vondo/core/keys/bytes';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { PICTURE_LIMIT_BYTES, pictureTooLarge } from './composer-model.ts';
import type { ComposedPicture } from './composer-model.ts';

export const NOT_AN_IMAGE = 'Choose an image file.';
export const UNREADABLE_IMAGE = 'Vondo could not read this image. Try another file.';
export const NO_CLIPBOARD_IMAGE = 'No image on the clipboard.';
export const UNREADABLE_CLIPBOARD = 'Vondo could not read the clipboard.';

/** A refusal whose message is shown as it is. */
export class PictureRefused extends Error {}

/** The width and height of an encoded picture, from the page's own decoder. */
export function decodedSize(dataUrl: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error('undecodable'));
    image.src = dataUrl;
  });
}

/**
 * Reads `file` as a picture. `current` tells whether the read is still wanted: when it turns false
 * the read answers undefined, whatever it found. Refusals throw `PictureRefused` with the message to
 * show; any other failure is an unreadable picture.
 */
export async function readPicture(file: Blob & { readonly name?: string }, current: () => boolean): Promise<ComposedPicture | undefined> {
  if (!file.type.startsWith('image/')) throw new PictureRefused(NOT_AN_IMAGE);
  if (file.size > PICTURE_LIMIT_BYTES) throw new PictureRefused(pictureTooLarge(file.size));
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (!current()) return undefined;
    if (bytes.length > PICTURE_LIMIT_BYTES) throw new PictureRefused(pictureTooLarge(bytes.length));
    const dataUrl = `data:${file.type};base64,${base64Encode(bytes)}`;
    const { width, height } = await decodedSize(dataUrl);
    if (!current()) return undefined;
    if (width <= 0 || height <= 0) throw new Error('undecodable');
    return { dataUrl, bytes, mime: file.type, dimensions: `${width}×${height}`, name: file.name ?? '', size: bytes.length };
  } catch (failure) {
    if (failure instanceof PictureRefused) throw failure;
    throw new PictureRefused(UNREADABLE_IMAGE);
  }
}

const PASTED_NAME = 'Pasted image';

async function webviewClipboardPicture(): Promise<File | null | undefined> {
  if (typeof navigator.clipboard?.read !== 'function') return undefined;
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = item.types.find((entry) => entry.startsWith('image/'));
    if (type !== undefined) return new File([await item.getType(type)], PASTED_NAME, { type });
  }
  return null;
}

const SIGNATURES: readonly (readonly [mime: string, at: number, bytes: readonly number[]])[] = [
  ['image/png', 0, [0x89, 0x50, 0x4e, 0x47]],
  ['image/jpeg', 0, [0xff, 0xd8, 0xff]],
  ['image/gif', 0, [0x47, 0x49, 0x46, 0x38]],
  ['image/webp', 8, [0x57, 0x45, 0x42, 0x50]],
  ['image/bmp', 0, [0x42, 0x4d]],
];

/** The picture type its leading bytes announce; empty when none (the read then refuses it). */
export function sniffPictureType(bytes: Uint8Array): string {
  const found = SIGNATURES.find(([, at, signature]) => signature.every((byte, index) => bytes[at + index] === byte));
  return found === undefined ? '' : found[0];
}

async function shellClipboardPicture(): Promise<File | null> {
  const reply = await invoke<ArrayBuffer | null>('read_clipboard_image');
  if (reply === null || reply === undefined) return null;
  const bytes = new Uint8Array(reply);
  if (bytes.length === 0) return null;
  return new File([bytes], PASTED_NAME, { type: sniffPictureType(bytes) });
}

/**
 * The first picture on the clipboard as a file named "Pasted image"; null when there is none.
 * Failures throw `PictureRefused` with the clipboard's message.
 */
export async function clipboardPicture(): Promise<File | null> {
  let found: File | null | undefined;
  try {
    found = await webviewClipboardPicture();
  } catch {
    found = undefined;
  }
  if (found) return found;
  if (!isDesktopShell()) {
    if (found === undefined) throw new PictureRefused(UNREADABLE_CLIPBOARD);
    return null;
  }
  try {
    return await shellClipboardPicture();
  } catch {
    throw new PictureRefused(UNREADABLE_CLIPBOARD);
  }
}

/** The clipboard's text: the back end's read inside the desktop shell, the webview's elsewhere. */
export async function clipboardText(): Promise<string> {
  try {
    if (isDesktopShell()) return (await invoke<string | null>('read_clipboard')) ?? '';
    return await navigator.clipboard.readText();
  } catch {
    throw new PictureRefused(UNREADABLE_CLIPBOARD);
  }
}
