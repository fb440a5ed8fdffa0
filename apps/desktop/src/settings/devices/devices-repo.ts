// The parts of the window's library that the Devices, Sync and File transfers tabs use: the device
// list, removing a device, pairing, and the sync switches.
import { useSyncExternalStore } from 'react';
import type { ClipRepository } from '@vondo/core/library/repository';
import type { DeviceRecord } from '@vondo/core/records/types';
import { clipRepo } from '../../library/clip-repo.ts';

export type DevicesRepository = Pick<ClipRepository, 'devices' | 'groupKeys' | 'pairing' | 'settings'>;

export function devicesRepo(): DevicesRepository {
  return clipRepo();
}

/** The paired devices, this one first, kept current. */
export function useDevices(): readonly DeviceRecord[] {
  const { snapshot } = devicesRepo().devices;
  return useSyncExternalStore(snapshot.subscribe, snapshot.get);
}

/** The devices other than this one. */
export const otherDevices = (devices: readonly DeviceRecord[]): readonly DeviceRecord[] => devices.filter((device) => !device.isCurrent);
