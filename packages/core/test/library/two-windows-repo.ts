// One window of the two-window checks whose repository lives in this page: its list as ids and pins,
// counted list notifications, clip writes made as the library's own edits make them, and a gate that
// holds back the events the repository hears. The double's windows and both real windows of the
// shell are driven through this.

import type { ClipRepository } from '../../src/library/repository.ts';
import { stampEdit } from '../../src/records/stamping.ts';
import type { ListenEvent } from '../../src/storage/seams.ts';
import { sealedTextClip } from '../records/fixtures.ts';
import type { WindowUnderTest } from './two-windows.ts';

/** Writes a text clip the way the library's own edits do, without announcing it. */
export async function writeTextClip(repo: ClipRepository, text: string): Promise<string> {
  const engine = await repo.getEngine();
  const clip = sealedTextClip(engine, text);
  await engine.storage.commitClipMutations([clip], []);
  return clip.id;
}

/** Pins or unpins a clip as the library's edits do: a stamped write, then the announcement. */
export async function setPinned(repo: ClipRepository, id: string, pinned: boolean): Promise<void> {
  const engine = await repo.getEngine();
  const clip = await engine.storage.getClip(id);
  if (clip === null) throw new Error(`no clip ${id}`);
  await engine.storage.commitClipMutations([stampEdit(clip, { pinned }, engine.clock.tick(), new Date().toISOString())], []);
  await repo.lists.publishClipChanges([id]);
}

/** Passes events to a repository's handlers while open; while shut, the window misses them. */
export class EventGate {
  open = true;

  wrap(listen: ListenEvent): ListenEvent {
    return (event, handler) =>
      listen(event, (message) => {
        if (this.open) handler(message);
      });
  }
}

/** The window over a started repository of this page; `focus` makes the window gain focus. */
export function repositoryWindow(repo: ClipRepository, focus: () => void | Promise<void>): WindowUnderTest {
  let notices = 0;
  let counting = false;
  return {
    list: async () => repo.lists.getSnapshot().map((item) => ({ id: item.id, pinned: item.pinned })),
    countNotices: async () => {
      notices = 0;
      if (counting) return;
      counting = true;
      repo.lists.subscribe(() => {
        notices += 1;
      });
    },
    notices: async () => notices,
    writeText: (text) => writeTextClip(repo, text),
    publish: (ids) => repo.lists.publishClipChanges(ids),
    setPinned: (id, pinned) => setPinned(repo, id, pinned),
    focus: async () => {
      await focus();
    },
  };
}
