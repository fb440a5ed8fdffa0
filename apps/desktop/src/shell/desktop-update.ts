// The window's one update state: checks (daily and on request), the download with its progress, the
// install and restart. Every new state goes to the window's listeners and, inside the desktop shell,
// to the tray (`set_tray_update_state`, not awaited). The daily check is stamped in local storage so
// that only the first window in 24 hours checks.
import { checkUpdate, restartApp } from '@vondo/core/platform/updater';
import type { UpdateHandle } from '@vondo/core/platform/updater';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { appVersion } from './labels.ts';

export type DesktopUpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'upToDate'
  | 'downloading'
  | 'ready'
  | 'installing'
  | 'failed';

export interface DesktopUpdateState {
  readonly status: DesktopUpdateStatus;
  readonly currentVersion: string;
  readonly version?: string;
  /** 0 to 1; absent while downloading without an announced size. */
  readonly progress?: number;
  readonly error?: string;
}

export type DesktopUpdateListener = (state: DesktopUpdateState) => void;

export const LAST_CHECK_KEY = 'vondo.desktop-update.last-check';
export const CHECK_TIMEOUT_MS = 15_000;
const DAY_MS = 86_400_000;
const OUTSIDE_SHELL = 'Updates are available in the installed desktop app.';
const NOTHING_TO_DOWNLOAD = 'No update is ready to download.';
const NOTHING_TO_INSTALL = 'No downloaded update is ready to install.';

/** Blanks trimmed at both ends and one leading "v" or "V" removed. */
export function normalizeVersion(version: string): string {
  return version.trim().replace(/^[vV]/, '');
}

const installedVersion = normalizeVersion(appVersion);
const idleState = (): DesktopUpdateState => ({ status: 'idle', currentVersion: installedVersion });
const failedState = (error: unknown): DesktopUpdateState => ({
  status: 'failed',
  currentVersion: installedVersion,
  error: errorText(error),
});

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

let current: DesktopUpdateState = idleState();
let pending: UpdateHandle | null = null;
let cancelRequested = false;
const listeners = new Set<DesktopUpdateListener>();

function publishUpdateState(state: DesktopUpdateState): DesktopUpdateState {
  current = state;
  for (const listener of Array.from(listeners)) listener(state);
  if (isDesktopShell()) invoke('set_tray_update_state', { update: state }).catch(() => undefined);
  return state;
}

function dropPending(): void {
  const handle = pending;
  pending = null;
  handle?.close().catch(() => undefined);
}

export function getDesktopUpdateState(): DesktopUpdateState {
  return current;
}

export function subscribeDesktopUpdateState(listener: DesktopUpdateListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export async function checkForDesktopUpdate(): Promise<DesktopUpdateState> {
  publishUpdateState({ status: 'checking', currentVersion: installedVersion });
  dropPending();
  try {
    if (!isDesktopShell()) throw new Error(OUTSIDE_SHELL);
    const handle = await checkUpdate({ timeout: CHECK_TIMEOUT_MS });
    if (!handle) return publishUpdateState({ status: 'upToDate', currentVersion: installedVersion });
    pending = handle;
    return publishUpdateState({
      status: 'available',
      currentVersion: normalizeVersion(handle.currentVersion),
      version: normalizeVersion(handle.version),
      progress: 0,
    });
  } catch (error) {
    return publishUpdateState(failedState(error));
  }
}

function readStamp(): number {
  try {
    const stamp = Number(localStorage.getItem(LAST_CHECK_KEY) ?? '0');
    return Number.isFinite(stamp) ? stamp : 0;
  } catch {
    return 0;
  }
}

export async function checkForDesktopUpdateOnceDaily(): Promise<DesktopUpdateState> {
  if (!isDesktopShell()) return idleState();
  const now = Date.now();
  if (now - readStamp() < DAY_MS) return idleState();
  const stamp = String(now);
  try {
    localStorage.setItem(LAST_CHECK_KEY, stamp);
  } catch {
    // Unwritable storage: the check still runs, the next start checks again.
  }
  const state = await checkForDesktopUpdate();
  if (state.status === 'failed') {
    try {
      if (localStorage.getItem(LAST_CHECK_KEY) === stamp) localStorage.removeItem(LAST_CHECK_KEY);
    } catch {
      // Nothing to undo.
    }
  }
  return state;
}

export async function downloadDesktopUpdate(onState?: DesktopUpdateListener): Promise<DesktopUpdateState> {
  const handle = pending;
  if (!handle) return publishUpdateState(failedState(NOTHING_TO_DOWNLOAD));
  const report = (state: DesktopUpdateState): DesktopUpdateState => {
    publishUpdateState(state);
    onState?.(state);
    return state;
  };
  cancelRequested = false;
  const base = { currentVersion: normalizeVersion(handle.currentVersion), version: normalizeVersion(handle.version) };
  let received = 0;
  let total = 0;
  report({ status: 'downloading', ...base, progress: 0 });
  try {
    await handle.download((event) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? 0;
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength;
        report(
          total > 0
            ? { status: 'downloading', ...base, progress: Math.min(1, received / total) }
            : { status: 'downloading', ...base },
        );
      }
    });
    if (cancelRequested) {
      if (pending === handle) dropPending();
      return report(idleState());
    }
    return report({ status: 'ready', ...base, progress: 1 });
  } catch (error) {
    return report(failedState(error));
  }
}

/** Asks a running download to end as cancelled; the transfer runs to its end and is then discarded. */
export function cancelDesktopUpdate(): void {
  cancelRequested = true;
}

export async function installDesktopUpdate(onState?: DesktopUpdateListener): Promise<void> {
  const handle = pending;
  if (!handle) throw new Error(NOTHING_TO_INSTALL);
  const report = (state: DesktopUpdateState): void => {
    publishUpdateState(state);
    onState?.(state);
  };
  report({
    status: 'installing',
    currentVersion: normalizeVersion(handle.currentVersion),
    version: normalizeVersion(handle.version),
    progress: 1,
  });
  try {
    await handle.install();
    await restartApp();
  } catch (error) {
    report(failedState(error));
    throw error;
  }
}

/** The Updates row's detail text for a state. */
export function updateDetail(state: DesktopUpdateState): string {
  switch (state.status) {
    case 'available':
      return `Version ${state.version ?? ''} is available`;
    case 'downloading':
      return state.progress === undefined ? 'Downloading…' : `Downloading ${Math.round(state.progress * 100)}%`;
    case 'ready':
      return `Version ${state.version ?? ''} is ready to install`;
    case 'installing':
      return 'Installing update…';
    case 'failed':
      return state.error ?? '';
    case 'checking':
      return 'Checking for updates…';
    case 'upToDate':
      return `No new updates. Vondo ${state.currentVersion} is current`;
    default:
      return `Installed version ${state.currentVersion}`;
  }
}

/** The rounded percentage for the download bar, or null when no bar is shown. */
export function updateProgressPercent(state: DesktopUpdateState): number | null {
  return state.status === 'downloading' && state.progress !== undefined ? Math.round(state.progress * 100) : null;
}
