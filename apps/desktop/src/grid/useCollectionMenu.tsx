// A collection chip's context menu and what it opens: the rename field in place of the chip, the
// appearance dialog, and the confirmations of keeping it on this device and of deleting it.
import { useCallback, useState } from 'react';
import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import type { CollectionView } from '@vondo/core/library/loaded-library';
import { CollectionAppearanceDialog } from '../collections/CollectionAppearanceDialog.tsx';
import { deleteCollectionConfirmation, localOnlyConfirmation } from '../collections/collection-confirmations.ts';
import type { ContextMenuController } from '../ui/ContextMenu.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';

/** The collection edits of the library repository. */
export interface CollectionEditor {
  create(name: string): Promise<string>;
  addClip(clipId: string, collectionId: string): Promise<void>;
  rename(id: string, name: string): Promise<void>;
  updateAppearance(id: string, icon: string, color: string): Promise<void>;
  duplicate(id: string): Promise<string | undefined>;
  setLocalOnly(id: string, on: boolean): Promise<void>;
  remove(id: string): Promise<void>;
}

type Asking = { readonly kind: 'appearance' | 'local-only' | 'delete'; readonly collection: CollectionView };

export interface CollectionMenu {
  readonly open: (event: ReactMouseEvent, collection: CollectionView) => void;
  readonly renamingId: string | null;
  readonly startRename: (id: string) => void;
  readonly commitRename: (id: string, name: string) => void;
  readonly cancelRename: () => void;
  readonly layer: ReactNode;
}

export function useCollectionMenu(menu: ContextMenuController, editor: CollectionEditor, notify: (message: string) => void, show: (id: string) => void): CollectionMenu {
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking | null>(null);
  const run = useCallback(
    (work: Promise<unknown>, fallback: string) =>
      void work.catch((error: unknown) => notify(error instanceof Error && error.message !== '' ? error.message : fallback)),
    [notify],
  );

  const open = useCallback(
    (event: ReactMouseEvent, collection: CollectionView) =>
      menu.open(event, [
        { kind: 'item', label: 'Rename', icon: 'pencil', onSelect: () => setRenamingId(collection.id) },
        { kind: 'item', label: 'Change icon & color…', icon: 'sparkle', onSelect: () => setAsking({ kind: 'appearance', collection }) },
        {
          kind: 'item',
          label: 'Duplicate',
          icon: 'duplicate',
          onSelect: () =>
            run(
              editor.duplicate(collection.id).then((id) => {
                if (id !== undefined) show(id);
              }),
              'Could not duplicate that collection',
            ),
        },
        collection.localOnly
          ? { kind: 'item', label: 'Allow syncing again', icon: 'cloud', onSelect: () => run(editor.setLocalOnly(collection.id, false), 'Could not change that collection') }
          : { kind: 'item', label: 'Keep on this device only…', icon: 'lock', onSelect: () => setAsking({ kind: 'local-only', collection }) },
        { kind: 'separator' },
        { kind: 'item', label: 'Delete', icon: 'trash', danger: true, onSelect: () => setAsking({ kind: 'delete', collection }) },
      ]),
    [menu, editor, run, show],
  );

  const commitRename = useCallback(
    (id: string, name: string) => {
      setRenamingId(null);
      const trimmed = name.trim();
      if (trimmed !== '') run(editor.rename(id, trimmed), 'Could not rename that collection');
    },
    [editor, run],
  );
  const cancelRename = useCallback(() => setRenamingId(null), []);

  let layer: ReactNode = null;
  if (asking?.kind === 'appearance') {
    const { collection } = asking;
    layer = (
      <CollectionAppearanceDialog
        collection={collection}
        onCancel={() => setAsking(null)}
        onSave={(icon, color) => {
          setAsking(null);
          run(editor.updateAppearance(collection.id, icon, color), 'Could not change that collection');
        }}
      />
    );
  } else if (asking !== null) {
    const { collection } = asking;
    const confirmation = asking.kind === 'delete' ? deleteCollectionConfirmation(collection.name, collection.count) : localOnlyConfirmation(collection.name, collection.count);
    layer = (
      <ConfirmDialog
        title={confirmation.title}
        body={confirmation.body}
        confirmLabel={confirmation.confirmLabel}
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          setAsking(null);
          if (asking.kind === 'delete') run(editor.remove(collection.id), 'Could not delete that collection');
          else run(editor.setLocalOnly(collection.id, true), 'Could not change that collection');
        }}
      />
    );
  }
  return { open, renamingId, startRename: setRenamingId, commitRename, cancelRename, layer };
}
