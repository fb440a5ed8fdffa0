import { describe, expect, it, vi } from 'vitest';
import { encodeRecoveryKey, decodeRecoveryKey } from '../../src/keys/recovery-key.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import type { PresenceEntry } from '../../src/records/devices.ts';
import { deviceList, ownDeviceName, PAIRED_DEVICES_SHARE_KEY, presenceWrites, sourcePlatformOf } from '../../src/records/devices.ts';
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import type { DeviceRecord } from '../../src/records/types.ts';
import { recordingSync } from './fakes.ts';
import { Library, pause } from './harness.ts';

const NOW = '2026-03-01T12:00:00.000Z';

function device(id: string, overrides: Partial<DeviceRecord> = {}): DeviceRecord {
  return {
    id,
    name: `Device ${id}`,
    platform: 'linux',
    lastSeenAt: '2026-01-01T00:00:00.000Z',
    publicKey: `${id}-key`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: 'trusted',
    ...overrides,
  };
}

const entry = (deviceId: string, online: boolean): PresenceEntry => ({ deviceId, name: deviceId, platform: 'linux', online });

describe('presence', () => {
  const stored = [
    device('self', { isCurrent: true, online: true }),
    device('phone', { online: true }),
    device('laptop'),
    device('tablet', { trustState: 'recovery-required' }),
  ];

  it.each<[string, PresenceEntry[], string[], Record<string, Partial<DeviceRecord>>]>([
    ['a device still online is seen now; offline ones are left alone', [entry('laptop', false), entry('tablet', false)], ['phone'], { phone: { online: true, lastSeenAt: NOW } }],
    ['a device omitted from the report goes offline', [entry('laptop', false)], [], { phone: { online: false, lastSeenAt: '2026-01-01T00:00:00.000Z' } }],
    ['an online id without an entry counts as online', [], ['laptop', 'phone'], { laptop: { online: true, lastSeenAt: NOW }, phone: { online: true, lastSeenAt: NOW } }],
    ['an entry in the online set is online whatever it says', [entry('laptop', false)], ['laptop', 'phone'], { laptop: { online: true }, phone: { online: true } }],
    ['a recovery-required device seen online is trusted again', [entry('tablet', true), entry('phone', true)], [], { tablet: { online: true, trustState: 'trusted', lastSeenAt: NOW }, phone: { online: true } }],
    ['this device and unknown ids are never written', [entry('self', false), entry('ghost', true)], ['ghost', 'phone'], { phone: { online: true } }],
  ])('%s', (_name, entries, online, expected) => {
    const writes = presenceWrites(stored, entries, new Set(online), NOW);
    expect(Object.fromEntries(writes.map((write) => [write.id, write]))).toEqual(
      Object.fromEntries(Object.entries(expected).map(([id, changes]) => [id, expect.objectContaining({ ...changes, id })])),
    );
  });

  it('a report in which every device stays offline writes nothing and announces nothing', async () => {
    const library = new Library();
    const strip = library.window('strip');
    await strip.repo.start();
    for (const record of [device('laptop'), device('phone')]) await library.storage.upsertDevice(record);
    const revision = library.revision;
    await strip.repo.syncHooks.applyPresence([entry('laptop', false), entry('phone', false)], new Set());
    expect(library.revision).toBe(revision);
    expect(library.bus.sentOf(WINDOW_EVENTS.devices)).toEqual([]);

    await library.storage.upsertDevice(device('phone', { online: true }));
    await strip.repo.syncHooks.applyPresence([entry('laptop', false)], new Set());
    expect((await library.storage.listDevices()).find((d) => d.id === 'phone')?.online).toBe(false);
    expect(library.bus.sentOf(WINDOW_EVENTS.devices)).toEqual([{ origin: 'strip' }]);
    strip.repo.close();
  });

  it('clearing presence takes every other device offline; the other window reloads its devices', async () => {
    const library = new Library();
    const main = library.window('main');
    const strip = library.window('strip');
    await main.repo.start();
    await strip.repo.start();
    await library.storage.upsertDevice(device('phone', { online: true }));
    await strip.repo.devices.refresh();
    await main.repo.syncHooks.clearPresence();
    await pause(20);
    expect(strip.repo.devices.snapshot.get().map((d) => [d.id, d.online])).toEqual([['phone', false]]);
    main.repo.close();
    strip.repo.close();
  });
});

