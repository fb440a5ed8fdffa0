// @vitest-environment jsdom
// The Devices and Sync tabs inside the settings screen, over a library in memory: the device list and
// its menu, renaming and removing a device, the pairing panel, the sync banner and the sync switches.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Snapshot } from '@vondo/core/library/snapshot';
import type { RotationProgress } from '@vondo/core/keys/rotation';
import type { DeviceRecord } from '@vondo/core/records/types';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { ThemeProvider } from '../../src/shell/ShellContext';
import { syncBanner } from '../../src/settings/devices/sync-banner';

const fake = vi.hoisted(() => ({
  repo: null as unknown as Record<string, unknown>,
}));
vi.mock('../../src/library/clip-repo.ts', () => ({ clipRepo: () => fake.repo }));
vi.mock('../../src/settings/OnDeviceAiPanel.tsx', () => ({ OnDeviceAiPanel: () => null, windowAiServices: () => ({}) }));
vi.mock('../../src/shell/desktop-update.ts', () => ({ checkForDesktopUpdate: async () => undefined, checkForDesktopUpdateOnceDaily: async () => undefined }));

const { Settings } = await import('../../src/settings/Settings');

function device(id: string, name: string, more: Partial<DeviceRecord> = {}): DeviceRecord {
  return {
    id,
    name,
    platform: 'android',
    lastSeenAt: '2026-01-01T00:00:00.000Z',
    publicKey: '',
    paired: true,
    online: false,
    isCurrent: false,
    trustState: 'trusted',
    ...more,
  };
}

const THIS_COMPUTER = device('me', 'This computer', { platform: 'linux', isCurrent: true });

let devices: Snapshot<readonly DeviceRecord[]>;
let updates: [string, unknown][];
let pairingListeners: Set<(state: unknown) => void>;

const library = {
  setSyncPreference: vi.fn<(key: string, value: boolean) => Promise<unknown>>(),
  getSyncPreferences: vi.fn<() => Promise<{ p2pSyncEnabled: boolean; relaySyncEnabled: boolean }>>(),
  setAutoCopyRemoteEnabled: vi.fn<(on: boolean) => void>(),
  rename: vi.fn<(id: string, name: string) => Promise<void>>(),
  unpairDevice: vi.fn<(id: string, onProgress?: (progress: RotationProgress) => void) => Promise<void>>(),
  start: vi.fn<() => Promise<unknown>>(),
  join: vi.fn<(code: string, options?: unknown) => Promise<unknown>>(),
  cancel: vi.fn<() => void>(),
};

function given(document: Partial<SettingsDocument> & Record<string, unknown>, list: readonly DeviceRecord[], autoCopy = true) {
  const settings = { ...SETTINGS_DEFAULTS, ...document };
  devices = new Snapshot(list);
  fake.repo = {
    settings: {
      snapshot: () => settings,
      subscribe: () => () => undefined,
      getSettings: async () => settings,
      updateSetting: async (key: string, value: unknown) => {
        updates.push([key, value]);
      },
      setSyncPreference: library.setSyncPreference,
      getSyncPreferences: library.getSyncPreferences,
      isAutoCopyRemoteEnabled: () => autoCopy,
      setAutoCopyRemoteEnabled: library.setAutoCopyRemoteEnabled,
    },
    devices: { snapshot: devices, rename: library.rename },
    groupKeys: { unpairDevice: library.unpairDevice },
    pairing: {
      subscribe: (listener: (state: unknown) => void) => {
        pairingListeners.add(listener);
        return () => pairingListeners.delete(listener);
      },
      start: library.start,
      join: library.join,
      cancel: library.cancel,
    },
    lists: { subscribeTrash: () => () => undefined, getTrashSnapshot: () => [] },
    trash: {},
  };
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));

async function open(tab: string) {
  render(
    <ThemeProvider>
      <Settings initialTab={tab} />
    </ThemeProvider>,
  );
  await settle();
}

const toggle = (name: string) => screen.getByRole('switch', { name });
const checked = (name: string) => toggle(name).getAttribute('aria-checked');
const heading = () => screen.queryByRole('heading', { level: 2 })?.textContent;
const banner = () => document.querySelector('.status-banner') as HTMLElement;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  updates = [];
  pairingListeners = new Set();
  for (const mock of Object.values(library)) mock.mockReset();
  window.history.replaceState(null, '', '/main.html?platform=linux');
});
afterEach(cleanup);

