// Asks how an opened backup file joins the library: merged in, or replacing everything. Escape and
// "Cancel" call `onCancel`, which aborts an import that runs.
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import type { PendingImport } from './backup-types.ts';

const count = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

export function ImportDialog({
  pending,
  importing,
  cancelling,
  onCancel,
  onMerge,
  onReplace,
}: {
  pending: PendingImport;
  importing: boolean;
  cancelling: boolean;
  onCancel: () => void;
  onMerge: () => void;
  onReplace: () => void;
}) {
  return (
    <Dialog
      title="Import this backup?"
      description={`It holds ${count(pending.clips, 'clip', 'clips')} and ${count(pending.collections, 'collection', 'collections')}. Merging adds what your library is missing; replacing removes your current clips first.`}
      onClose={onCancel}
      closeOnBackdrop={!importing}
      width={460}
    >
      {importing ? (
        <p className="settings-status" role="status">
          {cancelling ? 'Cancelling the import…' : 'Importing…'}
        </p>
      ) : null}
      <div className="kit-dialog-actions">
        <Button onClick={onCancel} disabled={cancelling}>
          Cancel
        </Button>
        <Button onClick={onReplace} disabled={importing}>
          Replace everything
        </Button>
        <Button variant="primary" onClick={onMerge} disabled={importing}>
          Merge into library
        </Button>
      </div>
    </Dialog>
  );
}
