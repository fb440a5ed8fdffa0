// @vitest-environment jsdom
// The Support tab: the links and their failures, and the export of the support log through a shell
// that speaks the back end's commands (save, reveal, the log lines), or as a download in a browser.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Snapshot } from '@vondo/core/library/snapshot';
import { logError } from '@vondo/core/log/log';
import { IDLE_CAPTURE_STATE } from '@vondo/core/platform/bridge';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { ThemeProvider } from '../../src/shell/ShellContext';

const bridge = vi.hoisted(() => ({
  captureState: null as unknown as () => Promise<unknown>,
  openUrl: null as unknown as (url: string) => Promise<void>,
}));
vi.mock('@vondo/core/platform/bridge', async (original) => {
  const real = await original<typeof import('@vondo/core/platform/bridge')>();
  return {
    ...real,
    openUrl: (url: string) => bridge.openUrl(url),
    desktopBridge: {
      ...real.desktopBridge,
      capture: { ...real.desktopBridge.capture, getState: () => bridge.captureState() },
      platform: { ...real.desktopBridge.platform, capabilities: async () => ({ tier: 'full', guidance: [] }) },
    },
  };
});
vi.mock('../../src/library/clip-repo.ts', () => ({
  clipRepo: () => ({
    settings: {
      snapshot: () => SETTINGS_DEFAULTS,
      subscribe: () => () => undefined,
      getSettings: async () => SETTINGS_DEFAULTS,
      updateSetting: async () => undefined,
    },
    lists: { getSnapshot: () => [{}, {}], getCollections: () => [], getTrashSnapshot: () => [], subscribeTrash: () => () => undefined },
    stack: { getIdsSnapshot: () => [] },
    trash: { storageUsage: async () => ({ totalBytes: 2048, byType: {} }) },
    sync: { getStatus: () => 'offline', getLastSyncedAt: () => null },
    syncHooks: { getSyncDiagnostics: async () => ({ unsyncedClips: 0, syncVector: {}, onlinePeers: 0, historyExchange: null }) },
    devices: { snapshot: new Snapshot([]) },
  }),
}));
vi.mock('../../src/settings/OnDeviceAiPanel.tsx', () => ({ OnDeviceAiPanel: () => null, windowAiServices: () => ({}) }));
vi.mock('../../src/shell/desktop-update.ts', () => ({ checkForDesktopUpdate: async () => undefined, checkForDesktopUpdateOnceDaily: async () => undefined }));

const { Settings } = await import('../../src/settings/Settings');

/** A shell whose commands answer as the back end does; `answers` overrides one command. */
function shell(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const supportLines: string[] = ['[vondo:ts 5] strip.failed fields={}'];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (answer !== undefined) return answer(args);
    switch (command) {
      case 'record_support_line':
        supportLines.push(args.line as string);
        return null;
      case 'diagnostic_log_lines':
        return ['[vondo:setup 1] started'];
      case 'support_log_lines':
        return supportLines;
      case 'save_diagnostic_log':
        return `/home/user/Downloads/${args.filename as string}`;
      case 'reveal_file':
        return true;
      default:
        return null;
    }
  });
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = { label: 'main', invoke };
  return calls;
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const detail = () => document.querySelector('[data-setting-label="Download app logs"] .settings-row-detail')?.textContent;

async function openSupport() {
  render(
    <ThemeProvider>
      <Settings initialTab="Support" />
    </ThemeProvider>,
  );
  await settle();
}

async function download() {
  fireEvent.click(screen.getByRole('button', { name: 'Download…' }));
  expect(detail()).toBe('Collecting diagnostics…');
  await settle();
  await settle();
}

beforeEach(() => {
  bridge.captureState = async () => IDLE_CAPTURE_STATE;
  bridge.openUrl = async () => undefined;
  window.history.replaceState(null, '', '/main.html?platform=linux');
});
afterEach(() => {
  cleanup();
  delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
});