describe('sync banner', () => {
  const on = { localOnlyMode: false, p2pSyncEnabled: true, relaySyncEnabled: true };
  const phone = device('p', 'Phone');
  const recovering = device('r', 'Laptop', { trustState: 'recovery-required' });
  const revoked = device('x', 'Old', { trustState: 'revoked' });
  it.each<[string, Partial<typeof on>, DeviceRecord[], string, string]>([
    ['local-only wins over everything', { localOnlyMode: true, p2pSyncEnabled: false, relaySyncEnabled: false }, [THIS_COMPUTER], 'Local-only mode is on', 'turn-off-local-only'],
    ['only this device', { p2pSyncEnabled: false, relaySyncEnabled: false }, [THIS_COMPUTER], 'No other devices yet', 'pair'],
    ['both roads off', { p2pSyncEnabled: false, relaySyncEnabled: false }, [THIS_COMPUTER, recovering], 'Sync is off', 'manage'],
    ['every live peer needs pairing again; a revoked one does not count', {}, [THIS_COMPUTER, recovering, revoked], 'Your devices need pairing again', 'manage'],
    ['one trusted peer is enough to sync', {}, [THIS_COMPUTER, recovering, phone], 'Syncing across 3 devices', 'manage'],
    ['only revoked peers', {}, [THIS_COMPUTER, revoked], 'Syncing across 2 devices', 'manage'],
  ])('%s', (_name, switches, list, title, action) => {
    const shown = syncBanner({ ...on, ...switches }, list);
    expect([shown.title, shown.action]).toEqual([title, action]);
  });
});

describe('devices tab', () => {
  it('with only this device: the empty line, and the Sync banner’s button opens pairing on Devices', async () => {
    given({}, [THIS_COMPUTER]);
    await open('Sync');
    expect(within(banner()).getByText('No other devices yet')).toBeTruthy();
    fireEvent.click(within(banner()).getByRole('button', { name: 'Pair a device' }));
    expect(screen.getByRole('region', { name: 'Pair a device' })).toBeTruthy();
    // The panel stands alone: no page header.
    expect(document.querySelector('.settings-page-header')).toBeNull();
    expect(screen.getByRole('button', { name: 'Devices' }).getAttribute('aria-current')).toBe('page');

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(heading()).toBe('Devices');
    expect(screen.getByText('No paired devices yet. Pair a phone or another computer to sync your clipboard.')).toBeTruthy();
    expect(screen.queryByText(/Removing a device stops it syncing/u)).toBeNull();
    fireEvent.click(within(document.querySelector('.settings-page-header') as HTMLElement).getByRole('button', { name: 'Pair a device' }));
    expect(screen.getByRole('region', { name: 'Pair a device' })).toBeTruthy();
  });

  it('lists the other devices with a menu that offers "Pair again" only to a device that needs it', async () => {
    given({}, [THIS_COMPUTER, device('p', 'Pixel'), device('l', 'Laptop', { trustState: 'recovery-required', platform: 'macos' })]);
    await open('Devices');
    expect(screen.getByText('Removing a device stops it syncing with this one. Clips already on it stay there.')).toBeTruthy();
    expect(screen.queryByText('This computer')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Options for Pixel' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Rename…', 'Remove device…']);
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });

    fireEvent.click(screen.getByRole('button', { name: 'Options for Laptop' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Rename…', 'Pair again', 'Remove device…']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Pair again' }));
    expect(screen.getByRole('region', { name: 'Pair a device' })).toBeTruthy();
  });

  it('saves a rename only when the trimmed name is new and not blank, with the text as typed', async () => {
    given({}, [THIS_COMPUTER, device('p', 'Pixel')]);
    await open('Devices');
    fireEvent.click(screen.getByRole('button', { name: 'Options for Pixel' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename…' }));
    const dialog = screen.getByRole('dialog', { name: 'Rename device' });
    const field = within(dialog).getByRole('textbox', { name: 'Device name' }) as HTMLInputElement;
    const save = within(dialog).getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(field.value).toBe('Pixel');
    expect(field.maxLength).toBe(40);
    for (const [text, allowed] of [
      ['Pixel', false],
      ['Pixel  ', false],
      ['   ', false],
      ['', false],
      ['Pixel 8 ', true],
    ] as const) {
      fireEvent.change(field, { target: { value: text } });
      expect([text, save.disabled]).toEqual([text, !allowed]);
    }
    library.rename.mockResolvedValue();
    fireEvent.click(save);
    expect(library.rename).toHaveBeenCalledWith('p', 'Pixel 8 ');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('removing shows the rotation’s progress, then its failure, which stays on other tabs until the next removal', async () => {
    given({}, [THIS_COMPUTER, device('p', 'Pixel')]);
    await open('Devices');
    const run = deferred<void>();
    let report: ((progress: RotationProgress) => void) | undefined;
    library.unpairDevice.mockImplementation((_id, onProgress) => {
      report = onProgress;
      return run.promise;
    });
    const remove = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Options for Pixel' }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Remove device…' }));
      const confirm = screen.getByRole('dialog', { name: 'Revoke “Pixel”?' });
      fireEvent.click(within(confirm).getByRole('button', { name: 'Revoke and rotate key' }));
      await settle();
    };
    await remove();
    expect(library.unpairDevice).toHaveBeenCalledWith('p', expect.any(Function));
    act(() => report?.({ phase: 'committing', completed: 2, total: 5 }));
    expect(screen.getByRole('status').textContent).toBe('Securing devices: committing (2/5)');

    // Another removal cannot start while the key rotates.
    fireEvent.click(screen.getByRole('button', { name: 'Options for Pixel' }));
    expect(screen.getByRole('menuitem', { name: 'Remove device…' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });

    run.reject(new Error(''));
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Device revocation failed.');
    fireEvent.click(screen.getByRole('button', { name: 'Sync' }));
    expect(screen.getByText('Device revocation failed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Devices' }));

    library.unpairDevice.mockRejectedValueOnce(new Error('The keyring is locked.'));
    await remove();
    expect(screen.getByText('The keyring is locked.')).toBeTruthy();
    expect(screen.queryByText('Device revocation failed.')).toBeNull();
  });
});

