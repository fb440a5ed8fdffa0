// The user's devices as the library shows them: the order of the device list, this device's name,
// where a clip came from, and the record writes a presence report of the sync layer leads to. Pure.

import type { DeviceRecord } from './types.ts';

/** One peer as the sync layer reports it. */
export interface PresenceEntry {
  readonly deviceId: string;
  readonly name: string;
  readonly platform: string;
  readonly online: boolean;
}

const GENERIC_LABELS: Readonly<Record<string, string>> = {
  macos: 'Mac',
  windows: 'Windows PC',
  linux: 'Linux PC',
  ios: 'iPhone',
  android: 'Android',
};

/** The name a device has until it is given another: "Vondo " and its platform id. */
export function defaultDeviceName(platform: string): string {
  return `Vondo ${platform}`;
}

/** The generic label of a platform ("Linux PC"); "Vondo " and the id for a platform without one. */
export function genericDeviceLabel(platform: string): string {
  return GENERIC_LABELS[platform] ?? defaultDeviceName(platform);
}

/**
 * This device's display name: the current device's stored name unless it is blank or the default
 * name, else the computer's name, else the platform's generic label.
 */
export function ownDeviceName(current: DeviceRecord | undefined, computerName: string | undefined, platform: string): string {
  const devicePlatform = current?.platform ?? platform;
  const stored = current?.name.trim() ?? '';
  if (stored !== '' && current !== undefined && current.name !== defaultDeviceName(devicePlatform)) return current.name;
  if (computerName !== undefined && computerName !== '') return computerName;
  return genericDeviceLabel(devicePlatform);
}

/**
 * The device list: paired devices only, this device first, then by `lastSeenAt` descending (equal
 * times by id); every other device carries `syncBacklog` (0 when the backlog does not name it).
 */
export function deviceList(devices: readonly DeviceRecord[], backlog: Readonly<Record<string, number>>): DeviceRecord[] {
  return devices
    .filter((device) => device.paired)
    .map((device) => (device.isCurrent ? device : { ...device, syncBacklog: backlog[device.id] ?? 0 }))
    .sort((a, b) => {
      if (a.isCurrent !== b.isCurrent) return a.isCurrent ? -1 : 1;
      if (a.lastSeenAt !== b.lastSeenAt) return a.lastSeenAt > b.lastSeenAt ? -1 : 1;
      return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    });
}

/** Device name to platform, from the device list. */
export function devicePlatforms(devices: readonly DeviceRecord[]): ReadonlyMap<string, string> {
  return new Map(devices.map((device) => [device.name, device.platform]));
}

const REVERSE_DOMAIN = /^[a-z0-9_]+(\.[a-z0-9_]+){2,}$/u;

/**
 * The platform a clip came from: its device's, when the device list knows the name; else a guess
 * from the source application (".exe" means windows, a lower-case reverse-domain name of three or
 * more parts means android); else this window's platform.
 */
export function sourcePlatformOf(
  platforms: ReadonlyMap<string, string>,
  deviceName: unknown,
  sourceApp: unknown,
  fallback: string,
): string {
  if (typeof deviceName === 'string') {
    const known = platforms.get(deviceName);
    if (known !== undefined) return known;
  }
  if (typeof sourceApp === 'string') {
    if (sourceApp.toLowerCase().endsWith('.exe')) return 'windows';
    if (REVERSE_DOMAIN.test(sourceApp)) return 'android';
  }
  return fallback;
}

/**
 * The records a presence report changes. Entries whose id is in `online` count as online; an online
 * id without an entry gets one from its stored record. Each entry with a stored record that is not
 * this device is written unless both entry and record are offline: with the entry's `online`,
 * `lastSeenAt` = now when online, and "trusted" in place of "recovery-required" when online. Then
 * every other stored device that is online but neither in `online` nor among the entries goes
 * offline. An empty answer means the report changes nothing.
 */
export function presenceWrites(
  stored: readonly DeviceRecord[],
  entries: readonly PresenceEntry[],
  online: ReadonlySet<string>,
  nowIso: string,
): DeviceRecord[] {
  const byId = new Map(stored.map((device) => [device.id, device]));
  const reported = new Map<string, boolean>();
  for (const entry of entries) {
    const isOnline = entry.online || online.has(entry.deviceId);
    reported.set(entry.deviceId, (reported.get(entry.deviceId) ?? false) || isOnline);
  }
  for (const id of online) if (!reported.has(id) && byId.has(id)) reported.set(id, true);

  const writes: DeviceRecord[] = [];
  for (const [id, isOnline] of reported) {
    const record = byId.get(id);
    if (record === undefined || record.isCurrent) continue;
    if (!isOnline && !record.online) continue;
    writes.push({
      ...record,
      online: isOnline,
      lastSeenAt: isOnline ? nowIso : record.lastSeenAt,
      trustState: isOnline && record.trustState === 'recovery-required' ? 'trusted' : record.trustState,
    });
  }
  for (const record of stored) {
    if (!record.isCurrent && record.online && !reported.has(record.id)) writes.push({ ...record, online: false });
  }
  return writes;
}

/** The records that clearing presence writes: every other device that is online goes offline. */
export function clearPresenceWrites(stored: readonly DeviceRecord[]): DeviceRecord[] {
  return stored.filter((device) => !device.isCurrent && device.online).map((device) => ({ ...device, online: false }));
}

export const PAIRED_DEVICES_SHARE_KEY =
  "This computer is paired with other devices, which share its current key. Remove them in Devices first, or restore from a backup this computer's own key opens.";

/** Whether another paired device still shares the current key (neither revoked nor marked revoked). */
export function sharesCurrentKey(devices: readonly DeviceRecord[]): boolean {
  return devices.some(
    (device) => !device.isCurrent && device.paired && device.trustState !== 'revoked' && device.revokedAt === undefined,
  );
}
