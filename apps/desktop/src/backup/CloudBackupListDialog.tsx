// The backups found in a cloud drive, newest first as the drive lists them: each can be restored into
// this library or deleted for good. While a restore runs the entries wait and its phase shows.
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import type { BackupCandidate } from './backup-types.ts';
import './backup-dialogs.css';

const count = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

export function candidateName(candidate: BackupCandidate): string {
  return candidate.thisDevice ? 'This computer' : candidate.deviceName;
}

export function CloudBackupListDialog({
  candidates,
  busy,
  progress,
  error,
  onCancel,
  onRestore,
  onDelete,
}: {
  candidates: readonly BackupCandidate[];
  busy: boolean;
  progress: string | null;
  error: string | null;
  onCancel: () => void;
  onRestore: (candidate: BackupCandidate) => void;
  onDelete: (candidate: BackupCandidate) => void;
}) {
  return (
    <Dialog title="Choose a backup" description="Restoring adds what your library is missing from the snapshot." onClose={onCancel} width={520}>
      <ul className="cloud-backup-list" aria-label="Backups">
        {candidates.map((candidate) => (
          <li key={candidate.id} className="cloud-backup-entry">
            <div className="settings-row-text">
              <span className="settings-row-label">
                {candidateName(candidate)}
                {candidate.legacy ? ' · Older format' : ''}
              </span>
              <span className="settings-row-detail">
                {[
                  new Date(candidate.createdAt).toLocaleString(),
                  candidate.clips === null ? null : count(candidate.clips, 'clip', 'clips'),
                  candidate.collections === null ? null : count(candidate.collections, 'collection', 'collections'),
                ]
                  .filter((part) => part !== null)
                  .join(' · ')}
              </span>
            </div>
            <Button variant="primary" disabled={busy} onClick={() => onRestore(candidate)}>
              Restore
            </Button>
            <Button variant="danger" disabled={busy} onClick={() => onDelete(candidate)}>
              Delete
            </Button>
          </li>
        ))}
      </ul>
      {progress === null ? null : (
        <p className="settings-status" role="status">
          {progress}
        </p>
      )}
      {error === null ? null : (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Close</Button>
      </div>
    </Dialog>
  );
}
