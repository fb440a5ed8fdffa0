// What the Backup page asks of the window's library (its backup manager and group keys), of the
// Google Drive connection and of the platform bridge.
import { desktopBridge } from '@vondo/core/platform/bridge';
import type {
  BackupCandidate,
  BackupOptions,
  BackupProvider,
  BackupResult,
  ImportMode,
  ImportResult,
  PendingImport,
  PhaseListener,
} from '../../backup/backup-types.ts';
import { googleDriveConnection } from '../../backup/drive-connection.ts';
import type { DriveConnection } from '../../backup/drive-connection.ts';
import { clipRepo } from '../../library/clip-repo.ts';

export interface BackupServices {
  exportToFile(options: BackupOptions, onPhase: PhaseListener): Promise<BackupResult>;
  backupTo(provider: BackupProvider, options: BackupOptions, onPhase: PhaseListener): Promise<BackupResult>;
  listBackups(provider: BackupProvider): Promise<readonly BackupCandidate[]>;
  openImport(file: File): Promise<PendingImport>;
  discardImport(pending: PendingImport): Promise<void>;
  importData(pending: PendingImport, mode: ImportMode, signal: AbortSignal): Promise<ImportResult>;
  restoreFromCloudBackup(candidate: BackupCandidate, onPhase: PhaseListener): Promise<ImportResult>;
  deleteCloudBackup(candidate: BackupCandidate): Promise<void>;
  /** The recovery key once the user has proved who they are; undefined when they did not. */
  recoveryKey(): Promise<string | undefined>;
  /** Answers "already" when the typed key is the one in use, "adopted" once it was added. */
  adoptRecoveryKey(text: string): Promise<'already' | 'adopted'>;
  readonly drive: DriveConnection;
  updateSetting(key: string, value: unknown): Promise<void>;
  reveal(path: string): Promise<boolean>;
  copyText(text: string): Promise<void>;
}

export function backupServices(): BackupServices {
  const repo = clipRepo();
  const { backup } = repo;
  return {
    exportToFile: (options, onPhase) => backup.exportToFile(options, { onPhase }),
    backupTo: (provider, options, onPhase) => backup.backupTo(provider, options, { onPhase }),
    listBackups: (provider) => backup.listBackups(provider),
    openImport: (file) => backup.openImport(file),
    discardImport: (pending) => backup.discardImport(pending),
    importData: (pending, mode, signal) => backup.import(pending, mode, signal),
    restoreFromCloudBackup: (candidate, onPhase) => backup.restoreFromCloudBackup(candidate, { onPhase }),
    deleteCloudBackup: async (candidate) => {
      await backup.deleteCloudBackup(candidate);
    },
    recoveryKey: () => repo.groupKeys.recoveryKey(),
    adoptRecoveryKey: (text) => repo.groupKeys.useRecoveryKey(text),
    drive: googleDriveConnection,
    updateSetting: (key, value) => repo.settings.updateSetting(key, value),
    reveal: (path) => desktopBridge.files.reveal(path),
    copyText: (text) => desktopBridge.clipboard.copyText(text),
  };
}
