// The window's update check: one state per window with its listeners, a check through the shell's
// updater, and the daily check that one local-storage stamp limits to once in 24 hours across the
// windows. Downloading and installing an offered update join it with the updater's back end.
import { logWarn } from '@vondo/core/log/log';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { appVersion } from './labels.ts';

export type DesktopUpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'ready' | 'installing' | 'failed';

export interface DesktopUpdateState {
  readonly status: DesktopUpdateStatus;
  readonly currentVersion: string;
  readonly version?: string;
  readonly progress?: number;
  readonly error?: string;
}

export const UPDATE_STAMP_KEY = 'vondo.desktop-update.last-check';
const DAY_MS = 24 * 60 * 60 * 1000;
const CHECK_TIMEOUT_MS = 15_000;
const OUTSIDE_SHELL = 'Updates are available in the installed desktop app.';

/** Blanks trimmed and one leading "v" removed. */
export function normalizeVersion(text: string): string {
  return text.trim().replace(/^[vV]/u, '');
}

const installedVersion = normalizeVersion(appVersion);
let current: DesktopUpdateState = { status: 'idle', currentVersion: installedVersion };
const listeners = new Set<(state: DesktopUpdateState) => void>();

export function getDesktopUpdateState(): DesktopUpdateState {
  return current;
}

export function subscribeDesktopUpdateState(listener: (state: DesktopUpdateState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function publish(state: DesktopUpdateState): DesktopUpdateState {
  current = state;
  for (const listener of [...listeners]) listener(state);
  if (isDesktopShell()) void invoke('set_tray_update_state', { update: state }).catch(() => undefined);
  return state;
}

interface UpdateHandle {
  readonly currentVersion: string;
  readonly version: string;
}

/** Runs one check and answers the state it ends in. */
export async function checkForDesktopUpdate(): Promise<DesktopUpdateState> {
  publish({ status: 'checking', currentVersion: installedVersion });
  try {
    if (!isDesktopShell()) throw new Error(OUTSIDE_SHELL);
    const handle = (await invoke('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS })) as UpdateHandle | null;
    if (handle === null || typeof handle !== 'object') return publish({ status: 'upToDate', currentVersion: installedVersion });
    return publish({
      status: 'available',
      currentVersion: normalizeVersion(String(handle.currentVersion)),
      version: normalizeVersion(String(handle.version)),
      progress: 0,
    });
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return publish({ status: 'failed', currentVersion: installedVersion, error: message });
  }
}

function readStamp(): number {
  try {
    const value = Number(window.localStorage.getItem(UPDATE_STAMP_KEY) ?? '0');
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

/** Checks when no window checked in the last 24 hours; a failed check takes its stamp back. */
export async function checkForDesktopUpdateOnceDaily(now: () => number = Date.now): Promise<DesktopUpdateState> {
  const idle: DesktopUpdateState = { status: 'idle', currentVersion: installedVersion };
  if (!isDesktopShell()) return idle;
  const started = now();
  if (started - readStamp() < DAY_MS) return idle;
  const stamp = String(started);
  try {
    window.localStorage.setItem(UPDATE_STAMP_KEY, stamp);
  } catch (error) {
    logWarn('update.stamp.failed', {}, error);
  }
  const state = await checkForDesktopUpdate();
  if (state.status === 'failed') {
    try {
      if (window.localStorage.getItem(UPDATE_STAMP_KEY) === stamp) window.localStorage.removeItem(UPDATE_STAMP_KEY);
    } catch {
      // Without storage the next start checks again anyway.
    }
  }
  return state;
}