describe('pairing panel', () => {
  it('shows the code, the spaced PIN and the LAN-only warning, and cancels when left with a code out', async () => {
    given({}, [THIS_COMPUTER]);
    library.start.mockResolvedValue({ code: 'K7Q2ZD', pin: '482913', link: 'vondo://pair?c=K7Q2ZD', lanOnly: true });
    await open('Devices');
    fireEvent.click(screen.getByRole('button', { name: 'Pair a device' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create pairing code' }));
    await settle();
    expect(screen.getByTestId('pairing-code').textContent).toBe('K7Q2ZD');
    expect(screen.getByTestId('pairing-pin').textContent).toBe('482 913');
    expect(screen.getByText(/only works on devices sharing this network/u)).toBeTruthy();

    act(() => pairingListeners.forEach((listener) => listener({ phase: 'connecting', message: 'Verifying Pixel…' })));
    expect(screen.getByRole('status').textContent).toContain('Verifying Pixel…');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(library.cancel).toHaveBeenCalledTimes(1);
  });

  it('says why starting or joining failed; a group change can be joined anyway', async () => {
    given({}, [THIS_COMPUTER]);
    library.start.mockRejectedValue(new Error('Pairing isn\u2019t available in this version of Vondo yet.'));
    await open('Devices');
    fireEvent.click(screen.getByRole('button', { name: 'Pair a device' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create pairing code' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Pairing isn’t available in this version of Vondo yet.');

    const moving = Object.assign(new Error('Joining moves this computer away from Pixel.'), { name: 'PairingGroupChangeError' });
    library.join.mockRejectedValueOnce(moving).mockResolvedValueOnce(undefined);
    const field = screen.getByRole('textbox', { name: 'Pairing code or link' });
    fireEvent.change(field, { target: { value: '  K7Q2ZD-482913 ' } });
    fireEvent.submit(field);
    await settle();
    expect(library.join).toHaveBeenLastCalledWith('K7Q2ZD-482913', { leaveCurrentGroup: false });
    expect(screen.getByRole('alert').textContent).toContain('Joining moves this computer away from Pixel.');
    fireEvent.click(screen.getByRole('button', { name: 'Leave that group and join' }));
    await settle();
    expect(library.join).toHaveBeenLastCalledWith('K7Q2ZD-482913', { leaveCurrentGroup: true });
    expect(screen.getByText('Paired')).toBeTruthy();

    // A failure reported without a text still says what to do.
    act(() => pairingListeners.forEach((listener) => listener({ phase: 'failed', message: '' })));
    expect(screen.getByRole('alert').textContent).toBe('Pairing didn’t finish. Start again.');
  });
});

describe('sync tab', () => {
  const both = [THIS_COMPUTER, device('p', 'Pixel')];

  it.each<[string, 'false' | 'reject', { p2pSyncEnabled: boolean; relaySyncEnabled: boolean } | Error, [string, string]]>([
    ['answers false: both stored values show', 'false', { p2pSyncEnabled: true, relaySyncEnabled: false }, ['true', 'false']],
    ['rejects: both stored values show', 'reject', { p2pSyncEnabled: true, relaySyncEnabled: false }, ['true', 'false']],
    ['rejects and the stored values cannot be read: the old value shows', 'reject', new Error('closed'), ['true', 'true']],
  ])('a change that %s, with "Try again" repeating it', async (_name, outcome, stored, shown) => {
    given({}, both);
    await open('Sync');
    const first = deferred<unknown>();
    library.setSyncPreference.mockReturnValueOnce(first.promise);
    library.getSyncPreferences.mockImplementation(() => (stored instanceof Error ? Promise.reject(stored) : Promise.resolve(stored)));

    fireEvent.click(toggle('Local network'));
    expect(checked('Local network')).toBe('false');
    // A click while the change runs is ignored.
    expect((toggle('Over the internet') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(toggle('Over the internet'));
    expect(library.setSyncPreference).toHaveBeenCalledTimes(1);

    if (outcome === 'false') first.resolve(false);
    else first.reject(new Error('sync restart failed'));
    await settle();
    expect(screen.getByText('The sync preference was not applied.')).toBeTruthy();
    expect([checked('Local network'), checked('Over the internet')]).toEqual(shown);

    library.setSyncPreference.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(library.setSyncPreference).toHaveBeenLastCalledWith('p2pSyncEnabled', false);
    expect(screen.queryByText('The sync preference was not applied.')).toBeNull();
    expect(checked('Local network')).toBe('false');
  });

  it('local-only mode disables the roads and the incoming-clip switches, and the banner turns it off', async () => {
    given({ localOnlyMode: true }, both);
    await open('Sync');
    const disabled = () =>
      ['Local network', 'Over the internet', 'Auto-copy from paired devices', 'Download full images', 'Local-only mode'].map((name) => (toggle(name) as HTMLButtonElement).disabled);
    expect(disabled()).toEqual([true, true, true, true, false]);
    expect(within(banner()).getByText('Local-only mode is on')).toBeTruthy();
    fireEvent.click(within(banner()).getByRole('button', { name: 'Turn off' }));
    expect(updates).toEqual([['localOnlyMode', false]]);
    expect(disabled()).toEqual([false, false, false, false, false]);
    expect(within(banner()).getByText('Syncing across 2 devices')).toBeTruthy();
  });

  it('auto-copy shows the stored choice and flips it; full images are on unless false', async () => {
    const document: Record<string, unknown> = { ...SETTINGS_DEFAULTS };
    delete document.downloadFullImages;
    given(document, both, false);
    await open('Sync');
    expect(screen.getByText(/safe text clips on this device's clipboard for Ctrl\+V$/u)).toBeTruthy();
    expect(checked('Auto-copy from paired devices')).toBe('false');
    fireEvent.click(toggle('Auto-copy from paired devices'));
    expect(library.setAutoCopyRemoteEnabled).toHaveBeenCalledWith(true);
    expect(checked('Auto-copy from paired devices')).toBe('true');

    expect(checked('Download full images')).toBe('true');
    fireEvent.click(toggle('Download full images'));
    expect(updates).toEqual([['downloadFullImages', false]]);
    expect(checked('Download full images')).toBe('false');
  });
});
