// Renames another device on this computer only. Saving needs a name that is not blank and differs
// from the current one once the blanks around it are ignored.
import type { FormEvent } from 'react';
import type { DeviceRecord } from '@vondo/core/records/types';
import { Button } from '../../ui/Button.tsx';
import { Dialog } from '../../ui/Dialog.tsx';
import { TextField } from '../../ui/Rows.tsx';

export const DEVICE_NAME_LIMIT = 40;

/** Whether `text` may be saved as the new name of `device`. */
export function canRenameTo(device: Pick<DeviceRecord, 'name'>, text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== '' && trimmed !== device.name.trim();
}

export function RenameDeviceDialog({
  device,
  text,
  onText,
  onCancel,
  onSave,
}: {
  device: DeviceRecord;
  text: string;
  onText: (text: string) => void;
  onCancel: () => void;
  /** Given the text as typed. */
  onSave: (text: string) => void;
}) {
  const allowed = canRenameTo(device, text);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (allowed) onSave(text);
  };
  return (
    <Dialog title="Rename device" description="Only on this computer. The device keeps its own name elsewhere." onClose={onCancel} width={400}>
      <form onSubmit={submit}>
        <TextField
          label="Device name"
          value={text}
          maxLength={DEVICE_NAME_LIMIT}
          onChange={(event) => onText(event.target.value)}
          onFocus={(event) => event.currentTarget.select()}
        />
        <div className="kit-dialog-actions">
          <Button onClick={onCancel}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={!allowed}>
            Save
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
