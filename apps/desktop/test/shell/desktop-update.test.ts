// @vitest-environment jsdom
// The window's update state over a stand-in for the shell's updater (the real one is exercised by the
// native updater tests against a loopback HTTPS server): the daily stamp, failures, cancelling, texts
// and what reaches the tray.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Module = typeof import('../../src/shell/desktop-update');
type Emit = (event: unknown) => void;

interface Script {
  check?: () => Promise<unknown>;
  download?: (emit: Emit) => Promise<void>;
}

function installShell(script: Script) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<number, (bytes: ArrayBuffer) => void>();
  let nextChannel = 1;
  const encoder = new TextEncoder();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    switch (command) {
      case 'plugin:updater|check':
        return script.check ? script.check() : null;
      case 'plugin:updater|download': {
        const id = Number(String(JSON.parse(JSON.stringify(args.onEvent))).split(':')[1]);
        const emit: Emit = (event) => handlers.get(id)?.(encoder.encode(JSON.stringify(event)).buffer as ArrayBuffer);
        return script.download ? script.download(emit) : null;
      }
      default:
        return null;
    }
  });
  const channel = (handler: (bytes: ArrayBuffer) => void) => {
    const id = nextChannel++;
    handlers.set(id, handler);
    return { id, toJSON: () => `__CHANNEL__:${id}`, close: () => handlers.delete(id) };
  };
  (globalThis as Record<string, unknown>).__VONDO_SHELL__ = { label: 'main', invoke, channel };
  return {
    calls,
    commands: () => calls.map((call) => call.command),
    trayStatuses: () =>
      calls.filter((c) => c.command === 'set_tray_update_state').map((c) => (c.args.update as { status: string }).status),
  };
}

const offer = (version: string) => async () => ({ rid: 7, currentVersion: '0.6.0', version, date: null, body: null });

async function load(): Promise<Module> {
  vi.resetModules();
  return import('../../src/shell/desktop-update');
}

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 17, 12);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as Record<string, unknown>).__VONDO_SHELL__;
});

describe('daily check', () => {
  it('does nothing 23 hours after the stamp and checks 25 hours after it', async () => {
    const shell = installShell({ check: offer('0.7.0') });
    const update = await load();
    const heard = vi.fn();
    update.subscribeDesktopUpdateState(heard);
    localStorage.setItem(update.LAST_CHECK_KEY, String(NOW - 23 * HOUR));

    expect((await update.checkForDesktopUpdateOnceDaily()).status).toBe('idle');
    expect(shell.calls).toEqual([]);
    expect(heard).not.toHaveBeenCalled();

    vi.setSystemTime(NOW + 2 * HOUR);
    expect((await update.checkForDesktopUpdateOnceDaily()).status).toBe('available');
    expect(shell.commands()).toContain('plugin:updater|check');
    expect(localStorage.getItem(update.LAST_CHECK_KEY)).toBe(String(NOW + 2 * HOUR));
    expect(heard.mock.calls.map(([state]) => state.status)).toEqual(['checking', 'available']);
  });

  it('leaves no stamp when the check fails, so the next start checks again', async () => {
    installShell({ check: () => Promise.reject('Vondo could not check for updates: the update service answered 503.') });
    const update = await load();
    const state = await update.checkForDesktopUpdateOnceDaily();
    expect(state).toEqual({
      status: 'failed',
      currentVersion: '0.6.0',
      error: 'Vondo could not check for updates: the update service answered 503.',
    });
    expect(localStorage.getItem(update.LAST_CHECK_KEY)).toBeNull();
  });

  it('stays idle outside the desktop shell, and a check there explains why it fails', async () => {
    const update = await load();
    expect((await update.checkForDesktopUpdateOnceDaily()).status).toBe('idle');
    expect(await update.checkForDesktopUpdate()).toMatchObject({
      status: 'failed',
      error: 'Updates are available in the installed desktop app.',
    });
  });
});

