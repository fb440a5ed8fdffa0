// The bulk bar: a frosted pill floating over the bottom of the library pane while clips are selected,
// with the actions that apply to all of them, and the confirmation and expiry dialogs they open.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { useContextMenu } from '../ui/ContextMenu.tsx';
import type { MenuItem } from '../ui/ContextMenu.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';
import { BulkExpiryDialog } from './BulkExpiryDialog.tsx';
import { copyAllLabel, selectAllLabel, toolbarName } from './bulk-model.ts';
import type { BulkClip } from './bulk-model.ts';
import type { LibraryBulk } from './useLibraryBulk.ts';
import './bulk.css';

function IconButton({
  icon,
  label,
  disabled = false,
  menu = false,
  onClick,
}: {
  icon: GlyphName;
  label: string;
  disabled?: boolean;
  menu?: boolean;
  onClick: (event: ReactMouseEvent<HTMLButtonElement>) => void;
}) {
  return (
    <button type="button" className="bulk-icon-button" aria-label={label} title={label} disabled={disabled} {...(menu ? { 'aria-haspopup': 'menu' as const } : {})} onClick={onClick}>
      <Glyph name={icon} size={16} />
      <span className="bulk-icon-label" aria-hidden="true">
        {label}
      </span>
    </button>
  );
}

/** Where a menu opens: just above the button that opened it. */
const above = (event: ReactMouseEvent<HTMLButtonElement>) => {
  const box = event.currentTarget.getBoundingClientRect();
  return { x: box.left, y: box.top - 6 };
};

export function BulkBar<T extends BulkClip>({
  bulk,
  listSize,
  moreLoadable,
  otherDevices,
  onSelectAll,
}: {
  bulk: LibraryBulk<T>;
  /** Clips of the list loaded so far. */
  listSize: number;
  moreLoadable: boolean;
  otherDevices: number;
  onSelectAll?: (() => void) | undefined;
}) {
  const menu = useContextMenu();
  const { count } = bulk;
  const widen = onSelectAll === undefined ? null : selectAllLabel(count, listSize, moreLoadable);

  const collectionItems = (): MenuItem[] =>
    bulk.collections.map((choice) => ({
      kind: 'item',
      label: `${choice.emoji === undefined || choice.emoji === '' ? '' : `${choice.emoji} `}${choice.label}`,
      checked: choice.membership === 'all',
      onSelect: () => bulk.toggleCollection(choice),
    }));
  const moreItems = (): MenuItem[] => [
    { kind: 'item', label: 'Set expiry…', icon: 'clock', onSelect: bulk.openExpiry },
    { kind: 'separator' },
    { kind: 'item', label: bulk.allConcealed ? 'Stop concealing' : 'Conceal', icon: bulk.allConcealed ? 'lockOff' : 'lock', onSelect: bulk.askConceal },
    { kind: 'item', label: 'Keep on this device only', icon: 'monitor', onSelect: bulk.askKeepOnDevice },
  ];

  return (
    <>
      {count === 0 ? null : (
        <div className="bulk-bar-dock">
          <div className="bulk-bar thin-scroll" role="toolbar" aria-label={toolbarName(count)}>
            <span className="bulk-count">{`${count.toLocaleString()} selected`}</span>
            {widen === null || onSelectAll === undefined ? null : (
              <button type="button" className="bulk-text-button" onClick={onSelectAll}>
                {widen}
              </button>
            )}
            <button type="button" className="bulk-text-button" onClick={bulk.clear}>
              Clear
            </button>
            <span className="bulk-divider" aria-hidden="true" />
            <IconButton icon="layers" label="Add to stack" onClick={bulk.addToStack} />
            <IconButton icon="pin" label={bulk.allPinned ? 'Unpin' : 'Pin'} onClick={bulk.togglePinned} />
            <IconButton
              icon="folder"
              label="Add to collection"
              menu
              disabled={bulk.collections.length === 0}
              onClick={(event) => menu.openAt(above(event), collectionItems(), true)}
            />
            <IconButton icon="copy" label={copyAllLabel(count)} disabled={bulk.exporting} onClick={() => bulk.exportSelection('copy')} />
            <IconButton icon="download" label="Save as text file" disabled={bulk.exporting} onClick={() => bulk.exportSelection('file')} />
            <IconButton icon="sparkle" label="Local AI" disabled={bulk.allConcealed} onClick={bulk.ask} />
            <IconButton icon="more" label="More actions" menu onClick={(event) => menu.openAt(above(event), moreItems(), true)} />
            <button type="button" className="bulk-delete" aria-label="Delete" onClick={bulk.remove}>
              <Glyph name="cross" size={14} />
              <span>Delete</span>
            </button>
          </div>
        </div>
      )}
      {menu.menu}
      {bulk.confirmation === null ? null : (
        <ConfirmDialog
          title={bulk.confirmation.title}
          body={bulk.confirmation.paragraphs.join('\n\n')}
          confirmLabel={bulk.confirmation.confirmLabel}
          onCancel={bulk.cancelConfirmation}
          onConfirm={bulk.confirm}
        />
      )}
      {bulk.expiryIds === null ? null : (
        <BulkExpiryDialog count={bulk.expiryIds.length} otherDevices={otherDevices} onChoose={bulk.chooseExpiry} onCancel={bulk.closeExpiry} />
      )}
    </>
  );
}