describe('support log export in the shell', () => {
  it('saves the log under its name, opens its folder, and writes each line once', async () => {
    const calls = shell({ diagnostic_log_lines: () => Promise.reject(new Error('gone')) });
    logError('settings.test.failure', { step: 'one' });
    await openSupport();
    await download();
    expect(detail()).toBe('Saved and revealed app logs');
    expect(screen.queryByRole('alert')).toBeNull();

    const [, saved] = calls.find(([command]) => command === 'save_diagnostic_log')!;
    expect(saved.filename).toMatch(/^vondo-support-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.log$/u);
    const text = saved.contents as string;
    expect(text.startsWith('Vondo support log\nformat: vondo-diagnostics-v4\n\n[diagnostics]\nschemaVersion: 4\n')).toBe(true);
    expect(text).toContain('app.packaged: true');
    expect(text).toContain('library.clips: 2');
    // The failed native section is empty; this window's error is written once, as its own.
    expect(text).toContain('[native logs]\n\n[other window logs]\n[vondo:ts 5] strip.failed fields={}\n');
    expect(text.match(/settings\.test\.failure/gu)).toHaveLength(1);
    expect(calls.find(([command]) => command === 'reveal_file')?.[1]).toEqual({ path: `/home/user/Downloads/${saved.filename as string}` });
  });

  it.each<[string, Record<string, (args: Record<string, unknown>) => Promise<unknown>>, (() => Promise<unknown>) | null, string]>([
    ['the folder does not open', { reveal_file: async () => false }, null, 'The log was saved, but its folder could not be opened.'],
    ['the back end refuses the save with its text', { save_diagnostic_log: () => Promise.reject('The Downloads folder is unavailable.') }, null, 'Could not export diagnostics.'],
    ['the capture state cannot be read', {}, () => Promise.reject(new Error('Native command "get_capture_state" failed.')), 'Native command "get_capture_state" failed.'],
  ])('when %s the alert says so and the row returns to its text', async (_name, answers, captureState, alert) => {
    shell(answers);
    if (captureState !== null) bridge.captureState = captureState;
    await openSupport();
    await download();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(detail()).toBe('Save recent app and native logs with diagnostics; clipboard content, keys and identifiers are removed');
  });
});

describe('support page in a browser', () => {
  it('offers the log as a download of a text file', async () => {
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:log';
    });
    URL.revokeObjectURL = vi.fn();
    const names: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    await openSupport();
    await download();
    expect(detail()).toBe('Saved and revealed app logs');
    expect(names).toHaveLength(1);
    expect(names[0]).toMatch(/^vondo-support-logs-.*\.log$/u);
    expect((await blobs[0]!.text()).startsWith('Vondo support log\n')).toBe(true);
    expect(blobs[0]!.type).toBe('text/plain;charset=utf-8');
    expect(await blobs[0]!.text()).toContain('app.packaged: false');
    click.mockRestore();
  });

  it('opens the contact mail with the version and platform, and says where to write when no mail app opens it', async () => {
    const opened: string[] = [];
    bridge.openUrl = async (url) => {
      opened.push(url);
      throw new Error('no handler');
    };
    await openSupport();
    fireEvent.click(screen.getByRole('button', { name: /Contact support/u }));
    await settle();
    expect(opened[0]).toMatch(/^mailto:support@vondo\.app\?subject=Vondo%20\d+\.\d+\.\d+%20support&body=%0A%0ADetails%0AApp%3A%20Vondo%20/u);
    expect(screen.getByRole('alert').textContent).toBe('No mail app is available. Email us at support@vondo.app.');

    fireEvent.click(screen.getByRole('button', { name: 'Join Discord' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(`Could not open ${opened[1]!}.`);
    expect(screen.getByText(/^Vondo \d+\.\d+\.\d+ · Made for every device$/u)).toBeTruthy();
  });
});
