// The one banner at the top of the Sync tab: the first state that holds, in order of precedence.
import type { DeviceRecord } from '@vondo/core/records/types';

export type SyncBannerAction = 'turn-off-local-only' | 'manage' | 'pair';

export interface SyncBanner {
  readonly tone: 'success' | 'warning' | 'neutral';
  readonly title: string;
  readonly detail: string;
  readonly action: SyncBannerAction;
}

export interface SyncSwitches {
  readonly localOnlyMode: boolean;
  readonly p2pSyncEnabled: boolean;
  readonly relaySyncEnabled: boolean;
}

/**
 * Local-only mode, then no other device, then both roads off, then every live peer waiting to be
 * paired again, else syncing. `devices` includes this one.
 */
export function syncBanner(switches: SyncSwitches, devices: readonly DeviceRecord[]): SyncBanner {
  if (switches.localOnlyMode) {
    return {
      tone: 'neutral',
      title: 'Local-only mode is on',
      detail: 'Clips stay on this device and never leave it. Sync stays off until you turn local-only off.',
      action: 'turn-off-local-only',
    };
  }
  const action: SyncBannerAction = devices.length > 1 ? 'manage' : 'pair';
  if (devices.length <= 1) {
    return { tone: 'neutral', title: 'No other devices yet', detail: 'Pair a phone or another computer to share your clipboard.', action };
  }
  if (!switches.p2pSyncEnabled && !switches.relaySyncEnabled) {
    return { tone: 'warning', title: 'Sync is off', detail: 'Both ways of syncing are turned off below, so clips stay on this computer.', action };
  }
  const live = devices.filter((device) => !device.isCurrent && device.trustState !== 'revoked');
  if (live.length > 0 && live.every((device) => device.trustState === 'recovery-required')) {
    return { tone: 'warning', title: 'Your devices need pairing again', detail: "This computer's key changed. Pair each device again to sync with it.", action };
  }
  return {
    tone: 'success',
    title: `Syncing across ${devices.length} devices`,
    detail: 'Clips are shared end-to-end encrypted with your paired devices.',
    action,
  };
}
