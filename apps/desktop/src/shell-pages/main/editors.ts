// What the library pane's collection and smart-collection menus change, through the repository and the
// desktop bridge.
import { useMemo } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { clipRepo } from '../../library/clip-repo.ts';
import type { CollectionEditor } from '../../grid/useCollectionMenu.tsx';
import type { SmartEditor } from '../../grid/smart-menu.ts';

export function useCollectionEditor(): CollectionEditor {
  return useMemo<CollectionEditor>(
    () => ({
      create: (name) => clipRepo().collections.createCollection(name),
      addClip: (clipId, collectionId) => clipRepo().edits.setClipCollection(clipId, collectionId, true),
      rename: (id, name) => clipRepo().collections.renameCollection(id, name),
      updateAppearance: (id, icon, color) => clipRepo().collections.updateCollectionAppearance(id, icon, color),
      duplicate: (id) => clipRepo().collections.duplicateCollection(id),
      setLocalOnly: (id, on) => clipRepo().collections.setCollectionLocalOnly(id, on),
      remove: (id) => clipRepo().collections.deleteCollection(id),
    }),
    [],
  );
}

export function useSmartEditor(): SmartEditor {
  return useMemo<SmartEditor>(
    () => ({
      installedApps: () => desktopBridge.platform.installedApps(),
      addIgnoreRule: (rule) => clipRepo().settings.addIgnoreRule(rule),
    }),
    [],
  );
}
