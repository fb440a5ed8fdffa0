// The detail's foot: copy, open the link, pin, add to the stack and delete.
import type { CardClip } from '../cards/card-text.ts';
import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { useDetailServices } from './services.tsx';

export interface DetailFooterProps {
  readonly clip: CardClip;
  /** The link the clip opens, if any. */
  readonly address: string | undefined;
  readonly onCopy: () => void;
  readonly onTogglePin: () => void;
  readonly onAddToStack: () => void;
  readonly onDelete?: (() => void) | undefined;
}

export function DetailFooter({ clip, address, onCopy, onTogglePin, onAddToStack, onDelete }: DetailFooterProps) {
  const services = useDetailServices();
  return (
    <footer className="clip-detail-actions">
      <Button variant="primary" style={{ flex: 1 }} onClick={onCopy}>
        Copy
      </Button>
      {address === undefined ? null : (
        <Button title="Open link in browser" onClick={() => void services.openAddress(address).catch(() => undefined)}>
          Open <Glyph name="external" size={12} />
        </Button>
      )}
      <Button className="clip-detail-icon" title={clip.pinned ? 'Unpin' : 'Pin'} aria-label={clip.pinned ? 'Unpin' : 'Pin'} aria-pressed={clip.pinned} data-pinned={clip.pinned} onClick={onTogglePin}>
        <Glyph name="pin" size={16} />
      </Button>
      <Button className="clip-detail-icon" title="Add to stack" aria-label="Add to stack" onClick={onAddToStack}>
        <Glyph name="layers" size={16} />
      </Button>
      {onDelete === undefined ? null : (
        <Button className="clip-detail-icon clip-detail-delete" title="Delete" aria-label="Delete clip" onClick={onDelete}>
          <Glyph name="trash" size={16} />
        </Button>
      )}
    </footer>
  );
}
