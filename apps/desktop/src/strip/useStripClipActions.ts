// What the paste strip does with a card: paste it (plain, or keeping the strip open), copy it, add it
// to the stack, delete it, or drag it out; a failure shows in the strip, a paste's also on the HUD.
import { useCallback } from 'react';
import type { DragEvent as ReactDragEvent, RefObject } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { ClipRepository } from '@vondo/core/library/repository';
import { logInfo, logWarn } from '@vondo/core/log/log';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { showHud } from '@vondo/core/platform/hud';
import { callNative, errorMessage } from '@vondo/core/platform/native';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { dragOutNative, fillDragData } from '../cards/drag.ts';
import type { DragOutHost } from '../cards/drag.ts';
import { AUTH_CANCELLED, pasteFailureView } from './paste-outcome.ts';

export interface PasteOptions {
  readonly plainText?: boolean;
  readonly keepOpen?: boolean;
}

/** What the strip changes in the library, besides reading its list. */
export interface StripActions {
  readonly whenStarted: ClipRepository['whenStarted'];
  readonly search: Pick<ClipRepository['search'], 'query'>;
  readonly stack: Pick<ClipRepository['stack'], 'add'>;
  readonly bulk: Pick<ClipRepository['bulk'], 'bulkRemove'>;
  readonly edits: Pick<ClipRepository['edits'], 'togglePin'>;
  readonly lists: Pick<ClipRepository['lists'], 'refresh' | 'plaintext' | 'htmlFlavor'>;
  readonly pictures: Pick<ClipRepository['pictures'], 'clipboardImageDataUrl'>;
}

export const hide = () => callNative('hide_paste_strip', {}, undefined).catch(() => undefined);

export interface StripClipActions {
  readonly pasteItem: (clip: ClipItem | undefined, options?: PasteOptions) => Promise<void>;
  /** Pastes the card at `index` of the list as it is now (events and keys, never during a render). */
  readonly paste: (index: number, options?: PasteOptions) => Promise<void>;
  readonly copy: (clip: ClipItem) => Promise<void>;
  readonly addToStack: (clip: ClipItem | undefined) => Promise<void>;
  readonly remove: (clip: ClipItem | undefined) => Promise<void>;
  readonly dragStart: (event: ReactDragEvent<HTMLButtonElement>, clip: ClipItem) => void;
}

export interface StripClipInputs {
  readonly repo: StripActions;
  /** Reads a clip in full before it leaves, when the list holds only its start. */
  readonly hydrate: ((clip: ClipItem) => Promise<ClipItem>) | undefined;
  readonly itemsRef: RefObject<readonly ClipItem[]>;
  readonly setError: (error: string | null) => void;
  /** Takes a deleted card off the list at once. */
  readonly onRemoved: (id: string) => void;
}

export function useStripClipActions({ repo, hydrate, itemsRef, setError, onRemoved }: StripClipInputs): StripClipActions {
  const pasteItem = useCallback(
    async (clip: ClipItem | undefined, options: PasteOptions = {}) => {
      if (!clip) {
        logInfo('strip.paste.skipped', { reason: 'indexed-clip-unavailable' });
        return;
      }
      const fields = { clipId: clip.id, kind: clip.kind, plainText: options.plainText === true, keepOpen: options.keepOpen === true };
      logInfo('strip.paste.started', fields);
      setError(null);
      try {
        const full = hydrate === undefined ? clip : await hydrate(clip);
        logInfo('strip.paste.resolved', { clipId: clip.id, hydrated: hydrate !== undefined });
        await desktopBridge.clipboard.paste(full, { plainText: options.plainText === true });
        logInfo('strip.paste.completed', fields);
        if (options.keepOpen !== true) await hide();
      } catch (failure) {
        logWarn('strip.paste.failed', fields, failure);
        const view = pasteFailureView(errorMessage(failure));
        setError(view.error);
        if (view.hud) await showHud(view.hud);
      }
    },
    [hydrate, setError],
  );
  /** Pastes the card at `index` of the list as it is now (events and keys, never during a render). */
  const paste = useCallback(
    (index: number, options: PasteOptions = {}) => pasteItem(itemsRef.current[index], options),
    [pasteItem, itemsRef],
  );

  const copy = useCallback(
    async (clip: ClipItem) => {
      try {
        await desktopBridge.clipboard.copy(hydrate === undefined ? clip : await hydrate(clip));
        await hide();
      } catch (failure) {
        logWarn('strip.copy.failed', { clipId: clip.id }, failure);
        const text = errorMessage(failure);
        if (text !== AUTH_CANCELLED) setError(text || 'Couldn’t copy that clip');
      }
    },
    [hydrate, setError],
  );

  const addToStack = useCallback(
    async (clip: ClipItem | undefined) => {
      if (!clip) return;
      try {
        await repo.stack.add(clip.id);
      } catch (failure) {
        setError(errorMessage(failure) || 'Couldn’t add that to the stack');
      }
    },
    [repo, setError],
  );

  const remove = useCallback(
    async (clip: ClipItem | undefined) => {
      if (!clip) return;
      onRemoved(clip.id);
      try {
        await repo.bulk.bulkRemove([clip.id]);
      } catch (failure) {
        logWarn('strip.delete.failed', { clipId: clip.id }, failure);
      }
    },
    [repo, onRemoved],
  );

  const dragStart = useCallback(
    (event: ReactDragEvent<HTMLButtonElement>, clip: ClipItem) => {
      const library = { plaintext: (id: string) => repo.lists.plaintext(id), htmlFlavor: (id: string) => repo.lists.htmlFlavor(id) };
      fillDragData(event, clip, library);
      if (!isDesktopShell() || (clip.kind !== 'file' && clip.kind !== 'image')) return;
      // Files and pictures leave as real files through the shell's own drag.
      event.preventDefault();
      const host: DragOutHost = {
        desktop: true,
        invoke: (command, args, options) => invoke(command, args, options),
        library: { ...library, clipboardImageDataUrl: (id) => repo.pictures.clipboardImageDataUrl(id) },
      };
      dragOutNative(host, clip, hydrate === undefined ? undefined : (id) => hydrate({ ...clip, id })).catch((failure: unknown) => {
        logWarn('strip.file-drag.failed', { clipId: clip.id, kind: clip.kind }, failure);
        setError(errorMessage(failure));
      });
    },
    [repo, hydrate, setError],
  );

  return { pasteItem, paste, copy, addToStack, remove, dragStart };
}
