// The window's list of the user's devices: loaded from storage, kept in step with the presence the
// sync layer reports, renamed, and announced to the other windows after every change.

import { SerialQueue } from '../queues/serial-queue.ts';
import type { DeviceRecord } from '../records/types.ts';
import type { StorageLogger } from '../storage/seams.ts';
import type { Storage } from '../storage/types.ts';
import type { PresenceEntry } from '../records/devices.ts';
import {
  clearPresenceWrites,
  defaultDeviceName,
  deviceList,
  devicePlatforms,
  ownDeviceName,
  presenceWrites,
  sourcePlatformOf,
} from '../records/devices.ts';
import { Snapshot } from './snapshot.ts';

export interface DeviceBookOptions {
  readonly storage: () => Promise<Pick<Storage, 'listDevices' | 'upsertDevice' | 'syncPeerBacklog'>>;
  /** This window's platform. */
  readonly platform: () => string;
  readonly computerName: () => string | undefined;
  readonly now: () => number;
  /** Emits `vondo://devices` with this window as origin. */
  readonly announce: () => Promise<void>;
  readonly log: StorageLogger;
}

export class DeviceBook {
  readonly snapshot = new Snapshot<readonly DeviceRecord[]>([]);
  readonly #options: DeviceBookOptions;
  /** Presence reports and renames write one after another. */
  readonly #writes = new SerialQueue();
  #platforms: ReadonlyMap<string, string> = new Map();
  #current: DeviceRecord | undefined;

  constructor(options: DeviceBookOptions) {
    this.#options = options;
  }

  /** Reads the devices and the per-peer backlog, rebuilds the list and the name-to-platform map. */
  async refresh(): Promise<void> {
    const storage = await this.#options.storage();
    const all = await storage.listDevices();
    let backlog: Record<string, number> = {};
    try {
      backlog = await storage.syncPeerBacklog();
    } catch (error) {
      this.#options.log('warn', 'devices.backlog.failed', { error: String(error) });
    }
    this.#current = all.find((device) => device.isCurrent);
    const list = deviceList(all, backlog);
    this.#platforms = devicePlatforms(list);
    this.snapshot.set(list);
  }

  /** This device's display name. */
  ownDeviceName(): string {
    return ownDeviceName(this.#current, this.#options.computerName(), this.#options.platform());
  }

  /** The platform a clip came from, by its device name and source application. */
  sourcePlatform(deviceName: unknown, sourceApp: unknown): string {
    return sourcePlatformOf(this.#platforms, deviceName, sourceApp, this.#options.platform());
  }

  /** At start: a current device that still has the default name takes the computer's name. */
  async nameCurrentDevice(computerName: string | undefined): Promise<void> {
    if (computerName === undefined || computerName === '') return;
    await this.#writes.run(async () => {
      const storage = await this.#options.storage();
      const current = (await storage.listDevices()).find((device) => device.isCurrent);
      if (current === undefined || current.name !== defaultDeviceName(current.platform)) return;
      await storage.upsertDevice({ ...current, name: computerName });
    });
  }

  /** Applies a presence report of the sync layer (see `presenceWrites`). */
  applyPresence(entries: readonly PresenceEntry[], online: ReadonlySet<string>): Promise<void> {
    return this.#write((stored) => presenceWrites(stored, entries, online, new Date(this.#options.now()).toISOString()));
  }

  /** Every other online device goes offline. */
  clearPresence(): Promise<void> {
    return this.#write(clearPresenceWrites);
  }

  /** Renames another device; a blank name, this device and an unknown id change nothing. */
  rename(id: string, name: string): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === '') return Promise.resolve();
    return this.#write((stored) => {
      const device = stored.find((candidate) => candidate.id === id);
      return device === undefined || device.isCurrent ? [] : [{ ...device, name: trimmed }];
    });
  }

  /** Writes what `plan` derives from the stored devices; when anything was written, refreshes and announces. */
  async #write(plan: (stored: readonly DeviceRecord[]) => DeviceRecord[]): Promise<void> {
    const wrote = await this.#writes.run(async () => {
      const storage = await this.#options.storage();
      const writes = plan(await storage.listDevices());
      for (const device of writes) await storage.upsertDevice(device);
      return writes.length > 0;
    });
    if (!wrote) return;
    await this.refresh();
    await this.#options.announce();
  }
}
