// The Backup page's state, kept by the settings screen so a running operation survives a change of
// tab, and the labels its buttons show while an operation runs.
import type { BackupCandidate, BackupProvider, ImportResult, PendingImport } from '../../backup/backup-types.ts';
import type { KeyEntry } from './RecoveryKeyDialogs.tsx';

export type OperationKind = 'export' | 'backup' | 'list' | 'open' | 'restore' | 'delete';

export interface Operation {
  readonly kind: OperationKind;
  readonly provider?: BackupProvider;
  /** The phase last reported. */
  readonly phase?: string;
  /** The user cancelled the drive sign-in: the operation ends without a message. */
  readonly signInCancelled?: boolean;
}

export interface BackupPageState {
  /** At most one at a time; the page is busy while it exists. */
  readonly operation: Operation | null;
  readonly status: string | null;
  readonly importResult: ImportResult | null;
  readonly pending: PendingImport | null;
  readonly importing: boolean;
  readonly cancelling: boolean;
  readonly abort: AbortController | null;
  readonly candidates: readonly BackupCandidate[] | null;
  readonly deleting: BackupCandidate | null;
  readonly driveConnected: boolean;
  /** Whether the screen has asked whether the drive is connected. */
  readonly driveChecked: boolean;
  readonly disconnecting: boolean;
  readonly shownKey: string | null;
  readonly keyEntry: KeyEntry | null;
}

export const INITIAL_BACKUP_STATE: BackupPageState = {
  operation: null,
  status: null,
  importResult: null,
  pending: null,
  importing: false,
  cancelling: false,
  abort: null,
  candidates: null,
  deleting: null,
  driveConnected: false,
  driveChecked: false,
  disconnecting: false,
  shownKey: null,
  keyEntry: null,
};

/** Whether a press on this button cancels the running drive sign-in instead of starting anything. */
export function cancelsSignIn(state: BackupPageState, kind: OperationKind, provider: BackupProvider): boolean {
  const operation = state.operation;
  if (operation === null || operation.kind !== kind || operation.provider !== provider || operation.signInCancelled === true) return false;
  if (kind === 'list') return !state.driveConnected;
  return operation.phase === 'connecting';
}

/** The label of a button while an operation runs: its own phase when it started it, else `idle`. */
export function operationLabel(state: BackupPageState, kind: OperationKind, idle: string, provider?: BackupProvider): string {
  const operation = state.operation;
  if (operation === null || operation.kind !== kind || operation.provider !== provider) return idle;
  if (provider !== undefined && cancelsSignIn(state, kind, provider)) return provider === 'icloud' ? 'Checking iCloud…' : 'Cancel sign-in';
  if (kind === 'list') return 'Loading…';
  if (kind === 'open') return 'Checking…';
  switch (operation.phase) {
    case 'uploading':
      return 'Uploading…';
    case 'saving':
      return 'Saving…';
    default:
      return 'Preparing…';
  }
}
