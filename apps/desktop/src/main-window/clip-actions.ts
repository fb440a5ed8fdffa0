// What the main window does when its cards or its clip detail act on a clip: each action runs through
// the library repository, reports itself as a notice (or, for bulk changes, as an undo entry), and,
// while the back end's native list shows the library, keeps that list in step.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { HudAlert } from '@vondo/core/platform/hud';
import { pasteFailureView } from '../strip/paste-outcome.ts';
import type { BulkResult } from './notices.ts';

/** A bulk change as the repository answers it. */
export interface RepoBulkResult {
  readonly changed: number;
  readonly label: string;
  readonly note?: string;
  readonly revert?: () => Promise<unknown>;
}

/** The parts of the library repository the actions use. */
export interface ActionRepo {
  readonly edits: {
    togglePin(id: string): Promise<void>;
    editClip(id: string, changes: { readonly title?: string; readonly body?: string }): Promise<void>;
    setClipType(id: string, kind: string): Promise<void>;
  };
  readonly bulk: {
    bulkRemove(ids: readonly string[]): Promise<RepoBulkResult>;
    bulkSetCollection(ids: readonly string[], collectionId: string, present: boolean): Promise<RepoBulkResult>;
    bulkSetSensitive(ids: readonly string[], sensitive: boolean): Promise<RepoBulkResult>;
  };
  readonly stack: { add(id: string): Promise<void>; getIdsSnapshot(): readonly string[] };
  readonly lists: { plaintextOf(id: string): Promise<string> };
  readonly sync: { getStatus(): string };
  /** The device list, this device included: with no other device nothing syncs, so nothing is queued. */
  readonly devices: { readonly snapshot: { get(): readonly unknown[] } };
}

/** The back end's list of the main window, present only while it shows the library. */
export interface ActionNativeList {
  detail(id: string): Promise<ClipItem | null>;
  optimisticPinned(id: string, pinned: boolean): void;
  reloadMain(): Promise<void>;
  adjustCollectionCount(id: string, delta: number): void;
  refreshMainItems(ids: readonly string[]): Promise<void>;
  reloadMainCounts(): Promise<void>;
}

export interface ClipActionHost {
  /** The window's repository, asked for only when an action runs. */
  readonly repo: () => ActionRepo;
  readonly clipboard: {
    copy(clip: ClipItem): Promise<void>;
    /** False when the user cancelled (a snippet's fill-in answered no). */
    paste(clip: ClipItem, options: { readonly plainText: boolean }): Promise<boolean>;
    copyText(text: string): Promise<void>;
  };
  readonly native: () => ActionNativeList | undefined;
  readonly show: (message: string) => void;
  readonly addResult: (result: BulkResult) => void;
  readonly hud: (alert: HudAlert) => Promise<void>;
  /** Closes the open clip when it is among the ids. */
  readonly closeOpen: (ids: readonly string[]) => void;
  /** Reads the open clip again when it is among the ids. */
  readonly refetchOpen: (ids: readonly string[]) => void;
}

export interface MainClipActions {
  copy(clip: ClipItem): Promise<void>;
  paste(clip: ClipItem, plainText: boolean): Promise<void>;
  copyPlain(clip: ClipItem): Promise<void>;
  togglePin(clip: ClipItem): Promise<void>;
  addToStack(clip: ClipItem): Promise<void>;
  /** Resolves false when the change failed (a notice said why). */
  setCollection(ids: readonly string[], collectionId: string, present: boolean): Promise<boolean>;
  /** Resolves false when the delete failed (a notice said why). */
  remove(ids: readonly string[]): Promise<boolean>;
  setConcealed(ids: readonly string[], concealed: boolean): Promise<void>;
  save(id: string, changes: { readonly title?: string; readonly body?: string }, quietSuccess?: boolean): Promise<void>;
  setType(id: string, kind: string): Promise<void>;
}

const AUTH_CANCELLED = 'Authentication cancelled';

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

/** The error's own text, else the fallback. */
const failureText = (error: unknown, fallback: string): string => messageOf(error) || fallback;

/** A repository's bulk result as an entry of the undo list; `after` runs once its undo is done. */
export const undoable = (result: RepoBulkResult, after?: () => Promise<void>): BulkResult => {
  const { revert } = result;
  return {
    label: result.label,
    changed: result.changed,
    ...(result.note === undefined ? {} : { note: result.note }),
    ...(revert === undefined
      ? {}
      : {
          undo: async () => {
            await revert();
            await after?.();
          },
        }),
  };
};

