// Removing a device: the library revokes it and rotates the sync key, reporting its progress. The
// state lives with the settings screen, so the notices stay while the user moves to other tabs.
import { useCallback } from 'react';
import type { RotationProgress } from '@vondo/core/keys/rotation';
import { logWarn } from '@vondo/core/log/log';
import { errorMessage } from '@vondo/core/platform/native';
import type { DeviceRecord } from '@vondo/core/records/types';
import { useScreenState } from '../screen-state.tsx';
import { devicesRepo } from './devices-repo.ts';

export const REVOCATION_FAILED = 'Device revocation failed.';

export interface RemovalState {
  readonly running: boolean;
  readonly progress: RotationProgress | null;
  readonly error: string | null;
}

const IDLE: RemovalState = { running: false, progress: null, error: null };

export function useDeviceRemoval(): RemovalState & { readonly remove: (device: DeviceRecord) => void } {
  const [state, setState] = useScreenState('devices.removal', IDLE);
  const remove = useCallback(
    (device: DeviceRecord) => {
      let started = false;
      setState((previous) => {
        // One rotation at a time.
        if (previous.running) return previous;
        started = true;
        return { running: true, progress: null, error: null };
      });
      if (!started) return;
      devicesRepo()
        .groupKeys.unpairDevice(device.id, (progress) => setState((previous) => ({ ...previous, progress })))
        .then(
          () => setState(IDLE),
          (failure: unknown) => {
            logWarn('devices.remove.failed', {}, failure);
            setState({ running: false, progress: null, error: errorMessage(failure) || REVOCATION_FAILED });
          },
        );
    },
    [setState],
  );
  return { ...state, remove };
}
