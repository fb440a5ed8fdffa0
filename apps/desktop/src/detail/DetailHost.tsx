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

/** The open clip's panel; `clipId` null closes it (after its closing animation). */
export function DetailHost({ clipId, onClose, onOpenClip, services }: { clipId: string | null; onClose: () => void; onOpenClip: (id: string) => void; services?: DetailServices }) {
  const clips = useLibraryClips();
  const collections = useCollections();
  const devices = useDevices();
  const given = useMemo(() => services ?? windowDetailServices(), [services]);
  const [shown, setShown] = useState<CardClip | null>(null);
  // The folders the library's snippets already use, offered by the snippet settings editor.
  const snippetFolders = useMemo(() => [...new Set(clips.map((item) => normalizeSnippetSettings((item as CardClip).snippet).folder ?? '').filter((folder) => folder !== ''))].sort(), [clips]);
  const current = clipId === null ? undefined : (clips.find((clip) => clip.id === clipId) as CardClip | undefined);
  // The last clip shown stays while the panel slides out.
  if (current !== undefined && current !== shown) setShown(current);
  if (shown === null) return null;
  const clip = current ?? shown;
  const repo = clipRepo();
  const peers = Array.isArray(devices) ? Math.max(0, devices.length - 1) : 0;
  return (
    <DetailServicesProvider services={given}>
      <Suspense fallback={null}>
        <ClipDetail
          clip={clip}
          open={current !== undefined}
          onExited={() => setShown(null)}
          onClose={onClose}
          onTogglePin={() => void repo.edits.togglePin(clip.id).catch(failed('Pin failed'))}
          onAddToStack={() => void repo.stack.add(clip.id).then(() => showToast('Added to the stack'), failed('Could not add it'))}
          onDelete={() => {
            onClose();
            void repo.trash.remove([clip.id]).catch(failed('Could not delete it'));
          }}
          onConceal={() => void repo.bulk.bulkSetSensitive([clip.id], true).catch(failed('Could not change it'))}
          onCopy={() =>
            void given
              .plaintextOf(clip.id)
              .then((text) => desktopBridge.clipboard.copyText(text))
              .then(() => showToast('Copied'), failed('Copy failed'))
          }
          onCopyText={(text) => void desktopBridge.clipboard.copyText(text).then(() => showToast('Copied'), failed('Copy failed'))}
          onSave={(changes) => repo.edits.editClip(clip.id, changes).catch(failed('Could not save it'))}
          onSetType={async (type: ChosenType) => {
            await repo.edits.setClipType(clip.id, type);
            showToast(type === 'auto' ? 'Type detected' : 'Type updated');
          }}
          collections={collections.map((collection) => ({ id: collection.id, name: collection.name, icon: collection.icon }))}
          onSetCollection={(collection, present) => void repo.edits.setClipCollection(clip.id, collection.id, present).catch(failed('Could not file it'))}
          onOpenClip={onOpenClip}
          peerCount={peers}
          snippetFolders={snippetFolders}
        />
      </Suspense>
    </DetailServicesProvider>
  );
}
