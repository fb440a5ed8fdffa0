// The clip detail as a window mounts it: the panel is loaded on first use, reads the open clip from the
// window's list, and runs the library actions it is handed through the window's repository.
import { Suspense, lazy, useMemo, useState } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import { clipRepo } from '../library/clip-repo.ts';
import { useCollections, useDevices, useLibraryClips } from '../library/useLibrary.ts';
import { showToast } from '../ui/Toast.tsx';
import type { CardClip } from '../cards/card-text.ts';
import type { ChosenType } from './ClipDetail.tsx';
import { DetailServicesProvider } from './services.tsx';
import type { DetailServices } from './services.tsx';
import { windowDetailServices } from './window-services.ts';

const ClipDetail = lazy(() => import('./ClipDetail.tsx'));

const failed = (what: string) => (error: unknown) => showToast(`${what}: ${error instanceof Error ? error.message : String(error)}`);

/** What a window does in place of the panel's own library actions (the main window's notices and undo list). */
export interface DetailActions {
  togglePin(clip: CardClip): void;
  addToStack(clip: CardClip): void;
  remove(clip: CardClip): void;
  conceal(clip: CardClip): void;
  copy(clip: CardClip): void;
  copyText(text: string): void;
  save(clip: CardClip, changes: { title: string; body: string }): Promise<void>;
  setType(clip: CardClip, type: ChosenType): Promise<void>;
  setCollection(clip: CardClip, collectionId: string, present: boolean): void;
}

/** The open clip's panel; `clipId` null closes it (after its closing animation). */
export function DetailHost({
  clipId,
  onClose,
  onOpenClip,
  services,
  actions,
  findClip,
}: {
  clipId: string | null;
  onClose: () => void;
  onOpenClip: (id: string) => void;
  services?: DetailServices;
  actions?: DetailActions;
  /** The open clip where the window's list is not the repository's. */
  findClip?: (id: string) => CardClip | undefined;
}) {
  const clips = useLibraryClips();
  const collections = useCollections();
  const devices = useDevices();
  const given = useMemo(() => services ?? windowDetailServices(), [services]);
  const [shown, setShown] = useState<CardClip | null>(null);
  // The folders the library's snippets already use, offered by the snippet settings editor.
  const snippetFolders = useMemo(() => [...new Set(clips.map((item) => normalizeSnippetSettings((item as CardClip).snippet).folder ?? '').filter((folder) => folder !== ''))].sort(), [clips]);
  const current = clipId === null ? undefined : (findClip?.(clipId) ?? (clips.find((clip) => clip.id === clipId) as CardClip | undefined));
  // The last clip shown stays while the panel slides out.
  if (current !== undefined && current !== shown) setShown(current);
  if (shown === null) return null;
  const clip = current ?? shown;
  const repo = clipRepo();
  const peers = Array.isArray(devices) ? Math.max(0, devices.length - 1) : 0;
  const run: DetailActions = actions ?? {
    togglePin: (item) => void repo.edits.togglePin(item.id).catch(failed('Pin failed')),
    addToStack: (item) => void repo.stack.add(item.id).then(() => showToast('Added to the stack'), failed('Could not add it')),
    remove: (item) => {
      onClose();
      void repo.trash.remove([item.id]).catch(failed('Could not delete it'));
    },
    conceal: (item) => void repo.bulk.bulkSetSensitive([item.id], true).catch(failed('Could not change it')),
    copy: (item) =>
      void given
        .plaintextOf(item.id)
        .then((text) => desktopBridge.clipboard.copyText(text))
        .then(() => showToast('Copied'), failed('Copy failed')),
    copyText: (text) => void desktopBridge.clipboard.copyText(text).then(() => showToast('Copied'), failed('Copy failed')),
    save: (item, changes) => repo.edits.editClip(item.id, changes).catch(failed('Could not save it')),
    setType: async (item, type) => {
      await repo.edits.setClipType(item.id, type);
      showToast(type === 'auto' ? 'Type detected' : 'Type updated');
    },
    setCollection: (item, collectionId, present) => void repo.edits.setClipCollection(item.id, collectionId, present).catch(failed('Could not file it')),
  };
  return (
    <DetailServicesProvider services={given}>
      <Suspense fallback={null}>
        <ClipDetail
          clip={clip}
          open={current !== undefined}
          onExited={() => setShown(null)}
          onClose={onClose}
          onTogglePin={() => run.togglePin(clip)}
          onAddToStack={() => run.addToStack(clip)}
          onDelete={() => run.remove(clip)}
          onConceal={() => run.conceal(clip)}
          onCopy={() => run.copy(clip)}
          onCopyText={(text) => run.copyText(text)}
          onSave={(changes) => run.save(clip, changes)}
          onSetType={(type: ChosenType) => run.setType(clip, type)}
          collections={collections.map((collection) => ({ id: collection.id, name: collection.name, icon: collection.icon }))}
          onSetCollection={(collection, present) => run.setCollection(clip, collection.id, present)}
          onOpenClip={onOpenClip}
          peerCount={peers}
          snippetFolders={snippetFolders}
        />
      </Suspense>
    </DetailServicesProvider>
  );
}