describe('device list and names', () => {
  it('lists paired devices, this one first, then the most recently seen, with their backlog', () => {
    const list = deviceList(
      [
        device('old', { lastSeenAt: '2026-01-01T00:00:00.000Z' }),
        device('gone', { paired: false }),
        device('new', { lastSeenAt: '2026-02-01T00:00:00.000Z' }),
        device('self', { isCurrent: true, lastSeenAt: '2025-01-01T00:00:00.000Z' }),
      ],
      { old: 4 },
    );
    expect(list.map((d) => [d.id, d.syncBacklog])).toEqual([
      ['self', undefined],
      ['new', 0],
      ['old', 4],
    ]);
  });

  it.each([
    ['no stored name, no computer name', undefined, undefined, 'Linux PC'],
    ['the default name', device('self', { isCurrent: true, name: 'Vondo linux' }), 'workstation', 'workstation'],
    ['a blank name', device('self', { isCurrent: true, name: '  ' }), undefined, 'Linux PC'],
    ['a name the user chose', device('self', { isCurrent: true, name: 'Desk' }), 'workstation', 'Desk'],
    ['a phone', device('self', { isCurrent: true, name: 'Vondo android', platform: 'android' }), undefined, 'Android'],
  ])('this device with %s is called %s', (_name, current, computer, expected) => {
    expect(ownDeviceName(current, computer, 'linux')).toBe(expected);
  });

  it.each([
    ['a known device', 'Pixel', undefined, 'android'],
    ['a Windows program', 'Unknown', 'Code.EXE', 'windows'],
    ['a reverse-domain app', undefined, 'com.android.chrome', 'android'],
    ['a two-part name', undefined, 'org.gnome', 'linux'],
    ['nothing known', undefined, undefined, 'linux'],
  ])('a clip from %s shows %s', (_name, deviceName, sourceApp, expected) => {
    expect(sourcePlatformOf(new Map([['Pixel', 'android']]), deviceName, sourceApp, 'linux')).toBe(expected);
  });

  it('renames only other devices, and only to a name that is not blank', async () => {
    const library = new Library();
    const main = library.window('main');
    await main.repo.start();
    await library.storage.upsertDevice(device('self', { isCurrent: true, name: 'Desk' }));
    await library.storage.upsertDevice(device('phone'));
    const revision = library.revision;
    await main.repo.devices.rename('self', 'Other');
    await main.repo.devices.rename('phone', '   ');
    expect(library.revision).toBe(revision);
    await main.repo.devices.rename('phone', '  Pocket ');
    expect((await library.storage.listDevices()).map((d) => d.name).sort()).toEqual(['Desk', 'Pocket']);
    expect(main.repo.devices.snapshot.get().find((d) => d.id === 'phone')?.name).toBe('Pocket');
    main.repo.close();
  });
});

describe('keys', () => {
  it('shows the recovery key only after the reveal check', async () => {
    const library = new Library();
    const main = library.window('main');
    await main.repo.start();
    library.failing.set('authenticate_sensitive', 'dismissed');
    expect(await main.repo.groupKeys.recoveryKey()).toBeUndefined();
    library.failing.delete('authenticate_sensitive');
    const granted = library.window('main', { invoke: async (command) => (command === 'authenticate_sensitive' ? true : library.invokeFor('main')(command)) });
    await granted.repo.start();
    const text = await granted.repo.groupKeys.recoveryKey();
    expect(decodeRecoveryKey(text as string)).toEqual((await granted.repo.getEngine()).group);
    main.repo.close();
    granted.repo.close();
  });

  it('a recovery key: "already" for the current key, refused while a paired device shares it, else adopted', async () => {
    const library = new Library();
    const sync = recordingSync();
    const main = library.window('main', { members: { sync: sync.services } });
    await main.repo.start();
    const current = (await main.repo.getEngine()).group;
    expect(await main.repo.groupKeys.useRecoveryKey(encodeRecoveryKey(current))).toBe('already');

    const next = newGroupKey();
    await library.storage.upsertDevice(device('phone'));
    await expect(main.repo.groupKeys.useRecoveryKey(encodeRecoveryKey(next))).rejects.toThrow(PAIRED_DEVICES_SHARE_KEY);
    expect((await main.repo.getEngine()).group.id).toBe(current.id);

    await library.storage.upsertDevice(device('phone', { trustState: 'revoked' }));
    sync.calls.restart.mockClear();
    expect(await main.repo.groupKeys.useRecoveryKey(encodeRecoveryKey(next))).toBe('adopted');
    expect((await main.repo.getEngine()).group.id).toBe(next.id);
    expect((await main.repo.getEngine()).groups.map((key) => key.id)).toContain(current.id);
    expect(sync.calls.restart).toHaveBeenCalledWith('group-key-changed');
    expect(library.bus.sentOf(WINDOW_EVENTS.groupKeyChanged).length).toBeGreaterThanOrEqual(2);
    main.repo.close();
  });

  it('removing a device rotates the key; sync restarts whether the rotation worked or not', async () => {
    const library = new Library();
    const sync = recordingSync();
    const main = library.window('main', { members: { sync: sync.services } });
    await main.repo.start();
    const engine = await main.repo.getEngine();
    const before = engine.group.id;
    await library.storage.upsertDevice(device(engine.clock.deviceId, { isCurrent: true, online: true }));
    await library.storage.upsertDevice(device('phone', { online: true }));
    await library.storage.upsertDevice(device('laptop'));

    sync.calls.restart.mockClear();
    await expect(main.repo.groupKeys.unpairDevice(engine.clock.deviceId)).rejects.toThrow('The current device cannot revoke itself.');
    expect(sync.calls.stop).toHaveBeenCalledTimes(1);
    expect(sync.calls.restart).toHaveBeenCalledWith('key-rotated');
    expect(engine.group.id).toBe(before);

    const progress = vi.fn();
    await main.repo.groupKeys.unpairDevice('phone', progress);
    expect(engine.group.id).not.toBe(before);
    expect(progress).toHaveBeenCalledWith(expect.objectContaining({ phase: 'complete' }));
    const devices = await library.storage.listDevices();
    expect(devices.find((d) => d.id === 'phone')).toMatchObject({ trustState: 'revoked', online: false, paired: false });
    expect(devices.find((d) => d.id === 'laptop')).toMatchObject({ trustState: 'recovery-required' });
    expect(main.repo.devices.snapshot.get().map((d) => d.id)).not.toContain('phone');
    expect(sync.calls.restart).toHaveBeenCalledTimes(2);
    main.repo.close();
  });
});