export function mainClipActions(host: ClipActionHost): MainClipActions {
  const { show } = host;

  /** With the native list, a clip listed without its text is read in full first. */
  const complete = async (clip: ClipItem): Promise<ClipItem> => {
    const native = host.native();
    if (native === undefined || clip.body !== undefined) return clip;
    return (await native.detail(clip.id)) ?? clip;
  };

  /** After a membership change or its undo: the counts move by `delta`, then the clips are read again. */
  const settleMembership = async (ids: readonly string[], collectionId: string, delta: number): Promise<void> => {
    const native = host.native();
    if (native === undefined) return;
    native.adjustCollectionCount(collectionId, delta);
    await native.refreshMainItems(ids).catch(() => undefined);
    await native.reloadMainCounts().catch(() => undefined);
    host.refetchOpen(ids);
  };

  return {
    async copy(clip) {
      try {
        await host.clipboard.copy(await complete(clip));
        show('Copied');
      } catch (error) {
        if (messageOf(error) !== AUTH_CANCELLED) show(failureText(error, 'Could not copy'));
      }
    },

    async paste(clip, plainText) {
      try {
        if (await host.clipboard.paste(await complete(clip), { plainText })) show('Pasted');
      } catch (error) {
        const view = pasteFailureView(messageOf(error));
        // Only on the clipboard: the HUD says which keys finish the paste.
        if (view.error === null && view.hud !== null) await host.hud(view.hud).catch(() => undefined);
        else if (view.error !== null) show(messageOf(error) || 'Could not paste');
      }
    },

    async copyPlain(clip) {
      if (clip.concealed === true) return;
      try {
        const text = clip.body ?? ((await host.repo().lists.plaintextOf(clip.id).catch(() => '')) || clip.preview);
        await host.clipboard.copyText(text);
        show('Copied');
      } catch (error) {
        show(failureText(error, 'Could not copy'));
      }
    },

    async togglePin(clip) {
      const native = host.native();
      native?.optimisticPinned(clip.id, clip.pinned !== true);
      try {
        await host.repo().edits.togglePin(clip.id);
      } catch (error) {
        if (native !== undefined) await native.reloadMain().catch(() => undefined);
        show(failureText(error, 'Could not update clip'));
      }
    },

    async addToStack(clip) {
      if (host.repo().stack.getIdsSnapshot().includes(clip.id)) {
        show('Already in the stack');
        return;
      }
      try {
        await host.repo().stack.add(clip.id);
        show(`Added to stack · ${host.repo().stack.getIdsSnapshot().length}`);
      } catch (error) {
        show(failureText(error, 'Could not add to stack'));
      }
    },

    async setCollection(ids, collectionId, present) {
      try {
        const result = await host.repo().bulk.bulkSetCollection(ids, collectionId, present);
        const delta = present ? result.changed : -result.changed;
        host.addResult(undoable(result, () => settleMembership(ids, collectionId, -delta)));
        if (result.changed > 0) await settleMembership(ids, collectionId, delta);
        return true;
      } catch (error) {
        show(failureText(error, 'Could not update clip'));
        return false;
      }
    },

    async remove(ids) {
      host.closeOpen(ids);
      try {
        host.addResult(undoable(await host.repo().bulk.bulkRemove(ids)));
        return true;
      } catch (error) {
        show(failureText(error, 'Could not delete clip'));
        return false;
      }
    },

    async setConcealed(ids, concealed) {
      try {
        host.addResult(undoable(await host.repo().bulk.bulkSetSensitive(ids, concealed)));
      } catch (error) {
        show(failureText(error, 'Could not update clip'));
      }
    },

    async save(id, changes, quietSuccess = false) {
      try {
        await host.repo().edits.editClip(id, changes);
        const status = host.repo().sync.getStatus();
        const syncing = host.repo().devices.snapshot.get().length > 1;
        if (syncing && (status === 'offline' || status === 'paused')) show('Queued');
        else if (!quietSuccess) show('Saved');
      } catch (error) {
        show(failureText(error, 'Could not save'));
        throw error;
      }
    },

    async setType(id, kind) {
      try {
        await host.repo().edits.setClipType(id, kind);
        const native = host.native();
        if (native !== undefined) {
          await native.refreshMainItems([id]).catch(() => undefined);
          host.refetchOpen([id]);
        }
        show(kind === 'auto' ? 'Type detected' : 'Type updated');
      } catch (error) {
        show(failureText(error, 'Could not update clip'));
      }
    },
  };
}
