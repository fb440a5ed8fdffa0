// What a card puts on a drag: the ordinary drag data every drop target can read, and the native
// drag-out of a file or a picture as a real file (desktop shell only).
import type { InvokeCommand } from '@vondo/core/transport/shell';
import type { CardClip } from './card-text.ts';

/** What the drag data asks of the window's library. */
export interface DragLibrary {
  plaintext(id: string): string;
  htmlFlavor(id: string): string | undefined;
  /** The full picture as a data URL, when this device has it. */
  clipboardImageDataUrl(id: string): Promise<string | null | undefined>;
}

const UNSAFE_NAME = /[\\/:*?"<>|]/gu;

/**
 * The file name a dragged picture gets: its title with \ / : * ? " < > | made "-", trimmed ("Vondo image"
 * when nothing is left); a name ending in a dot and 2 to 8 letters or digits stays, otherwise a dot and
 * the MIME subtype ("jpg" for jpeg) is added, "png" without a type.
 */
export function pictureFileName(title: string, mime: string | undefined): string {
  const name = title.replace(UNSAFE_NAME, '-').trim() || 'Vondo image';
  if (/\.[\p{L}\p{N}]{2,8}$/u.test(name)) return name;
  const subtype = mime === undefined || mime === '' ? 'png' : (mime.split('/')[1] ?? '').replace(/^jpeg$/iu, 'jpg').replace(/[^\p{L}\p{N}]/gu, '');
  return `${name}.${subtype || 'png'}`;
}

/** A local path as a file URL, each segment percent-encoded (a space, "#" or "%" cannot end or bend it). */
export function fileUrl(path: string): string {
  const slashed = path.replace(/\\/gu, '/');
  const absolute = slashed.startsWith('/') ? slashed : `/${slashed}`;
  return `file://${absolute
    .split('/')
    .map((segment) => encodeURIComponent(segment).replace(/%3A/gu, ':'))
    .join('/')}`;
}

const escapeAttribute = (text: string): string => text.replace(/&/gu, '&amp;').replace(/"/gu, '&quot;');
const escapeText = (text: string): string => text.replace(/&/gu, '&amp;').replace(/</gu, '&lt;').replace(/>/gu, '&gt;');

/** The flavours an ordinary drag of the clip carries, in the order they are set. */
export function dragFlavours(clip: CardClip, library: Pick<DragLibrary, 'plaintext' | 'htmlFlavor'>): [string, string][] {
  const concealed = clip.concealed === true;
  const plain = library.plaintext(clip.id) || clip.body || (concealed ? '' : clip.preview);
  const html = library.htmlFlavor(clip.id);
  const flavours: [string, string][] = [['text/plain', plain]];
  if (html !== undefined && html !== '') flavours.push(['text/html', html]);
  const kind = clip.kind as string;
  const path = clip.body || clip.filePath;
  if (kind === 'file' && path) {
    const url = fileUrl(path);
    flavours.push(['text/uri-list', url], ['DownloadURL', `${clip.mime || 'application/octet-stream'}:${clip.title}:${url}`]);
  }
  if (kind === 'image' && clip.imageUrl) {
    flavours.push(['text/uri-list', clip.imageUrl]);
    if (clip.imageUrl.startsWith('data:')) {
      flavours.push(['DownloadURL', `${clip.mime || 'image/png'}:${pictureFileName(clip.title, clip.mime)}:${clip.imageUrl}`]);
    }
  }
  const address = plain.trim();
  if ((kind === 'link' || kind === 'url') && /^https?:\/\//iu.test(address)) {
    flavours.push(['text/uri-list', address]);
    if (html === undefined || html === '') {
      flavours.push(['text/html', `<a href="${escapeAttribute(address)}">${escapeText(clip.title || address)}</a>`]);
    }
  }
  return flavours;
}

/** Puts the clip on an ordinary drag (copy allowed). */
export function fillDragData(event: Pick<DragEvent, 'dataTransfer'>, clip: CardClip, library: Pick<DragLibrary, 'plaintext' | 'htmlFlavor'>): void {
  const data = event.dataTransfer;
  if (data === null) return;
  data.effectAllowed = 'copy';
  for (const [type, value] of dragFlavours(clip, library)) data.setData(type, value);
}

export const DRAG_OUT_FAILED = 'That clip couldn’t be dragged out';
export const NO_FULL_PICTURE = 'The full-resolution image is not available on this device.';

interface PreparedDrag {
  readonly path: string;
  readonly icon: string;
}

/** What the drag-out needs of the window. */
export interface DragOutHost {
  readonly desktop: boolean;
  readonly invoke: InvokeCommand;
  readonly library: DragLibrary;
}

const isDataUrl = (text: string | undefined | null): text is string => typeof text === 'string' && text.startsWith('data:');

function asPrepared(value: unknown): PreparedDrag {
  if (typeof value === 'object' && value !== null && typeof (value as PreparedDrag).path === 'string') {
    const { path, icon } = value as PreparedDrag;
    return { path, icon: typeof icon === 'string' ? icon : '' };
  }
  throw new Error(DRAG_OUT_FAILED);
}

/**
 * Starts the native drag-out of a file or picture clip and answers whether it did (false outside the
 * desktop shell and for other kinds). The shell's drag extension takes one path and an icon in copy
 * mode and answers when the drag has ended; a picture's prepared copy is then cleaned up later.
 * Failures are raised with their own text, or "That clip couldn’t be dragged out".
 */
export async function dragOutNative(host: DragOutHost, given: CardClip, load?: (id: string) => Promise<CardClip | null | undefined>): Promise<boolean> {
  if (!host.desktop || (given.kind !== 'file' && given.kind !== 'image')) return false;
  try {
    const clip = (load === undefined ? undefined : await load(given.id).catch(() => undefined)) ?? given;
    let prepared: PreparedDrag;
    if (clip.kind === 'file') {
      const path = clip.body || clip.filePath || host.library.plaintext(clip.id);
      prepared = asPrepared(await host.invoke('prepare_drag_file', { path }));
    } else {
      const stored = await host.library.clipboardImageDataUrl(clip.id).catch(() => null);
      const dataUrl = isDataUrl(stored) ? stored : isDataUrl(clip.imageUrl) ? clip.imageUrl : isDataUrl(clip.body) ? clip.body : undefined;
      if (dataUrl === undefined) throw new Error(NO_FULL_PICTURE);
      prepared = asPrepared(await host.invoke('prepare_drag_image', { dataUrl, fileName: pictureFileName(clip.title, clip.mime) }));
    }
    await host.invoke('plugin:drag|start_drag', { item: [prepared.path], icon: prepared.icon, mode: 'copy' });
    if (clip.kind === 'image') await host.invoke('schedule_drag_export_cleanup', { path: prepared.path });
    return true;
  } catch (error) {
    const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    throw new Error(text.trim() === '' ? DRAG_OUT_FAILED : text);
  }
}
