// The two recovery-key dialogs of the Backup page: the key shown, and a key typed in.
import type { FormEvent } from 'react';
import { Button } from '../../ui/Button.tsx';
import { Dialog } from '../../ui/Dialog.tsx';

export function RecoveryKeyDialog({ recoveryKey, onCopy, onDone }: { recoveryKey: string; onCopy: () => void; onDone: () => void }) {
  return (
    <Dialog
      title="Recovery key"
      description="With this key, anyone who has your backups can read them. Keep it in your password manager, not in a note or a message. Removing a device changes it, so save it again after."
      onClose={onDone}
      width={460}
    >
      <div className="recovery-key-box" role="textbox" aria-readonly="true" aria-label="Recovery key" tabIndex={0}>
        {recoveryKey}
      </div>
      <div className="kit-dialog-actions">
        <Button onClick={onCopy}>Copy</Button>
        <Button variant="primary" onClick={onDone}>
          Done
        </Button>
      </div>
    </Dialog>
  );
}

export interface KeyEntry {
  readonly text: string;
  readonly error: string | null;
  readonly busy: boolean;
}

export function UseRecoveryKeyDialog({
  entry,
  onType,
  onSubmit,
  onCancel,
}: {
  entry: KeyEntry;
  onType: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <Dialog
      title="Use a recovery key"
      description="Paste the key you saved from this computer or another one. Vondo keeps the key it has now too, so nothing here stops opening."
      onClose={onCancel}
      width={460}
    >
      <form onSubmit={submit}>
        <input
          className="vondo-field recovery-key-field"
          aria-label="Recovery key"
          placeholder="VONDO-RK1-…"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={entry.text}
          onChange={(event) => onType(event.target.value)}
        />
        {entry.error === null ? null : (
          <p className="settings-error" role="alert">
            {entry.error}
          </p>
        )}
        <div className="kit-dialog-actions">
          <Button onClick={onCancel}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={entry.text.trim() === '' || entry.busy}>
            {entry.busy ? 'Checking…' : 'Use this key'}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
