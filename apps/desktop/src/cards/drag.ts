// What a card puts on a drag: the ordinary drag data every drop target can read, and the native
// drag-out of a file or a picture as a real file (desktop shell only).
import type { InvokeCommand } from '@vondo/core/transport/shell';
import { DRAG_OUT_FAILED, NO_FULL_RESOLUTION_PICTURE, dragClipOut, pictureFileName, type DragOutClip } from '@vondo/core/platform/drag-out';
import type { CardClip } from './card-text.ts';

export { pictureFileName };

/** What the drag data asks of the window's library. */
export interface DragLibrary {
  plaintext(id: string): string;
  htmlFlavor(id: string): string | undefined;
  /** The full picture as a data URL, when this device has it. */
  clipboardImageDataUrl(id: string): Promise<string | null | undefined>;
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

export { DRAG_OUT_FAILED };
export const NO_FULL_PICTURE = NO_FULL_RESOLUTION_PICTURE;

/** What the drag-out needs of the window. */
export interface DragOutHost {
  readonly desktop: boolean;
  readonly invoke: InvokeCommand;
  readonly library: DragLibrary;
}

const isDataUrl = (text: string | undefined | null): text is string => typeof text === 'string' && text.startsWith('data:');

/** The file a file clip names, or the full picture of a picture clip, for the drag-out sequence. */
async function dragSource(host: DragOutHost, clip: CardClip): Promise<DragOutClip> {
  if (clip.kind === 'file') return { kind: 'file', clipId: clip.id };
  const stored = await host.library.clipboardImageDataUrl(clip.id).catch(() => null);
  const dataUrl = isDataUrl(stored) ? stored : isDataUrl(clip.imageUrl) ? clip.imageUrl : isDataUrl(clip.body) ? clip.body : undefined;
  return { kind: 'picture', title: clip.title, mimeType: clip.mime ?? '', dataUrl };
}

/**
 * Starts the native drag-out of a file or picture clip and answers whether it did (false outside the
 * desktop shell and for other kinds). Failures are raised with their own text, or "That clip couldn’t be
 * dragged out".
 */
export async function dragOutNative(host: DragOutHost, given: CardClip, load?: (id: string) => Promise<CardClip | null | undefined>): Promise<boolean> {
  if (!host.desktop || (given.kind !== 'file' && given.kind !== 'image')) return false;
  // A file clip needs nothing loaded: the back end finds its file from the id, while the button is held.
  const clip = (load === undefined || given.kind === 'file' ? undefined : await load(given.id).catch(() => undefined)) ?? given;
  await dragClipOut(await dragSource(host, clip), async <T,>(command: string, args: Record<string, unknown>) => (await host.invoke(command, args)) as T);
  return true;
}
