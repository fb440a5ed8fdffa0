// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Modules = {
  native: typeof import('../../src/platform/native.ts');
  bridge: typeof import('../../src/platform/bridge.ts');
  log: typeof import('../../src/log/log.ts');
};

async function fresh(): Promise<Modules> {
  vi.resetModules();
  return {
    native: await import('../../src/platform/native.ts'),
    bridge: await import('../../src/platform/bridge.ts'),
    log: await import('../../src/log/log.ts'),
  };
}

function installShell(shell: Record<string, unknown>): void {
  vi.stubGlobal('__VONDO_SHELL__', { label: 'main', ...shell });
}

function nativeErrors(): string[] {
  const seen: string[] = [];
  window.addEventListener('vondo:native-error', (event) => seen.push((event as CustomEvent<string>).detail));
  return seen;
}

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('outside the desktop shell', () => {
  it.each([
    ['capture.getState', (b: Modules['bridge']['desktopBridge']) => b.capture.getState(), 'get_capture_state', {
      paused: false, pausedForMinutes: null, clipboardAccess: 'granted', monitorStalled: false,
      lastCaptureAt: null, currentSourceApp: null, ignoredReason: null, pausedReason: null,
    }],
    ['capture.setPaused with minutes', (b: Modules['bridge']['desktopBridge']) => b.capture.setPaused(true, 15),
      'set_capture_paused', expect.objectContaining({ paused: true, pausedForMinutes: 15, pausedReason: 'timer' })],
    ['capture.setPaused without', (b: Modules['bridge']['desktopBridge']) => b.capture.setPaused(true),
      'set_capture_paused', expect.objectContaining({ paused: true, pausedForMinutes: null, pausedReason: 'manual' })],
    ['hotkey.registerSummon', (b: Modules['bridge']['desktopBridge']) => b.hotkey.registerSummon('Ctrl+Alt+V'),
      'register_summon_hotkey', 'Ctrl+Alt+V'],
    ['files.inspect', (b: Modules['bridge']['desktopBridge']) => b.files.inspect('/tmp/x'), 'inspect_file',
      { exists: false, isFile: false }],
    ['platform.authenticateSensitive', (b: Modules['bridge']['desktopBridge']) => b.platform.authenticateSensitive(),
      'authenticate_sensitive', false],
    ['platform.lanFirewallBlocked', (b: Modules['bridge']['desktopBridge']) => b.platform.lanFirewallBlocked(),
      'lan_firewall_blocked', []],
    ['platform.capabilities', (b: Modules['bridge']['desktopBridge']) => b.platform.capabilities(), 'platform_capabilities',
      expect.objectContaining({ platform: 'browser', tier: 'preview', globalHotkey: expect.objectContaining({ backend: 'browser preview', detail: 'Unavailable in browser preview.' }) })],
    ['autostart.setEnabled', (b: Modules['bridge']['desktopBridge']) => b.autostart.setEnabled(false), 'set_autostart', false],
    ['notifications.syncError', (b: Modules['bridge']['desktopBridge']) => b.notifications.syncError(), 'show_notification', false],
  ])('%s answers its preview value and logs one native.preview entry', async (_name, member, command, preview) => {
    const { bridge, log } = await fresh();
    const errors = nativeErrors();
    await expect(member(bridge.desktopBridge)).resolves.toEqual(preview);
    const previews = log.recentLogEntries().filter((entry) => entry.event === 'native.preview');
    // `argKeys` carries "key" in its name, so the log's name rule redacts it like any key field.
    expect(previews.map((entry) => entry.fields)).toEqual([{ command, argKeys: '[REDACTED]' }]);
    expect(errors).toEqual([]);
  });

  it('listenNative does nothing and its unsubscribe is harmless', async () => {
    const { native } = await fresh();
    const stop = native.listenNative('capture://changed', () => undefined);
    expect(() => stop()).not.toThrow();
  });
});

