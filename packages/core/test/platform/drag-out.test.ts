import { describe, expect, it } from 'vitest';
import {
  DRAG_OUT_FAILED,
  NO_FULL_RESOLUTION_PICTURE,
  dragClipOut,
  pictureFileName,
  type DragOutClip,
} from '../../src/platform/drag-out.ts';

/** A back end that records every call and answers from `replies` (a function throws its rejection). */
function backEnd(replies: Record<string, unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const call = async <T>(command: string, args: Record<string, unknown>): Promise<T> => {
    calls.push([command, args]);
    const reply = replies[command];
    if (typeof reply === 'function') return (reply as () => T)();
    return reply as T;
  };
  return { calls, call };
}

const picture: DragOutClip = { kind: 'picture', title: 'Chart: Q3', mimeType: 'image/jpeg', dataUrl: 'data:image/jpeg;base64,AA==' };
const prepared = { path: '/cache/drag-exports/1/Chart- Q3.jpg', icon: '/cache/drag-exports/1/Chart- Q3.jpg' };

describe('dragClipOut', () => {
  it('drags a file clip by its id, in place, and schedules no cleanup', async () => {
    const { calls, call } = backEnd({
      prepare_drag_file: { path: '/home/u/a.txt', icon: '/cache/drag-exports/vondo-drag.png' },
      'plugin:drag|start_drag': { result: 'dropped' },
    });
    await expect(dragClipOut({ kind: 'file', clipId: 'clip-1' }, call)).resolves.toBe('dropped');
    expect(calls).toEqual([
      ['prepare_drag_file', { clipId: 'clip-1' }],
      ['plugin:drag|start_drag', { item: ['/home/u/a.txt'], icon: '/cache/drag-exports/vondo-drag.png', mode: 'copy' }],
    ]);
  });

  it('cleans up a picture export after the drag, also when it was cancelled or failed', async () => {
    for (const start of [{ result: 'cancelled' }, () => Promise.reject(new Error('The drag could not start'))]) {
      const { calls, call } = backEnd({ prepare_drag_image: prepared, 'plugin:drag|start_drag': start });
      const outcome = dragClipOut(picture, call);
      if (typeof start === 'function') await expect(outcome).rejects.toThrow('The drag could not start');
      else await expect(outcome).resolves.toBe('cancelled');
      expect(calls[0]).toEqual(['prepare_drag_image', { dataUrl: 'data:image/jpeg;base64,AA==', fileName: 'Chart- Q3.jpg' }]);
      expect(calls.at(-1)).toEqual(['schedule_drag_export_cleanup', { path: prepared.path }]);
    }
  });

  it.each([
    ['an error keeps its message', () => Promise.reject(new Error('Unable to decode drag image: not a picture')), 'Unable to decode drag image: not a picture'],
    ['a text becomes the message', () => Promise.reject('The drag source is not a file'), 'The drag source is not a file'],
    ['anything else is the general sentence', () => Promise.reject(undefined), DRAG_OUT_FAILED],
    ['an empty text too', () => Promise.reject(''), DRAG_OUT_FAILED],
  ])('%s', async (_name, reply, message) => {
    const { calls, call } = backEnd({ prepare_drag_image: reply });
    await expect(dragClipOut(picture, call)).rejects.toThrow(new Error(message));
    expect(calls.map(([command]) => command)).toEqual(['prepare_drag_image']);
  });

  it('a picture without its full resolution is not prepared', async () => {
    const { calls, call } = backEnd({});
    await expect(dragClipOut({ ...picture, dataUrl: undefined } as DragOutClip, call)).rejects.toThrow(NO_FULL_RESOLUTION_PICTURE);
    expect(calls).toEqual([]);
  });
});

describe('pictureFileName', () => {
  it.each([
    ['Chart', 'image/png', 'Chart.png'],
    ['photo.JPG', 'image/jpeg', 'photo.JPG'],
    ['Screen: shot', 'image/jpeg', 'Screen- shot.jpg'],
    [' / ', 'image/webp', '-.webp'],
    ['  ', 'image/webp', 'Vondo image.webp'],
    ['scan', 'image/svg+xml', 'scan.svgxml'],
    ['scan', undefined, 'scan.png'],
  ])('%s (%s) → %s', (title, mime, name) => {
    expect(pictureFileName(title, mime)).toBe(name);
  });
});
