// @vitest-environment jsdom
// The Shortcuts tab inside the settings screen, over a stand-in shell that answers the hotkey commands:
// capture with suspension, conflicts, what a refused registration says, why a shortcut is not active,
// the GNOME keybinding, and the in-app rows' reset and clear.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { ThemeProvider } from '../../src/shell/ShellContext';
import { capability, capabilityReport, installFakeShell } from './fake-shell';

const shell = installFakeShell();

const library = vi.hoisted(() => ({ document: {} as Record<string, unknown>, updates: [] as [string, unknown][] }));
vi.mock('../../src/library/clip-repo.ts', async () => (await import('./fake-settings-repo')).settingsRepoModule(library));

const { Settings } = await import('../../src/settings/Settings');

const BOUND = { summon: 'Ctrl+Alt+V', pastePlain: 'Ctrl+Shift+V', createClip: 'Ctrl+Alt+N', startStack: 'Ctrl+Alt+S' };

function backEnd({ bound = BOUND as Record<string, string>, report = capabilityReport('x11'), gnome = { offered: false, installed: null as string | null } } = {}) {
  shell.answer('bound_hotkeys', bound);
  shell.answer('platform_capabilities', report);
  shell.answer('gnome_strip_shortcut', gnome);
  shell.answer('hotkey_types_character', false);
  shell.answer('get_capture_state', { paused: false, clipboardAccess: 'granted', monitorStalled: false });
  shell.answer('accessibility_status', true);
  for (const command of ['register_summon_hotkey', 'register_paste_plain_hotkey', 'register_create_clip_hotkey', 'register_start_stack_hotkey']) {
    shell.answer(command, (args: Record<string, unknown>) => args.accelerator);
  }
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const row = (label: string) => document.querySelector<HTMLElement>(`[data-setting-label="${label}"]`)!;
const keyButton = (label: string) => screen.getByRole('button', { name: new RegExp(`^${label}: .*Click to rebind$`, 'u') });
const field = (label: string) => screen.queryByRole('textbox', { name: `New shortcut for ${label}` });
const suspensions = () => shell.calls.filter((call) => call.command === 'set_global_hotkeys_suspended').map((call) => call.args.suspended);
const registered = () => shell.calls.filter((call) => call.command.startsWith('register_'));

async function openShortcuts(document: Record<string, unknown> = {}) {
  library.document = { ...SETTINGS_DEFAULTS, ...document };
  const view = render(
    <ThemeProvider>
      <Settings initialTab="Shortcuts" />
    </ThemeProvider>,
  );
  await settle();
  return view;
}

async function capture(label: string, ...presses: Parameters<typeof fireEvent.keyDown>[1][]) {
  fireEvent.click(keyButton(label));
  const input = field(label)!;
  expect(input).not.toBeNull();
  for (const press of presses) fireEvent.keyDown(input, press);
  await settle();
}

beforeEach(() => {
  shell.reset();
  library.updates = [];
  window.history.replaceState(null, '', '/main.html?platform=linux');
  backEnd();
});
afterEach(cleanup);

describe('capturing a global shortcut', () => {
  it('waits through lone modifiers and plain letters; Escape ends it, keeps the old keys and lifts the suspension', async () => {
    await openShortcuts();
    fireEvent.click(keyButton('Summon paste strip'));
    await settle();
    expect(suspensions()).toEqual([true]);
    const input = field('Summon paste strip')!;
    expect(document.activeElement).toBe(input);
    for (const press of [{ key: 'Shift', shiftKey: true }, { key: 'Control', ctrlKey: true }, { key: 'Alt', altKey: true }, { key: 'b', code: 'KeyB' }]) {
      fireEvent.keyDown(input, press);
    }
    await settle();
    expect(field('Summon paste strip')).not.toBeNull();

    fireEvent.keyDown(input, { key: 'Escape', code: 'Escape' });
    await settle();
    expect(field('Summon paste strip')).toBeNull();
    expect(suspensions()).toEqual([true, false]);
    expect(registered()).toEqual([]);
    expect(library.updates).toEqual([]);
    expect(keyButton('Summon paste strip').getAttribute('aria-label')).toContain('Ctrl+Alt+V');
  });

  it('registers a free combination while suspended, then lifts the suspension and saves it', async () => {
    await openShortcuts();
    await capture('Summon paste strip', { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true });
    const order = shell.commands().filter((command) => command === 'register_summon_hotkey' || command === 'set_global_hotkeys_suspended');
    expect(order).toEqual(['set_global_hotkeys_suspended', 'register_summon_hotkey', 'set_global_hotkeys_suspended']);
    expect(suspensions()).toEqual([true, false]);
    expect(registered()[0]!.args).toEqual({ accelerator: 'CmdOrCtrl+Alt+B' });
    expect(library.updates).toEqual([['hotkey', 'CmdOrCtrl+Alt+B']]);
    expect(row('Summon paste strip').querySelector('[role="alert"]')).toBeNull();
    // The check runs again after a registration.
    expect(shell.commands().filter((command) => command === 'bound_hotkeys').length).toBeGreaterThanOrEqual(2);
  });

  it("shows another global row's combination as a conflict and registers nothing", async () => {
    await openShortcuts();
    await capture('Summon paste strip', { key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true });
    expect(row('Summon paste strip').textContent).toContain('Ctrl+Shift+V is already the global shortcut for “Paste latest as plain text”. Pick a different combo.');
    expect(registered()).toEqual([]);
    expect(library.updates).toEqual([]);
    expect(suspensions()).toEqual([true, false]);
  });

  it.each<[string, string, string | undefined, [string, unknown][]]>([
    // The back end may spell a held combination its own way: the same keys count as taken.
    ['the same keys spelt another way', 'Ctrl+Alt+B', undefined, [['hotkey', 'Ctrl+Alt+B']]],
    ['the previous accelerator', 'Ctrl+Alt+V', 'Ctrl+Alt+B is taken by another app. Still using Ctrl+Alt+V.', [['hotkey', 'Ctrl+Alt+V']]],
    ['an empty text', '', 'Ctrl+Alt+B is taken by another app. Choose another shortcut.', []],
  ])('a registration answered with %s writes only the accelerator in force and explains a refusal', async (_name, answer, message, writes) => {
    shell.answer('register_summon_hotkey', answer);
    await openShortcuts();
    await capture('Summon paste strip', { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true });
    expect(row('Summon paste strip').querySelector('[role="alert"]')?.textContent).toBe(message);
    expect(library.updates).toEqual(writes);
  });

  it('a refused combination that types a character says so', async () => {
    shell.answer('register_summon_hotkey', 'Ctrl+Alt+V');
    shell.answer('hotkey_types_character', (args: Record<string, unknown>) => args.accelerator === 'CmdOrCtrl+Alt+Q');
    await openShortcuts();
    await capture('Summon paste strip', { key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true });
    expect(row('Summon paste strip').querySelector('[role="alert"]')?.textContent).toBe(
      'Ctrl+Alt+Q types a character on your keyboard (AltGr), so Vondo leaves it to the keyboard. Still using Ctrl+Alt+V.',
    );
  });

  it('a rejected registration writes nothing and shows nothing, and the suspension is still lifted', async () => {
    shell.answer('register_summon_hotkey', () => {
      throw 'the shell is closing';
    });
    await openShortcuts();
    await capture('Summon paste strip', { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true });
    expect(library.updates).toEqual([]);
    expect(row('Summon paste strip').querySelector('[role="alert"]')).toBeNull();
    expect(suspensions()).toEqual([true, false]);
  });

  it('moving straight to another row keeps the shortcuts suspended; closing the screen lifts them', async () => {
    const view = await openShortcuts();
    fireEvent.click(keyButton('Summon paste strip'));
    await settle();
    fireEvent.mouseDown(keyButton('Create new clip'));
    fireEvent.click(keyButton('Create new clip'));
    await settle();
    expect(field('Summon paste strip')).toBeNull();
    expect(field('Create new clip')).not.toBeNull();
    expect(suspensions()).toEqual([true]);
    view.unmount();
    await settle();
    expect(suspensions()).toEqual([true, false]);
  });
});

describe('shortcuts not in force', () => {
  it('on Wayland without the portal every non-empty global setting not held reads the desktop reason', async () => {
    backEnd({
      bound: { summon: '', pastePlain: '', createClip: '', startStack: '' },
      report: capabilityReport('wayland', { portalGlobalShortcuts: capability('unavailable') }),
    });
    await openShortcuts({ startStackHotkey: '' });
    await waitFor(() => expect(row('Summon paste strip').textContent).toContain('Not active'));
    for (const label of ['Summon paste strip', 'Paste latest as plain text', 'Create new clip']) {
      expect(row(label).querySelector('[role="alert"]')?.textContent).toBe("Not active: this desktop doesn't let apps own global shortcuts.");
    }
    expect(row('Start sequential paste').querySelector('[role="alert"]')).toBeNull();
  });

  it('on X11 a setting the back end does not hold is taken by another app', async () => {
    backEnd({ bound: { ...BOUND, createClip: '' } });
    await openShortcuts();
    await waitFor(() => expect(row('Create new clip').querySelector('[role="alert"]')?.textContent).toBe('Not active: another app is using Ctrl+Alt+N. Choose another shortcut.'));
    expect(row('Start sequential paste').textContent).toContain("Arms the queued paste stack from whichever app you're typing in.");
  });
});

describe('the GNOME keybinding', () => {
  it('offers "Add to GNOME"; a refusal is shown with its text, success checks again', async () => {
    backEnd({ bound: { ...BOUND, summon: '' }, gnome: { offered: true, installed: null } });
    shell.answer('install_gnome_strip_shortcut', () => {
      throw 'GNOME did not keep the shortcut.';
    });
    await openShortcuts();
    expect(row('Summon paste strip').textContent).toContain('GNOME on Wayland lets only GNOME own global shortcuts. Add this one to GNOME and it opens the strip.');
    fireEvent.click(screen.getByRole('button', { name: 'Add to GNOME' }));
    await settle();
    expect(shell.calls.find((call) => call.command === 'install_gnome_strip_shortcut')?.args).toEqual({ accelerator: 'CmdOrCtrl+Alt+V' });
    expect(row('Summon paste strip').querySelector('[role="alert"]')?.textContent).toBe(
      'GNOME didn\'t take the shortcut: Error: Native command "install_gnome_strip_shortcut" failed. No changes were reported as successful.',
    );

    shell.answer('install_gnome_strip_shortcut', 'Ctrl+Alt+V');
    shell.answer('gnome_strip_shortcut', { offered: true, installed: 'Ctrl+Alt+V' });
    fireEvent.click(screen.getByRole('button', { name: 'Add to GNOME' }));
    await settle();
    await settle();
    expect(row('Summon paste strip').textContent).toContain('A GNOME keyboard shortcut, listed in GNOME Settings under Keyboard. Remove');
    expect(screen.queryByRole('button', { name: 'Add to GNOME' })).toBeNull();

    shell.answer('gnome_strip_shortcut', { offered: true, installed: null });
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await settle();
    await settle();
    expect(shell.commands()).toContain('remove_gnome_strip_shortcut');
    expect(screen.getByRole('button', { name: 'Add to GNOME' })).toBeTruthy();
  });
});

describe('in-app shortcuts', () => {
  it('records a single key, refuses a clash, clears to "Not set" and resets to the default', async () => {
    const view = await openShortcuts();
    await capture('Search clips', { key: 'k', code: 'KeyK', ctrlKey: true });
    expect(row('Search clips').querySelector('[role="alert"]')?.textContent).toBe('Ctrl+K is already the in-app shortcut for “Command palette”. Pick a different combo.');
    expect(library.updates).toEqual([]);
    // Nothing global is touched by an in-app capture, apart from the suspension.
    expect(registered()).toEqual([]);

    await capture('Search clips', { key: '/', code: 'Slash' });
    expect(library.updates).toEqual([['appShortcuts', { search: '/' }]]);
    expect(row('Search clips').querySelector('[role="alert"]')).toBeNull();

    fireEvent.click(screen.getAllByRole('button', { name: 'Clear' })[3]!);
    expect(library.updates.at(-1)).toEqual(['appShortcuts', { search: '' }]);
    expect(keyButton('Search clips').textContent).toBe('Not set');
    expect(screen.getByTitle('Back to the default shortcut')).toBeTruthy();

    fireEvent.click(screen.getByTitle('Back to the default shortcut'));
    expect(library.updates.at(-1)).toEqual(['appShortcuts', {}]);
    expect(keyButton('Search clips').getAttribute('aria-label')).toContain('Ctrl+F');
    view.unmount();
  });

  it('reset refuses a default that another command now holds', async () => {
    await openShortcuts({ appShortcuts: { palette: 'CmdOrCtrl+F', search: 'CmdOrCtrl+J' } });
    const resets = screen.getAllByTitle('Back to the default shortcut');
    fireEvent.click(resets[1]!);
    expect(row('Search clips').querySelector('[role="alert"]')?.textContent).toBe('Ctrl+F is already the in-app shortcut for “Command palette”. Pick a different combo.');
    expect(library.updates).toEqual([]);
  });
});
