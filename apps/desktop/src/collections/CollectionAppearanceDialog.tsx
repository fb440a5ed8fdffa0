// The dialog that changes a collection's emoji and colour.
import { useState } from 'react';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { COLLECTION_COLORS, COLLECTION_ICONS, CollectionTile } from './NewCollectionDialog.tsx';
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
      <div className="collection-look-label">Icon</div>
      <div className="collection-icons" role="radiogroup" aria-label="Icon">
        {COLLECTION_ICONS.map((entry) => (
          <button key={entry} type="button" role="radio" aria-checked={entry === icon} aria-label={entry} className="collection-icon" onClick={() => setIcon(entry)}>
            {entry}
          </button>
        ))}
      </div>
      <div className="collection-look-label">Color</div>
      <div className="collection-colors" role="radiogroup" aria-label="Color">
        {COLLECTION_COLORS.map((entry) => (
          <button
            key={entry}
            type="button"
            role="radio"
            aria-checked={entry === color}
            aria-label={entry}
            className="collection-swatch"
            style={{ width: 26, height: 26, background: entry, ...(entry === color ? { boxShadow: `0 0 0 2px var(--surface), 0 0 0 4px ${entry}` } : {}) }}
            onClick={() => setColor(entry)}
          >
            {entry === color ? <Glyph name="check" size={13} /> : null}
          </button>
        ))}
      </div>
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" onClick={() => onSave(icon, color)}>
          Save
        </Button>
      </div>
    </Dialog>
  );
}