describe('inside the desktop shell', () => {
  it('a rejection raises the wrapped error once, announced once, keeping the back end text', async () => {
    const invoke = vi.fn().mockRejectedValue('Capture could not be paused: the monitor is gone.');
    installShell({ invoke });
    const { bridge, native } = await fresh();
    const errors = nativeErrors();

    const failure = await bridge.desktopBridge.capture.setPaused(true, 5).catch((error: unknown) => error);
    expect(invoke).toHaveBeenCalledWith('set_capture_paused', { paused: true, minutes: 5 });
    expect(failure).toBeInstanceOf(native.NativeCommandError);
    expect((failure as Error).message).toBe(
      'Native command "set_capture_paused" failed. No changes were reported as successful.',
    );
    expect(errors).toEqual(['Native command "set_capture_paused" failed. No changes were reported as successful.']);
    expect(native.errorMessage(failure)).toBe('Capture could not be paused: the monitor is gone.');
  });

  it('passes the reply through and logs no preview', async () => {
    const invoke = vi.fn().mockResolvedValue(['vondo://v1/view/latest']);
    installShell({ invoke });
    const { bridge, log } = await fresh();
    await expect(bridge.desktopBridge.platform.takePendingActivations()).resolves.toEqual(['vondo://v1/view/latest']);
    expect(log.recentLogEntries().some((entry) => entry.event === 'native.preview')).toBe(false);
  });

  it('a bridge object without a command function is an announced error, not a preview', async () => {
    installShell({});
    const { native } = await fresh();
    const errors = nativeErrors();
    const message = 'Native bridge unavailable while running "get_autostart". Restart Vondo and try again.';
    await expect(native.callNative('get_autostart', {}, true)).rejects.toThrow(message);
    expect(errors).toEqual([message]);
  });

  it('a failure to load the command function is reported without an event, and the next call retries', async () => {
    let broken = true;
    const invoke = vi.fn().mockResolvedValue(true);
    vi.stubGlobal('__VONDO_SHELL__', {
      label: 'main',
      get invoke() {
        if (broken) throw new Error('interface not ready');
        return invoke;
      },
    });
    const { native } = await fresh();
    const errors = nativeErrors();
    await expect(native.callNative('get_autostart', {}, false)).rejects.toThrow(
      'Vondo could not initialize its native bridge. Restart the app and try again.',
    );
    expect(errors).toEqual([]);
    broken = false;
    await expect(native.callNative('get_autostart', {}, false)).resolves.toBe(true);
  });

  it('the notification members answer false instead of raising', async () => {
    installShell({ invoke: vi.fn().mockRejectedValue('no notification daemon') });
    const { bridge } = await fresh();
    await expect(bridge.desktopBridge.notifications.pairingRequest()).resolves.toBe(false);
  });

  it('capture.onStateChanged reads the state again on each event', async () => {
    const handlers = new Map<string, (message: { event: string; payload: unknown }) => void>();
    const state = { paused: true };
    installShell({
      invoke: vi.fn().mockResolvedValue(state),
      listen: (event: string, handler: (message: { event: string; payload: unknown }) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    });
    const { bridge } = await fresh();
    const seen: unknown[] = [];
    bridge.desktopBridge.capture.onStateChanged((value) => seen.push(value));
    await vi.waitFor(() => expect(handlers.has('capture://changed')).toBe(true));
    handlers.get('capture://changed')!({ event: 'capture://changed', payload: false });
    await vi.waitFor(() => expect(seen).toEqual([state]));
  });

  it('unsubscribing before the event interface has loaded leaves no subscription', async () => {
    const unlisten = vi.fn();
    const listen = vi.fn(() => unlisten);
    installShell({ invoke: vi.fn(), listen });
    const { native } = await fresh();
    const stop = native.listenNative('hotkey://paste-plain', () => undefined);
    stop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(listen).not.toHaveBeenCalled();

    const stopLater = native.listenNative('hotkey://paste-plain', () => undefined);
    await vi.waitFor(() => expect(listen).toHaveBeenCalledTimes(1));
    stopLater();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('errorMessage', () => {
  it.each([
    ['a text', 'a text'],
    [42, ''],
    [new Error('outer', { cause: 'back end says no' }), 'back end says no'],
    [new Error('outer', { cause: '' }), 'outer'],
    [new Error('outer', { cause: new Error('inner') }), 'inner'],
    [new Error('outer', { cause: { code: 5 } }), 'outer'],
  ])('%s gives %j', async (error, text) => {
    const { native } = await fresh();
    expect(native.errorMessage(error)).toBe(text);
  });
});
