// What the paste stack page calls: the window's stack (session, history, order, transforms, import)
// and the bridge's run controls. The page takes them as one object, so a preview or a test can hand
// in its own.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { StackRun } from '@vondo/core/library/contracts';
import type { ClipRepository } from '@vondo/core/library/repository';
import { desktopBridge } from '@vondo/core/platform/bridge';
import type { PasteStackProgress, PasteStackStart, StackSession } from '@vondo/core/platform/paste';

export interface PasteStackServices {
  getSession(): Promise<StackSession | undefined>;
  getHistory(): Promise<readonly StackRun[]>;
  setTransform(id: string, transformId: string | null): Promise<void>;
  reorder(id: string, beforeId: string | null): Promise<void>;
  removeMany(ids: readonly string[]): Promise<void>;
  runAgain(run: StackRun): Promise<void>;
  createFromText(lines: readonly string[]): Promise<number>;
  /** A clip's plain text; undefined when it cannot be read here. */
  textOf(clip: ClipItem): Promise<string | undefined>;
  getProgress(): Promise<PasteStackProgress>;
  onProgress(listener: (progress: PasteStackProgress) => void): () => void;
  start(clips: readonly ClipItem[]): Promise<PasteStackStart>;
  pause(paused: boolean): Promise<void>;
  skip(): Promise<void>;
  repeat(): Promise<void>;
  stop(): Promise<void>;
  /** "wayland", "x11", … as the back end reports the session; undefined when it cannot tell. */
  sessionType(): Promise<string | undefined>;
}

/** The run controls of the bridge, shared by the page and the strip. */
export const bridgeRunControls = {
  getProgress: () => desktopBridge.clipboard.getPasteStackProgress(),
  onProgress: (listener: (progress: PasteStackProgress) => void) => desktopBridge.clipboard.onPasteStackProgress(listener),
  pause: (paused: boolean) => desktopBridge.clipboard.pausePasteStack(paused),
  skip: () => desktopBridge.clipboard.skipPasteStack(),
  repeat: () => desktopBridge.clipboard.repeatPasteStack(),
  stop: () => desktopBridge.clipboard.cancelPasteStack(),
};

export function windowStackServices(repo: Pick<ClipRepository, 'stack' | 'lists'>): PasteStackServices {
  return {
    getSession: () => repo.stack.getSession(),
    getHistory: () => repo.stack.getHistory(),
    setTransform: (id, transformId) => repo.stack.setTransform(id, transformId),
    reorder: (id, beforeId) => repo.stack.reorder(id, beforeId),
    removeMany: (ids) => repo.stack.removeMany(ids),
    runAgain: (run) => repo.stack.runAgain(run),
    createFromText: (lines) => repo.stack.createFromText(lines),
    textOf: async (clip) => clip.body ?? (await repo.lists.plaintextOf(clip.id)),
    start: (clips) => desktopBridge.clipboard.pasteStack(clips),
    sessionType: async () => {
      try {
        const report = await desktopBridge.platform.capabilities();
        return typeof report.sessionType === 'string' ? report.sessionType : undefined;
      } catch {
        return undefined;
      }
    },
    ...bridgeRunControls,
  };
}
