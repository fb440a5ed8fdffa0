// Exporting the support log: gathers the installation's state and the log lines at the same time,
// writes the file and, inside the desktop shell, has the back end save it under Downloads and open its
// folder; in a plain browser the text is offered as a download.
import type { ClipRepository } from '@vondo/core/library/repository';
import { recentLogEntries, supportLine } from '@vondo/core/log/log';
import { desktopBridge } from '@vondo/core/platform/bridge';
import type { CaptureState } from '@vondo/core/platform/bridge';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { clipRepo } from '../../library/clip-repo.ts';
import { appVersion } from '../../shell/labels.ts';
import { buildDiagnostics, collectSupportLogs, formatSupportLog, supportLogFileName } from './support-log.ts';
import type { SupportLogs, SyncDiagnostics } from './support-log.ts';

export const SAVED_BUT_NOT_REVEALED = 'The log was saved, but its folder could not be opened.';

type SupportRepository = Pick<ClipRepository, 'lists' | 'trash' | 'sync' | 'syncHooks' | 'stack' | 'devices'>;

const supportRepo = (): SupportRepository => clipRepo();

/** A back-end list of lines; a failure, or a page outside the shell, gives none. */
async function nativeLines(command: string): Promise<string[]> {
  if (!isDesktopShell()) return [];
  try {
    const lines = await invoke(command);
    return Array.isArray(lines) ? lines.filter((line): line is string => typeof line === 'string') : [];
  } catch {
    return [];
  }
}

async function gatherLogs(): Promise<SupportLogs> {
  const renderer = recentLogEntries().map(supportLine);
  const [native, support] = await Promise.all([nativeLines('diagnostic_log_lines'), nativeLines('support_log_lines')]);
  return collectSupportLogs(renderer, native, support);
}

/** The support log's text, from the settings screen's copy of the settings. */
export async function supportLogText(settings: SettingsDocument, platform: string, now: () => Date = () => new Date()): Promise<string> {
  const repo = supportRepo();
  const [capture, capabilities, storage, syncDiagnostics, logs] = await Promise.all([
    desktopBridge.capture.getState() as Promise<CaptureState>,
    desktopBridge.platform.capabilities(),
    repo.trash.storageUsage(),
    repo.syncHooks.getSyncDiagnostics() as Promise<SyncDiagnostics | undefined>,
    gatherLogs(),
  ]);
  const browser = typeof navigator === 'undefined' ? undefined : navigator;
  return formatSupportLog(
    buildDiagnostics({
      createdAt: now(),
      version: appVersion,
      packaged: isDesktopShell(),
      platform,
      language: browser?.language ?? null,
      userAgent: browser?.userAgent ?? null,
      counts: {
        clips: repo.lists.getSnapshot().length,
        collections: repo.lists.getCollections().length,
        trash: repo.lists.getTrashSnapshot().length,
        stack: repo.stack.getIdsSnapshot().length,
      },
      storageBytes: storage.totalBytes,
      settings,
      capture,
      syncStatus: repo.sync.getStatus(),
      lastSyncedAt: repo.sync.getLastSyncedAt(),
      devices: repo.devices.snapshot.get(),
      syncDiagnostics,
      capabilities,
      logs,
    }),
  );
}

function download(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * Builds and saves the support log. Inside the shell the back end writes it to Downloads (mode 0600,
 * under the checked name) and its folder is opened; a folder that does not open fails with
 * `SAVED_BUT_NOT_REVEALED`. A refusal of the back end rejects with its text, not an error object.
 */
export async function exportSupportLog(settings: SettingsDocument, platform: string, now: () => Date = () => new Date()): Promise<void> {
  const text = await supportLogText(settings, platform, now);
  const fileName = supportLogFileName(now());
  if (!isDesktopShell()) {
    download(fileName, text);
    return;
  }
  const path = await invoke('save_diagnostic_log', { filename: fileName, contents: text });
  if ((await invoke('reveal_file', { path })) !== true) throw new Error(SAVED_BUT_NOT_REVEALED);
}
