// Dragging a clip out of a window as a file: a file clip as the file its record names (the back end
// looks it up by the clip's id), a picture clip as a file the back end writes into its drag cache first. The back end checks the picture and the name; this
// module only runs the sequence and turns any failure into one message for the card to show.
import { invoke } from '../transport/shell.ts';

export type DragOutClip =
  /** A file clip: the back end drags the file its stored record names. */
  | { readonly kind: 'file'; readonly clipId: string }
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

const UNSAFE_NAME = /[\\/:*?"<>|]/gu;

/**
 * The file name a dragged picture gets: its title with \ / : * ? " < > | made "-", trimmed ("Vondo image"
 * when nothing is left); a name ending in a dot and 2 to 8 letters or digits stays, otherwise a dot and
 * the MIME subtype ("jpg" for jpeg) is added, "png" without a type. The back end still makes the name safe
 * for the file system.
 */
export function pictureFileName(title: string, mime: string | undefined): string {
  const name = title.replace(UNSAFE_NAME, '-').trim() || 'Vondo image';
  if (/\.[\p{L}\p{N}]{2,8}$/u.test(name)) return name;
  const subtype =
    mime === undefined || mime === ''
      ? 'png'
      : (mime.split('/')[1] ?? '').replace(/^jpeg$/iu, 'jpg').replace(/[^\p{L}\p{N}]/gu, '');
  return `${name}.${subtype || 'png'}`;
}

function messageOf(reason: unknown): string {
  if (reason instanceof Error && reason.message.trim() !== '') return reason.message;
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
      prepared = await call<PreparedDragFile>('prepare_drag_file', { clipId: clip.clipId });
    } else {
      if (!clip.dataUrl) throw new Error(NO_FULL_RESOLUTION_PICTURE);
      prepared = await call<PreparedDragFile>('prepare_drag_image', {
        dataUrl: clip.dataUrl,
        fileName: pictureFileName(clip.title, clip.mimeType),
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
