// The window's library as a wall of cards, with the empty-library panel when it has none.
import { useCallback } from 'react';
import { desktopBridge, openUrl } from '@vondo/core/platform/bridge';
import { clipRepo } from '../library/clip-repo.ts';
import { useLibraryClips, useLibraryLoaded } from '../library/useLibrary.ts';
import { showToast } from '../ui/Toast.tsx';
import { CardWall } from './CardWall.tsx';
import type { WallActions } from './CardWall.tsx';
import type { CardClip } from './card-text.ts';
import { EmptyState } from './EmptyState.tsx';

function reportFailure(what: string) {
  return (error: unknown) => showToast(`${what}: ${error instanceof Error ? error.message : String(error)}`);
}

export function LibraryCards({ onOpenDetail }: { onOpenDetail?: (clip: CardClip) => void } = {}) {
  const clips = useLibraryClips();
  const loaded = useLibraryLoaded();
  const actionsFor = useCallback((clip: CardClip): WallActions => {
    const repo = clipRepo();
    const copy = () => {
      void repo.lists
        .plaintextOf(clip.id)
        .then((text) => desktopBridge.clipboard.copyText(text))
        .then(() => showToast('Copied'), reportFailure('Copy failed'));
    };
    return {
      openLink: (address) => void openUrl(address).catch(reportFailure('Could not open the link')),
      copy,
      copyPlain: copy,
      paste: copy,
      pastePlain: copy,
      togglePin: () => void repo.edits.togglePin(clip.id).catch(reportFailure('Pin failed')),
      setConcealed: async (concealed) => {
        await repo.bulk.bulkSetSensitive([clip.id], concealed).catch(reportFailure('Could not change it'));
      },
      addToStack: () => void repo.stack.add(clip.id).then(() => showToast('Added to the stack'), reportFailure('Could not add it')),
      toggleCollection: (collectionId) => void repo.bulk.bulkSetCollection([clip.id], collectionId, !clip.collectionIds.includes(collectionId)).catch(reportFailure('Could not file it')),
      duplicate: () => void repo.edits.duplicateClip(clip.id).catch(reportFailure('Could not duplicate it')),
      remove: () => void repo.trash.remove([clip.id]).catch(reportFailure('Could not delete it')),
    };
  }, []);
  if (!loaded) return null;
  if (clips.length === 0) return <EmptyState kind="empty-library" />;
  return <CardWall clips={clips} actionsFor={actionsFor} {...(onOpenDetail === undefined ? {} : { onOpenDetail })} />;
}
