// The Backup tab: export and import of backup files, Google Drive backups, and the recovery key. One
// backup operation runs at a time and shows its phase on the button that started it; results and
// failures go to the message lines at the end of the page (the error line is shared with History &
// storage). The state lives in the settings screen, so leaving the tab does not lose a running export.
import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent } from 'react';
import { backupFailureText, backupSummaryText, importSummaryText, restorePhaseText } from '../../backup/backup-text.ts';
import type { BackupCandidate, BackupProvider, ImportMode, PhaseListener } from '../../backup/backup-types.ts';
import { CloudBackupListDialog } from '../../backup/CloudBackupListDialog.tsx';
import { ImportDialog } from '../../backup/ImportDialog.tsx';
import { Button } from '../../ui/Button.tsx';
import { ConfirmDialog } from '../../ui/Dialog.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../../ui/Rows.tsx';
import { useScreenState } from '../screen-state.tsx';
import type { SettingsPageProps } from '../setting-writer.ts';
import { isAbort, useSharedError } from '../shared-message.ts';
import { backupServices } from './backup-services.ts';
import type { BackupServices } from './backup-services.ts';
import { cancelsSignIn, INITIAL_BACKUP_STATE, operationLabel } from './backup-state.ts';
import type { BackupPageState, Operation, OperationKind } from './backup-state.ts';
import { RecoveryKeyDialog, UseRecoveryKeyDialog } from './RecoveryKeyDialogs.tsx';
import '../messages.css';
import './backup-page.css';

const DRIVE: BackupProvider = 'googleDrive';
const DRIVE_NAME = 'Google Drive';
const DISCONNECT_FAILED =
  "Disconnected on this computer, but Google could not be reached to end Vondo's access. You can remove it under Third-party connections in your Google Account.";

/** A button that starts an operation: disabled while another runs, labelled with its phase while it runs. */
function OperationButton({ state, kind, idle, provider, onPress }: { state: BackupPageState; kind: OperationKind; idle: string; provider?: BackupProvider; onPress: () => void }) {
  const cancels = provider !== undefined && cancelsSignIn(state, kind, provider);
  return (
    <Button disabled={state.operation !== null && !cancels} onClick={onPress}>
      {operationLabel(state, kind, idle, provider)}
    </Button>
  );
}

const fileName = (path: string | undefined) => (path === undefined || path === '' ? 'the backup' : (path.split(/[\\/]/u).at(-1) ?? path));

