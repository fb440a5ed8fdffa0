// Sets one expiry on every selected clip: a fixed time from now, "Never", or a typed local date and time
// that passes the expiry check. Hovering or focusing a choice lists what expiring then would do.
import { useState } from 'react';
import { EXPIRY_OPTIONS, expiryTimeOf, explainExpiry, validateExpiry } from '@vondo/core/clips/expiry';
import type { ExpiryOptionId } from '@vondo/core/clips/expiry';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';

const phrase = (count: number): string => `${count.toLocaleString()} ${count === 1 ? 'clip' : 'clips'}`;

export function BulkExpiryDialog({
  count,
  otherDevices,
  onChoose,
  onCancel,
}: {
  count: number;
  /** Paired devices besides this one, for the effects preview. */
  otherDevices: number;
  /** Undefined removes the expiry. */
  onChoose: (expiresAt: string | undefined) => void;
  onCancel: () => void;
}) {
  // The choice previewed, with the moment it was previewed at.
  const [previewing, setPreviewing] = useState<{ readonly option: ExpiryOptionId; readonly at: number } | null>(null);
  const [custom, setCustom] = useState('');
  const [error, setError] = useState<string | null>(null);
  const explained =
    previewing === null ? null : explainExpiry({ localOnly: false }, expiryTimeOf(previewing.option, previewing.at), otherDevices, { nowMs: previewing.at });
  const lines = explained === null ? [] : explained.effects.length > 0 ? explained.effects : [explained.summary];

  return (
    <Dialog title={`Expire ${phrase(count)}`} label={`Set expiry for ${phrase(count)}`} onClose={onCancel} width={440}>
      <p className="bulk-expiry-note">Expiring removes the clip along with its search index, OCR text, translations and edit history.</p>
      <div className="bulk-expiry-options">
        {EXPIRY_OPTIONS.map((option) => (
          <Button
            key={option.id}
            onMouseEnter={() => setPreviewing({ option: option.id, at: Date.now() })}
            onFocus={() => setPreviewing({ option: option.id, at: Date.now() })}
            onClick={() => onChoose(expiryTimeOf(option.id, Date.now()))}
          >
            {option.label}
          </Button>
        ))}
      </div>
      {lines.length === 0 ? null : (
        <ul className="bulk-expiry-effects" aria-live="polite">
          {lines.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
      <div className="bulk-expiry-custom">
        <input
          type="datetime-local"
          aria-label="Custom expiry"
          value={custom}
          onChange={(event) => {
            setCustom(event.target.value);
            setError(null);
          }}
        />
        <Button
          disabled={custom === ''}
          onClick={() => {
            // A datetime-local value carries no zone, so it is read as local time.
            const checked = validateExpiry(custom, Date.now());
            if (checked.ok) onChoose(checked.expiresAt);
            else setError(checked.message);
          }}
        >
          Set
        </Button>
      </div>
      {error === null ? null : (
        <p className="bulk-expiry-error" role="alert">
          {error}
        </p>
      )}
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </Dialog>
  );
}
