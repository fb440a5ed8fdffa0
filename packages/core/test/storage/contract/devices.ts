// The device role's contract.

import { beforeEach, describe, expect, it } from 'vitest';
import type { Storage } from '../../../src/storage/types.ts';
import { day, deviceRecord } from '../fixtures.ts';
import { freshStorage } from './subject.ts';
import type { StorageFactory } from './subject.ts';

export function describeDeviceContract(name: string, factory: StorageFactory): void {
  describe(`storage contract, devices: ${name}`, () => {
    let storage: Storage;

    beforeEach(async () => {
      storage = await freshStorage(factory);
    });

    it('stores devices', async () => {
      const device = deviceRecord({ lastConvergedAt: day(2) });
      await storage.upsertDevice(device);
      await storage.upsertDevice(deviceRecord({ id: 'devC', trustState: 'revoked', revokedAt: day(3), paired: false }));
      const devices = await storage.listDevices();
      expect(devices.find((d) => d.id === 'devB')).toEqual(device);
      expect(devices.find((d) => d.id === 'devC')?.trustState).toBe('revoked');
    });
  });
}
