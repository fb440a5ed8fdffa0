// Dragging a clip out of a window as a file: a file clip as the file it names, a picture clip as a file
// the back end writes into its drag cache first. The back end checks the picture and the name; this
// module only runs the sequence and turns any failure into one message for the card to show.
import { invoke } from '../transport/shell.ts';

export type DragOutClip =
  | { readonly kind: 'file'; readonly path: string }
  | {
      readonly kind: 'picture';
      readonly title: string;
      readonly mimeType: string;
      /** The full-resolution picture, when this device has it. */
      readonly dataUrl: string | undefined;
    };

export interface PreparedDragFile {
  readonly path: string;
  readonly icon: string;
}

export type DragOutcome = 'dropped' | 'cancelled';

export const DRAG_OUT_FAILED = 'That clip couldn’t be dragged out';
export const NO_FULL_RESOLUTION_PICTURE = 'The full-resolution image is not available on this device.';

type Call = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

const EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/tiff': 'tiff',
};

/** "Title.ext" for a picture clip; the back end makes the name safe for the file system. */
export function dragFileName(title: string, mimeType: string): string {
  const extension = EXTENSIONS[mimeType.toLowerCase()] ?? 'png';
  const base = title.trim() || 'Vondo image';
  return base.toLowerCase().endsWith(`.${extension}`) ? base : `${base}.${extension}`;
}

function messageOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string' && reason !== '') return reason;
  return DRAG_OUT_FAILED;
}

/**
 * Prepares the clip, drags it (one item, copy mode) and, for a picture, asks the back end to remove its
 * export once the drag has ended. Rejects with an Error whose message the card can show.
 */
export async function dragClipOut(clip: DragOutClip, call: Call = invoke): Promise<DragOutcome> {
  let prepared: PreparedDragFile;
  try {
    if (clip.kind === 'file') {
      prepared = await call<PreparedDragFile>('prepare_drag_file', { path: clip.path });
    } else {
      if (!clip.dataUrl) throw new Error(NO_FULL_RESOLUTION_PICTURE);
      prepared = await call<PreparedDragFile>('prepare_drag_image', {
        dataUrl: clip.dataUrl,
        fileName: dragFileName(clip.title, clip.mimeType),
      });
    }
  } catch (reason) {
    throw new Error(messageOf(reason));
  }
  try {
    const ended = await call<{ result: DragOutcome }>('plugin:drag|start_drag', {
      item: [prepared.path],
      icon: prepared.icon,
      mode: 'copy',
    });
    return ended.result;
  } catch (reason) {
    throw new Error(messageOf(reason));
  } finally {
    if (clip.kind === 'picture') {
      // The export goes a minute after the drag, whichever way it ended; a refusal changes nothing here.
      await call('schedule_drag_export_cleanup', { path: prepared.path }).catch(() => undefined);
    }
  }
}
