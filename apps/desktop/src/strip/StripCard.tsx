// A card of the strip's rail: kind, title, a few lines of preview and its key label. A stand-in that
// the shared clip card replaces.
import type { ClipItem } from '@vondo/core/clips/clip-item';

export function StripCard({
  item,
  selected,
  hotkey,
  onSelect,
  onPaste,
  onContextMenu,
}: {
  item: ClipItem;
  selected: boolean;
  hotkey: string | null;
  onSelect: () => void;
  onPaste: () => void;
  onContextMenu: (x: number, y: number) => void;
}) {
  const concealed = item.concealed === true;
  return (
    <div
      role="option"
      aria-selected={selected}
      className="strip-card"
      data-kind={item.kind}
      data-selected={selected ? 'true' : undefined}
      onMouseDown={onSelect}
      onDoubleClick={onPaste}
      onContextMenu={(event) => {
        event.preventDefault();
        onSelect();
        onContextMenu(event.clientX, event.clientY);
      }}
    >
      <div className="strip-card-head">
        <span className="strip-card-kind">{item.kind}</span>
        {item.pinned && <span className="strip-card-pin">Pinned</span>}
        {hotkey !== null && <kbd className="strip-card-key">{hotkey}</kbd>}
      </div>
      <div className="strip-card-title">{item.title || (concealed ? 'Secret' : item.preview)}</div>
      <div className="strip-card-preview">{concealed ? '••••••••' : (item.cardPreview ?? item.preview)}</div>
      <div className="strip-card-meta">{item.relativeTime ?? item.sourceApp ?? ''}</div>
    </div>
  );
}
