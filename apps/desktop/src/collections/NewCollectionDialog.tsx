// The dialog that names a new collection and picks its emoji and colour.
import { useState } from 'react';
import { DEFAULT_COLLECTION_COLOR, DEFAULT_COLLECTION_ICON } from '@vondo/core/records/types';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import './collections.css';

/** The emoji offered for collections, in this order. */
export const COLLECTION_ICONS: readonly string[] = ['🗂', '⭐', '💼', '📌', '🔖', '📎', '💡', '🎨', '🧾', '🔒', '📷', '🌐', '✅', '📝', '🧠', '🔥'];

/** The colours offered for collections, in this order. */
export const COLLECTION_COLORS: readonly string[] = ['#0d9488', '#2563eb', '#7c3aed', '#d97706', '#e11d48', '#475569', '#059669', '#db2777'];

/** A collection's tile: its emoji on its colour at 18 % with a border of the colour at 65 %. */
export function CollectionTile({ icon, color, size = 40 }: { icon: string; color: string; size?: number }) {
  return (
    <span
      className="collection-tile"
      aria-hidden="true"
      style={{ width: size, height: size, background: `${color}2e`, borderColor: `${color}a6`, fontSize: Math.round(size * 0.45) }}
    >
      {icon}
    </span>
  );
}

export function NewCollectionDialog({ onCreate, onClose }: { onCreate: (name: string, icon: string, color: string) => void; onClose: () => void }) {
  const [name, setName] = useState('');
  const [icon, setIcon] = useState(DEFAULT_COLLECTION_ICON);
  const [color, setColor] = useState(DEFAULT_COLLECTION_COLOR);
  const trimmed = name.trim();
  const create = () => {
    if (trimmed === '') return;
    onClose();
    onCreate(trimmed, icon, color);
  };
  return (
    <Dialog
      title={trimmed === '' ? 'New collection' : trimmed}
      description="Name it and pick a look. You can change both later."
      leading={<CollectionTile icon={icon} color={color} />}
      width={384}
      initialFocus="input"
      onClose={onClose}
    >
      <input
        className="collection-name"
        type="text"
        placeholder="Collection name"
        aria-label="Collection name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          create();
        }}
      />
      <CollectionLookPicker icon={icon} color={color} onIcon={setIcon} onColor={setColor} />
      <div className="kit-dialog-actions">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={trimmed === ''} onClick={create}>
          Create collection
        </Button>
      </div>
    </Dialog>
  );
}

/** The emoji and colour choices of a collection; `compact` draws smaller swatches. */
export function CollectionLookPicker({
  icon,
  color,
  onIcon,
  onColor,
  compact = false,
}: {
  icon: string;
  color: string;
  onIcon: (icon: string) => void;
  onColor: (color: string) => void;
  compact?: boolean;
}) {
  return (
    <>
      <div className="collection-look-label">Icon</div>
      <div className="collection-icons" role="radiogroup" aria-label="Icon">
        {COLLECTION_ICONS.map((entry) => (
          <button key={entry} type="button" role="radio" aria-checked={entry === icon} aria-label={entry} className="collection-icon" onClick={() => onIcon(entry)}>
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
            style={{ ...(compact ? { width: 26, height: 26 } : {}), background: entry, ...(entry === color ? { boxShadow: `0 0 0 2px var(--surface), 0 0 0 4px ${entry}` } : {}) }}
            onClick={() => onColor(entry)}
          >
            {entry === color ? <Glyph name="check" size={compact ? 13 : 14} /> : null}
          </button>
        ))}
      </div>
    </>
  );
}

export default NewCollectionDialog;
