// The dialog that changes a collection's emoji and colour.
import { useState } from 'react';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import { CollectionLookPicker, CollectionTile } from './NewCollectionDialog.tsx';
import './collections.css';

export interface AppearanceTarget {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
}

export function CollectionAppearanceDialog({ collection, onSave, onCancel }: { collection: AppearanceTarget; onSave: (icon: string, color: string) => void; onCancel: () => void }) {
  const [icon, setIcon] = useState(collection.icon);
  const [color, setColor] = useState(collection.color);
  return (
    <Dialog title={`Appearance for ${collection.name}`} leading={<CollectionTile icon={icon} color={color} />} width={360} onClose={onCancel}>
      <CollectionLookPicker icon={icon} color={color} onIcon={setIcon} onColor={setColor} compact />
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" onClick={() => onSave(icon, color)}>
          Save
        </Button>
      </div>
    </Dialog>
  );
}