export function BackupPage({ settings, write }: SettingsPageProps) {
  const [services] = useState<BackupServices>(backupServices);
  const [state, update] = useScreenState<BackupPageState>('backup', INITIAL_BACKUP_STATE);
  const [error, setError] = useSharedError();
  const chooser = useRef<HTMLInputElement>(null);
  const busy = state.operation !== null;
  const options = { pictures: settings.backupPictures !== false };

  // Once per screen: whether the drive is connected.
  useEffect(() => {
    let first = false;
    update((current) => {
      if (current.driveChecked) return current;
      first = true;
      return { ...current, driveChecked: true };
    });
    if (!first) return;
    services.drive.isConnected().then(
      (connected) => update((current) => ({ ...current, driveConnected: connected })),
      (failure: unknown) => setError(backupFailureText(failure, 'Could not check the Google Drive connection.')),
    );
  }, [services, update, setError]);

  /** Runs one operation unless one runs already; `done` turns its result into the page's messages. */
  const run = async <T,>(operation: Operation, task: (onPhase: PhaseListener) => Promise<T>, done: (result: T) => void) => {
    let started = false;
    update((current) => {
      if (current.operation !== null) return current;
      started = true;
      return { ...current, operation, status: null, importResult: null };
    });
    if (!started) return;
    setError(null);
    const onPhase: PhaseListener = (phase) => update((current) => (current.operation === null ? current : { ...current, operation: { ...current.operation, phase } }));
    let cancelled = false;
    try {
      done(await task(onPhase));
    } catch (failure) {
      update((current) => {
        cancelled = current.operation?.signInCancelled === true;
        return current;
      });
      if (!isAbort(failure) && !cancelled) setError(backupFailureText(failure, 'The backup did not finish.'));
    } finally {
      update((current) => ({ ...current, operation: null }));
    }
  };

  const cancelSignIn = () => {
    update((current) => (current.operation === null ? current : { ...current, operation: { ...current.operation, signInCancelled: true } }));
    services.drive.cancelSignIn();
  };

  const exportFile = () =>
    run({ kind: 'export' }, (onPhase) => services.exportToFile(options, onPhase), (result) => {
      if (result.path !== undefined && result.path !== '') void services.reveal(result.path).catch(() => false);
      update((current) => ({ ...current, status: `Saved ${fileName(result.path)} to Downloads. ${backupSummaryText(result)}` }));
    });

  const backUpToDrive = () => {
    if (cancelsSignIn(state, 'backup', DRIVE)) {
      cancelSignIn();
      return;
    }
    void run({ kind: 'backup', provider: DRIVE }, (onPhase) => services.backupTo(DRIVE, options, onPhase), (result) =>
      update((current) => ({ ...current, driveConnected: true, status: `Backed up to ${DRIVE_NAME}. ${backupSummaryText(result)}` })),
    );
  };

  const listDriveBackups = () => {
    if (cancelsSignIn(state, 'list', DRIVE)) {
      cancelSignIn();
      return;
    }
    void run({ kind: 'list', provider: DRIVE }, () => services.listBackups(DRIVE), (candidates) =>
      update((current) =>
        candidates.length === 0
          ? { ...current, driveConnected: true, status: `No backups from a computer were found in ${DRIVE_NAME}.` }
          : { ...current, driveConnected: true, candidates },
      ),
    );
  };

  const fileChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Reset at once, so choosing the same file again is a change again.
    event.target.value = '';
    if (file === undefined) return;
    void run({ kind: 'open' }, () => services.openImport(file), (pending) => update((current) => ({ ...current, pending })));
  };

  const importBackup = async (mode: ImportMode) => {
    const abort = new AbortController();
    let pending = null as BackupPageState['pending'];
    update((current) => {
      if (current.pending === null || current.importing) return current;
      pending = current.pending;
      return { ...current, importing: true, cancelling: false, abort, status: null };
    });
    if (pending === null) return;
    setError(null);
    try {
      const result = await services.importData(pending, mode, abort.signal);
      update((current) => ({ ...current, importResult: result }));
    } catch (failure) {
      if (!isAbort(failure) && !abort.signal.aborted) setError(backupFailureText(failure, 'Import failed.'));
    } finally {
      update((current) => ({ ...current, pending: null, importing: false, cancelling: false, abort: null }));
    }
  };

  const cancelImport = () => {
    if (state.importing) {
      state.abort?.abort();
      update((current) => ({ ...current, cancelling: true }));
      return;
    }
    const pending = state.pending;
    update((current) => ({ ...current, pending: null }));
    if (pending !== null) void services.discardImport(pending).catch(() => undefined);
  };

  const restore = (candidate: BackupCandidate) =>
    void run({ kind: 'restore', provider: candidate.provider }, (onPhase) => services.restoreFromCloudBackup(candidate, onPhase), (result) =>
      update((current) => ({ ...current, importResult: result, candidates: null })),
    );

  const deleteCandidate = (candidate: BackupCandidate) => {
    update((current) => ({ ...current, deleting: null }));
    void run({ kind: 'delete', provider: candidate.provider }, () => services.deleteCloudBackup(candidate), () =>
      update((current) => ({ ...current, candidates: current.candidates?.filter((entry) => entry.id !== candidate.id) ?? null })),
    );
  };

  const disconnect = async () => {
    update((current) => ({ ...current, disconnecting: false }));
    setError(null);
    try {
      await services.drive.disconnect();
      void services.updateSetting('googleDriveBackupEnabled', false).catch(() => undefined);
    } catch {
      setError(DISCONNECT_FAILED);
    }
    update((current) => ({ ...current, driveConnected: false }));
  };

  const showKey = async () => {
    setError(null);
    try {
      const key = await services.recoveryKey();
      if (key === undefined || key === '') setError('Vondo could not confirm it was you, so the recovery key stays hidden.');
      else update((current) => ({ ...current, shownKey: key }));
    } catch (failure) {
      setError(backupFailureText(failure, "Vondo could not read this computer's recovery key."));
    }
  };

  const copyKey = async (key: string) => {
    try {
      await services.copyText(key);
      update((current) => ({ ...current, status: 'Recovery key copied. Paste it into your password manager.' }));
    } catch {
      setError('Could not copy the recovery key.');
    }
  };

  const submitKey = async () => {
    let text: string | null = null;
    update((current) => {
      if (current.keyEntry === null || current.keyEntry.busy || current.keyEntry.text.trim() === '') return current;
      text = current.keyEntry.text;
      return { ...current, keyEntry: { ...current.keyEntry, busy: true, error: null } };
    });
    if (text === null) return;
    try {
      const answer = await services.adoptRecoveryKey(text);
      const status =
        answer === 'already'
          ? 'This computer already uses that recovery key.'
          : 'Recovery key added. Backups made with it now open here: choose one under Cloud backups, or import a backup file.';
      update((current) => ({ ...current, keyEntry: null, status }));
    } catch (failure) {
      const message = backupFailureText(failure, 'Vondo could not use that recovery key.');
      update((current) => (current.keyEntry === null ? current : { ...current, keyEntry: { ...current.keyEntry, busy: false, error: message } }));
    }
  };

  const restoring = state.operation?.kind === 'restore';
  return (
    <>
      <SectionLabel>What to back up</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Back up images"
          detail="Off keeps every other clip and makes backups much smaller; images are most of a library's size"
          on={settings.backupPictures !== false}
          onToggle={() => write('backupPictures', settings.backupPictures === false)}
        />
      </CardGroup>
      <SectionLabel>Backup files</SectionLabel>
      <CardGroup>
        <SettingsRow label="Export history…" detail="Save an encrypted .vondo file to Downloads" value={<OperationButton state={state} kind="export" idle="Export" onPress={() => void exportFile()} />} />
        <SettingsRow
          label="Import backup…"
          detail="Restore a .vondo backup by merging it into your library or replacing the library"
          value={<OperationButton state={state} kind="open" idle="Choose file" onPress={() => chooser.current?.click()} />}
        />
      </CardGroup>
      <input ref={chooser} className="backup-file-input" type="file" accept=".vondo,application/json,.json" aria-label="Backup file" tabIndex={-1} onChange={fileChosen} />
      <SectionLabel>Cloud backups</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Back up to Google Drive"
          detail="Create a new encrypted snapshot for this computer; keep its three newest"
          value={<OperationButton state={state} kind="backup" idle={state.driveConnected ? 'Back up now' : 'Sign in and back up'} provider={DRIVE} onPress={backUpToDrive} />}
        />
        <SettingsRow
          label="Manage Google Drive backups"
          detail="Restore or permanently delete a snapshot from this or another computer"
          value={<OperationButton state={state} kind="list" idle="Choose backup" provider={DRIVE} onPress={listDriveBackups} />}
        />
        {state.driveConnected ? (
          <SettingsRow
            label="Disconnect Google Drive"
            detail="Revoke Vondo access and remove the saved credential; backups remain until deleted"
            danger
            value={
              <Button variant="danger" disabled={busy} onClick={() => update((current) => ({ ...current, disconnecting: true }))}>
                Disconnect
              </Button>
            }
          />
        ) : null}
      </CardGroup>
      <SectionLabel>Recovery key</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Show recovery key…"
          detail="Keep it in your password manager. A backup opens only with it, so on a new computer it is what lets you restore"
          value={<Button onClick={() => void showKey()}>Show</Button>}
        />
        <SettingsRow
          label="Use a recovery key…"
          detail="On a computer set up again: take back your key, so the backups it made open here"
          value={
            <Button disabled={busy} onClick={() => update((current) => ({ ...current, keyEntry: { text: '', error: null, busy: false } }))}>
              Enter key
            </Button>
          }
        />
      </CardGroup>
      <p className="settings-note">
        Backups are encrypted with this device group’s recovery key and leave out passwords, tokens and other secrets. A computer’s backups restore on any of your computers; your phone
        keeps its own.
      </p>
      {error === null ? null : (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      {state.status === null ? null : (
        <p className="settings-status" role="status">
          {state.status}
        </p>
      )}
      {state.importResult === null ? null : (
        <p className="settings-status" role="status">
          {importSummaryText(state.importResult)}
        </p>
      )}

      {state.pending === null ? null : (
        <ImportDialog
          pending={state.pending}
          importing={state.importing}
          cancelling={state.cancelling}
          onCancel={cancelImport}
          onMerge={() => void importBackup('merge')}
          onReplace={() => void importBackup('replace')}
        />
      )}
      {state.candidates === null ? null : (
        <CloudBackupListDialog
          candidates={state.candidates}
          busy={busy}
          progress={restoring ? restorePhaseText(state.operation?.phase) : null}
          error={error}
          onCancel={() => update((current) => ({ ...current, candidates: null }))}
          onRestore={restore}
          onDelete={(candidate) => update((current) => ({ ...current, deleting: candidate }))}
        />
      )}
      {state.deleting === null ? null : (
        <ConfirmDialog
          title={`Delete ${state.deleting.deviceName} backup?`}
          body={`Permanently delete the backup from ${new Date(state.deleting.createdAt).toLocaleString()}? This cannot be undone.`}
          confirmLabel="Delete backup"
          onCancel={() => update((current) => ({ ...current, deleting: null }))}
          onConfirm={() => deleteCandidate(state.deleting!)}
        />
      )}
      {state.disconnecting ? (
        <ConfirmDialog
          title="Disconnect Google Drive?"
          body="Vondo stops backing up to Drive and gives up its access to your account. Backups already in Drive stay there until you delete them."
          confirmLabel="Disconnect"
          onCancel={() => update((current) => ({ ...current, disconnecting: false }))}
          onConfirm={() => void disconnect()}
        />
      ) : null}
      {state.shownKey === null ? null : (
        <RecoveryKeyDialog recoveryKey={state.shownKey} onCopy={() => void copyKey(state.shownKey!)} onDone={() => update((current) => ({ ...current, shownKey: null }))} />
      )}
      {state.keyEntry === null ? null : (
        <UseRecoveryKeyDialog
          entry={state.keyEntry}
          onType={(text) => update((current) => (current.keyEntry === null ? current : { ...current, keyEntry: { ...current.keyEntry, text, error: null } }))}
          onSubmit={() => void submitKey()}
          onCancel={() => update((current) => ({ ...current, keyEntry: null }))}
        />
      )}
    </>
  );
}
