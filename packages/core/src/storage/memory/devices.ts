// The device role of `MemoryStorage`.

import type { DeviceRecord } from '../../records/types.ts';
import type { DeviceStore } from '../types.ts';
import type { MemoryTables } from './tables.ts';

export class MemoryDeviceStore implements DeviceStore {
  readonly #t: MemoryTables;

  constructor(tables: MemoryTables) {
    this.#t = tables;
  }

  async listDevices(): Promise<DeviceRecord[]> {
    return [...this.#t.devices.values()];
  }

  async upsertDevice(device: DeviceRecord): Promise<void> {
    this.#t.devices.set(device.id, device);
  }
}
