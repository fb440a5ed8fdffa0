// What the windows use of file transfer: the transfers a manager reports with its accept and decline,
// byte sizes as transfers show them, the auto-accept list in the settings, and the folder received
// files go to by default. The transfer machinery itself lives behind `TransferManager`; until it runs,
// `idleTransferManager` reports no transfers and refuses to act.
import type { InvokeCommand } from '../transport/shell.ts';

export type TransferDirection = 'in' | 'out';

/** A transfer's state; "connecting", "transferring" and "waiting" count as in progress. */
export type TransferState = 'connecting' | 'transferring' | 'waiting' | 'completed' | 'declined' | 'cancelled' | 'failed';

export interface TransferFile {
  readonly name: string;
  readonly size: number;
  /** MIME type; empty when unknown. */
  readonly type: string;
}

export interface Transfer {
  readonly id: string;
  readonly direction: TransferDirection;
  readonly state: TransferState;
  /** An incoming offer accepted because its peer is on the auto-accept list. */
  readonly autoAccepted: boolean;
  readonly peerId: string;
  readonly files: readonly TransferFile[];
  readonly totalBytes: number;
}

/**
 * The transfers of this device. `subscribe` calls the listener at once with the current transfers and
 * again after every change; it answers the unsubscription. `accept` takes an incoming offer into the
 * configured folder (`transfer_accept`), `decline` refuses it (`transfer_decline`); both reject with
 * the reason when the offer cannot be answered.
 */
export interface TransferManager {
  subscribe(listener: (transfers: readonly Transfer[]) => void): () => void;
  accept(transferId: string): Promise<void>;
  decline(transferId: string): Promise<void>;
}

const IN_PROGRESS: ReadonlySet<TransferState> = new Set<TransferState>(['connecting', 'transferring', 'waiting']);

/** The number of transfers connecting, transferring or waiting. */
export function transfersInProgress(transfers: readonly Transfer[]): number {
  return transfers.filter((transfer) => IN_PROGRESS.has(transfer.state)).length;
}

export const TRANSFERS_UNAVAILABLE = 'File transfer is not available yet.';

/** A manager with no transfers: offers cannot arrive, so there is nothing to accept or decline. */
export const idleTransferManager: TransferManager = {
  subscribe(listener) {
    listener([]);
    return () => undefined;
  },
  accept: () => Promise.reject(new Error(TRANSFERS_UNAVAILABLE)),
  decline: () => Promise.reject(new Error(TRANSFERS_UNAVAILABLE)),
};

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/**
 * "1 byte", "999 bytes", then KB, MB, GB or TB by powers of 1,000: one decimal under 10 ("1.5 MB"),
 * whole numbers above ("12 MB"); a size that rounds up to 1,000 of a unit is shown in the next one.
 */
export function formatByteSize(bytes: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(bytes) ? bytes : 0));
  if (whole < 1000) return `${whole} ${whole === 1 ? 'byte' : 'bytes'}`;
  let value = whole / 1000;
  let unit = 0;
  const rounded = (amount: number) => Number(amount.toFixed(amount < 10 ? 1 : 0));
  while (rounded(value) >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = rounded(value);
  return `${shown < 10 ? shown.toFixed(1).replace(/\.0$/u, '') : String(shown)} ${UNITS[unit]}`;
}

/** The settings the auto-accept list lives in. */
export interface TransferSettings {
  snapshot(): { readonly transferAutoAccept?: readonly string[] };
  updateSetting(key: 'transferAutoAccept', value: readonly string[]): Promise<void>;
}

/** Adds the peer to `transferAutoAccept` or removes it; writes only when the list changes. Answers whether it wrote. */
export async function setTransferAutoAccept(settings: TransferSettings, peerId: string, on: boolean): Promise<boolean> {
  const list = settings.snapshot().transferAutoAccept ?? [];
  const has = list.includes(peerId);
  if (has === on) return false;
  await settings.updateSetting('transferAutoAccept', on ? [...list, peerId] : list.filter((entry) => entry !== peerId));
  return true;
}

/** The folder used when `transferSaveDir` is not set; null outside the desktop shell or when the back end cannot say. */
export async function transferDefaultDirectory(invoke: InvokeCommand | undefined): Promise<string | null> {
  if (invoke === undefined) return null;
  try {
    const folder = await invoke('transfer_default_directory');
    return typeof folder === 'string' && folder !== '' ? folder : null;
  } catch {
    return null;
  }
}
