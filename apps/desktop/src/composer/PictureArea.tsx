// The composer's picture: a drop zone that takes a dropped, pasted or chosen image, then the image
// with ways to replace or remove it.
import { useState } from 'react';
import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { ComposedPicture } from './composer-model.ts';

export function PictureArea({
  picture,
  onFile,
  onChoose,
  onPaste,
  onRemove,
}: {
  picture: ComposedPicture | null;
  onFile: (file: File) => void;
  onChoose: () => void;
  onPaste: () => void;
  onRemove: () => void;
}) {
  const [dragOver, setDragOver] = useState(false);
  if (picture !== null) {
    return (
      <div className="composer-picture">
        <div className="composer-picture-frame">
          <img src={picture.dataUrl} alt="" />
          <button type="button" className="composer-picture-remove" aria-label="Remove image" title="Remove image" onClick={onRemove}>
            <Glyph name="cross" size={12} />
          </button>
        </div>
        <div className="composer-picture-line">
          <span className="composer-picture-name">{picture.name === '' ? 'Image' : picture.name}</span>
          <button type="button" className="composer-link" onClick={onChoose}>
            Replace
          </button>
        </div>
      </div>
    );
  }
  return (
    <div
      className={dragOver ? 'composer-drop over' : 'composer-drop'}
      onDragOver={(event) => {
        event.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={(event) => {
        event.preventDefault();
        setDragOver(false);
        const file = event.dataTransfer.files[0];
        if (file !== undefined) onFile(file);
      }}
      onPaste={(event) => {
        const file = [...event.clipboardData.files].find((entry) => entry.type.startsWith('image/'));
        if (file === undefined) return;
        event.preventDefault();
        onFile(file);
      }}
    >
      <Glyph name="picture" size={28} />
      <span>Drag an image here, or</span>
      <div className="composer-drop-actions">
        <Button onClick={onChoose}>Choose file</Button>
        <Button onClick={onPaste}>Paste image</Button>
      </div>
    </div>
  );
}
