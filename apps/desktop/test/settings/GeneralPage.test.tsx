// @vitest-environment jsdom
// The General tab inside the settings screen, over a stand-in shell: the setup checklist from what the
// back end reports, start at login, the Updates section over the window's update state, the battery
// rows, and the Linux panel's re-testing, which stops with the tab.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { ThemeProvider } from '../../src/shell/ShellContext';
import { capability, capabilityReport, installFakeShell } from './fake-shell';

const shell = installFakeShell();

const library = vi.hoisted(() => ({ document: {} as Record<string, unknown>, updates: [] as [string, unknown][], devices: [] as unknown[] }));
vi.mock('../../src/library/clip-repo.ts', async () => (await import('./fake-settings-repo')).settingsRepoModule(library));

const { Settings } = await import('../../src/settings/Settings');

const RUNNING = { paused: false, pausedForMinutes: null, clipboardAccess: 'granted', monitorStalled: false, lastCaptureAt: null, currentSourceApp: null, ignoredReason: null, pausedReason: null };
const BOUND = { summon: 'Ctrl+Alt+V', pastePlain: 'Ctrl+Shift+V', createClip: 'Ctrl+Alt+N', startStack: 'Ctrl+Alt+S' };

function backEnd() {
  shell.answer('bound_hotkeys', BOUND);
  shell.answer('platform_capabilities', capabilityReport('x11'));
  shell.answer('gnome_strip_shortcut', { offered: false, installed: null });
  shell.answer('get_capture_state', RUNNING);
  shell.answer('accessibility_status', true);
  shell.answer('get_autostart', true);
  shell.answer('set_autostart', (args: Record<string, unknown>) => args.enabled);
  shell.answer('ai_model_install_status', { installed: false, installedFiles: 0, requiredFiles: 6, installedRelease: null, downloadable: true });
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const SETUP_IDS: Record<string, string> = {
  'Clipboard capture': 'capture',
  'Automatic paste': 'paste',
  'Summon shortcut': 'hotkey',
  'Launch at login': 'startup',
  'Device pairing': 'pairing',
  'On-device AI': 'ai',
};
const item = (label: string) => document.querySelector<HTMLElement>(`[data-setup="${SETUP_IDS[label]}"]`)!;
const itemStatus = (label: string) => item(label).querySelector('.settings-row-detail')?.textContent;
const badge = (label: string) => item(label).querySelector('.setup-badge')?.textContent;

function open(document: Record<string, unknown> = {}, props: Parameters<typeof Settings>[0] = {}) {
  library.document = { ...SETTINGS_DEFAULTS, ...document };
  return render(
    <ThemeProvider>
      <Settings {...props} />
    </ThemeProvider>,
  );
}

beforeEach(() => {
  shell.reset();
  library.updates = [];
  library.devices = [];
  localStorage.clear();
  window.history.replaceState(null, '', '/main.html?platform=linux');
  backEnd();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('setup checklist', () => {
  it('capture needs attention until a running, unpaused, granted state arrives, then reads "Ready"', async () => {
    let answer: (state: unknown) => void = () => undefined;
    shell.answer('get_capture_state', () => new Promise((resolve) => (answer = resolve)));
    open();
    await settle();
    expect(itemStatus('Clipboard capture')).toBe('Needs attention');
    expect(badge('Clipboard capture')).toBe('!');
    await act(async () => answer({ ...RUNNING, paused: true, pausedReason: 'manual' }));
    expect(itemStatus('Clipboard capture')).toBe('Needs attention');

    // The tray resumes capture: the page reads the state again.
    shell.answer('get_capture_state', RUNNING);
    shell.emit('capture://changed', false);
    await settle();
    expect(itemStatus('Clipboard capture')).toBe('Ready');
    expect(badge('Clipboard capture')).toBe('✓');
  });

  it('on Wayland without synthetic paste the paste item explains itself, with no badge and no action', async () => {
    shell.answer('platform_capabilities', capabilityReport('wayland', { syntheticPaste: capability('unavailable') }));
    const onOpenSetup = vi.fn();
    open({}, { onOpenSetup });
    await waitFor(() => expect(itemStatus('Automatic paste')).toBe('Not on Wayland. Vondo copies the clip, you press Ctrl+V'));
    expect(badge('Automatic paste')).toBe('');
    expect(item('Automatic paste').tagName).toBe('DIV');
    expect(item('Automatic paste').textContent).not.toContain('Set up');
    fireEvent.click(item('Automatic paste'));
    expect(onOpenSetup).not.toHaveBeenCalled();
    fireEvent.click(item('Clipboard capture'));
    expect(onOpenSetup).toHaveBeenCalledWith('permissions');
  });

  it('a summon shortcut the back end does not hold needs attention though the setting has one', async () => {
    shell.answer('bound_hotkeys', { ...BOUND, summon: '' });
    open();
    await waitFor(() => expect(itemStatus('Summon shortcut')).toBe('Needs attention'));
    fireEvent.click(item('Summon shortcut'));
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Shortcuts');
  });

  it('optional items read as optional, and each action goes where it is fixed', async () => {
    const onOpenSetup = vi.fn();
    library.devices = [{ id: 'this' }, { id: 'phone' }];
    open({ aiEnrichmentEnabled: false, aiTransformsEnabled: false }, { onOpenSetup });
    await settle();
    expect(itemStatus('Device pairing')).toBe('Ready');
    expect(itemStatus('On-device AI')).toBe('Optional · not set up');
    expect(badge('On-device AI')).toBe('');
    fireEvent.click(item('On-device AI'));
    expect(onOpenSetup).toHaveBeenCalledWith('models');
    fireEvent.click(item('Launch at login'));
    expect(document.activeElement).toBe(screen.getByRole('switch', { name: 'Launch at login' }));
  });
});

describe('on-device AI in the checklist', () => {
  it.each([
    ['reads "Ready" only once the models are installed', { installed: true, downloadable: true }, 'Ready', '✓', 'BUTTON'],
    ['is not ready with the switch on and the models missing', { installed: false, downloadable: true }, 'Optional · not set up', '', 'BUTTON'],
    [
      'says why when this build cannot download them, and offers nothing',
      { installed: false, downloadable: false },
      "This build has no pinned model release yet, so models can't be downloaded.",
      '',
      'DIV',
    ],
  ])('%s', async (_name, models, status, shownBadge, element) => {
    shell.answer('ai_model_install_status', { installed: models.installed, installedFiles: 0, requiredFiles: 6, installedRelease: null, downloadable: models.downloadable });
    open({ aiEnrichmentEnabled: true });
    await waitFor(() => expect(itemStatus('On-device AI')).toBe(status));
    expect(badge('On-device AI')).toBe(shownBadge);
    expect(item('On-device AI').tagName).toBe(element);
  });
});

describe('launch at login', () => {
  it('shows the answer, stores the wish, and a failed call changes nothing', async () => {
    shell.answer('get_autostart', false);
    shell.answer('set_autostart', false);
    open();
    await settle();
    const toggle = () => screen.getByRole('switch', { name: 'Launch at login' });
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    expect(itemStatus('Launch at login')).toBe('Needs attention');
    // The desktop would not take it: the wish is kept, the switch shows what is in force.
    fireEvent.click(toggle());
    await settle();
    expect(localStorage.getItem('vondo.autostart.requested')).toBe('true');
    expect(shell.calls.find((call) => call.command === 'set_autostart')?.args).toEqual({ enabled: true });
    expect(toggle().getAttribute('aria-checked')).toBe('false');

    shell.answer('set_autostart', true);
    fireEvent.click(toggle());
    await settle();
    expect(toggle().getAttribute('aria-checked')).toBe('true');
    expect(itemStatus('Launch at login')).toBe('Ready');

    shell.answer('set_autostart', () => {
      throw 'no portal';
    });
    fireEvent.click(toggle());
    await settle();
    expect(toggle().getAttribute('aria-checked')).toBe('true');
  });
});

describe('updates section', () => {
  it('offers the normalised version, downloads without a bar while no size is known, then offers the restart', async () => {
    let finish: () => void = () => undefined;
    shell.answer('plugin:updater|check', { rid: 3, currentVersion: '0.6.0', version: ' v1.2.3 ' });
    shell.answer('plugin:updater|download', (args: Record<string, unknown>) => {
      const event = shell.channel(args.onEvent);
      event({ event: 'Started', data: {} });
      event({ event: 'Progress', data: { chunkLength: 4096 } });
      return new Promise<void>((resolve) => (finish = resolve));
    });
    open();
    await settle();
    const row = () => document.querySelector<HTMLElement>('[data-setting-label="Vondo updates"]')!;
    fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
    await waitFor(() => expect(row().textContent).toContain('Version 1.2.3 is available'));
    fireEvent.click(screen.getByRole('button', { name: 'Download now' }));
    await waitFor(() => expect(row().textContent).toContain('Downloading…'));
    expect(screen.queryByRole('progressbar', { name: 'Update download' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    await act(async () => finish());
    await waitFor(() => expect(row().textContent).toContain('Version 1.2.3 is ready to install'));
    expect(screen.getByRole('button', { name: 'Restart to update' })).toBeTruthy();
    expect(document.body.textContent).toContain('You can also check from the Vondo icon in the panel.');
  });
});

describe('battery', () => {
  it('0 hides "Pause below"; turning low power mode on shows it at 20%', async () => {
    open({ aiMinimumBatteryPercent: 0, aiPauseOnThermalPressure: false });
    await settle();
    expect(screen.queryByRole('combobox', { name: 'Pause background AI work below' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Low power mode' }));
    expect(library.updates).toEqual([
      ['aiMinimumBatteryPercent', 20],
      ['aiPauseOnThermalPressure', true],
    ]);
    const select = screen.getByRole('combobox', { name: 'Pause background AI work below' }) as HTMLSelectElement;
    expect(select.value).toBe('20');
    fireEvent.change(select, { target: { value: '50' } });
    expect(library.updates.at(-1)).toEqual(['aiMinimumBatteryPercent', 50]);
  });
});

describe('Linux integration panel', () => {
  it('re-tests every five seconds while shown and stops when the tab changes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    shell.answer('platform_capabilities', capabilityReport('x11', { syntheticPaste: capability('degraded', 'xdotool', false, 'Pastes into X11 windows only.') }, ''));
    open();
    await settle();
    const probes = () => shell.commands().filter((command) => command === 'platform_capabilities').length;
    const first = probes();
    expect(screen.getByText('x11 · unknown desktop')).toBeTruthy();
    expect(screen.getAllByText('Degraded')).toHaveLength(1);
    const paste = document.querySelector('[data-capability="syntheticPaste"]')?.textContent;
    expect(paste).toBe('Automatic pasteDegradedxdotool · tested on first usePastes into X11 windows only.');

    await act(async () => vi.advanceTimersByTime(5_000));
    await settle();
    expect(probes()).toBe(first + 1);
    await act(async () => vi.advanceTimersByTime(10_000));
    await settle();
    expect(probes()).toBe(first + 3);

    fireEvent.click(screen.getByRole('button', { name: 'Capture' }));
    await settle();
    const left = probes();
    await act(async () => vi.advanceTimersByTime(20_000));
    await settle();
    expect(probes()).toBe(left);
  });
});