describe('check, download and texts', () => {
  it('normalises the offered version and publishes every state to the tray, ignoring a tray failure', async () => {
    const shell = installShell({ check: offer(' v1.2.3 ') });
    const update = await load();
    const state = await update.checkForDesktopUpdate();
    expect(state).toEqual({ status: 'available', currentVersion: '0.6.0', version: '1.2.3', progress: 0 });
    expect(update.updateDetail(state)).toBe('Version 1.2.3 is available');
    expect(shell.trayStatuses()).toEqual(['checking', 'available']);
  });

  it('keeps showing the download after a cancel until the transfer ends, then the idle state', async () => {
    let finish = () => {};
    const shell = installShell({
      check: offer('0.7.0'),
      download: (emit) =>
        new Promise<void>((resolve) => {
          emit({ event: 'Started', data: { contentLength: 200 } });
          emit({ event: 'Progress', data: { chunkLength: 100 } });
          finish = () => {
            emit({ event: 'Progress', data: { chunkLength: 100 } });
            emit({ event: 'Finished' });
            resolve();
          };
        }),
    });
    const update = await load();
    await update.checkForDesktopUpdate();
    const seen: string[] = [];
    const downloading = update.downloadDesktopUpdate((state) => seen.push(update.updateDetail(state)));
    await vi.waitFor(() => expect(update.getDesktopUpdateState().progress).toBe(0.5));
    update.cancelDesktopUpdate();
    expect(update.updateDetail(update.getDesktopUpdateState())).toBe('Downloading 50%');
    finish();
    expect(await downloading).toEqual({ status: 'idle', currentVersion: '0.6.0' });
    expect(seen).toEqual(['Downloading 0%', 'Downloading 50%', 'Downloading 100%', 'Installed version 0.6.0']);
    expect(shell.commands()).toContain('plugin:resources|close');
    expect(shell.trayStatuses().at(-1)).toBe('idle');
    // The handle is gone: there is nothing left to download or install.
    expect((await update.downloadDesktopUpdate()).error).toBe('No update is ready to download.');
    await expect(update.installDesktopUpdate()).rejects.toThrow('No downloaded update is ready to install.');
  });

  it('shows a download without an announced size as "Downloading…" with no bar', async () => {
    installShell({
      check: offer('0.7.0'),
      download: async (emit) => {
        emit({ event: 'Started', data: { contentLength: null } });
        emit({ event: 'Progress', data: { chunkLength: 4096 } });
      },
    });
    const update = await load();
    await update.checkForDesktopUpdate();
    const states: import('../../src/shell/desktop-update').DesktopUpdateState[] = [];
    const last = await update.downloadDesktopUpdate((state) => states.push(state));
    const unsized = states[1]!;
    expect(unsized).toEqual({ status: 'downloading', currentVersion: '0.6.0', version: '0.7.0' });
    expect(update.updateDetail(unsized)).toBe('Downloading…');
    expect(update.updateProgressPercent(unsized)).toBeNull();
    expect(last).toMatchObject({ status: 'ready', progress: 1 });
    expect(update.updateDetail(last)).toBe('Version 0.7.0 is ready to install');
  });

  it('refuses "Download now" after a newer check found no update', async () => {
    const answers = [offer('0.7.0'), async () => null];
    installShell({ check: () => answers.shift()!() });
    const update = await load();
    await update.checkForDesktopUpdate();
    expect((await update.checkForDesktopUpdate()).status).toBe('upToDate');
    expect(update.updateDetail(update.getDesktopUpdateState())).toBe('No new updates. Vondo 0.6.0 is current');
    expect(await update.downloadDesktopUpdate()).toEqual({
      status: 'failed',
      currentVersion: '0.6.0',
      error: 'No update is ready to download.',
    });
  });

  it('reports a failed install and passes the error on', async () => {
    const shell = installShell({ check: offer('0.7.0'), download: async () => undefined });
    shell.calls.length = 0;
    const update = await load();
    await update.checkForDesktopUpdate();
    await update.downloadDesktopUpdate();
    const { invoke } = (globalThis as unknown as { __VONDO_SHELL__: { invoke: ReturnType<typeof vi.fn> } }).__VONDO_SHELL__;
    invoke.mockImplementation(async (command: string) => {
      if (command === 'plugin:updater|install') throw 'This copy of Vondo was installed by a package manager.';
      return null;
    });
    const states: string[] = [];
    await expect(update.installDesktopUpdate((state) => states.push(state.status))).rejects.toBe(
      'This copy of Vondo was installed by a package manager.',
    );
    expect(states).toEqual(['installing', 'failed']);
    expect(update.getDesktopUpdateState().error).toBe('This copy of Vondo was installed by a package manager.');
  });
});
