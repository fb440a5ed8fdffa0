// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { Snapshot } from '@vondo/core/library/snapshot';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import type { Transfer, TransferManager } from '@vondo/core/transfer/contract';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { ExternalRequests } from '../../src/requests/ExternalRequests.tsx';
import type { WindowNavigation } from '../../src/requests/ExternalRequests.tsx';

// The window's repository: what the requests read and change in the library.
const repo = vi.hoisted(() => ({
  clips: [] as ClipItem[],
  retrySync: vi.fn(async () => undefined),
  updateSetting: vi.fn(async (_key: string, _value: unknown) => undefined),
  seedIgnoreRules: vi.fn(async () => undefined),
}));
vi.mock('../../src/library/clip-repo.ts', () => ({
  clipRepo: () => ({
    lists: {
      latest: () => repo.clips[0],
      clipItems: async (ids: readonly string[]) => repo.clips.filter((clip) => ids.includes(clip.id)),
    },
    syncHooks: { retrySync: repo.retrySync },
    settings: { updateSetting: repo.updateSetting, seedIgnoreRules: repo.seedIgnoreRules, snapshot: () => SETTINGS_DEFAULTS },
    edits: { addFileClip: async () => undefined },
  }),
}));

// The shell: commands answer from `answers`, events are sent by the test.
const answers = new Map<string, (args: unknown) => unknown>();
const handlers = new Map<string, (message: { payload: unknown }) => void>();
const invoke = vi.fn(async (command: string, args?: unknown): Promise<unknown> => answers.get(command)?.(args) ?? null);
(globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
  label: 'main',
  invoke: (command: string, args?: unknown) => invoke(command, args),
  listen: (event: string, handler: (message: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  },
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
};
const send = (event: string, payload: unknown = null) => act(async () => handlers.get(event)?.({ payload }));
const settle = () => act(async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
});
const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

function library(options: { devices?: number; status?: string; settings?: Record<string, unknown> } = {}): LibraryRepository {
  const empty = new Snapshot<readonly never[]>([]);
  const settings = { ...SETTINGS_DEFAULTS, ...options.settings };
  const devices = new Snapshot(Array.from({ length: options.devices ?? 1 }, (_, index) => ({ id: `d${index}`, name: `Device ${index}`, platform: 'linux', paired: true, isCurrent: index === 0 })));
  const status = new Snapshot(options.status ?? 'synced');
  return {
    start: async () => undefined,
    lists: { subscribe: empty.subscribe, getSnapshot: empty.get, subscribeLoaded: empty.subscribe, getLoaded: () => true },
    settings: { subscribe: empty.subscribe, snapshot: () => settings },
    sync: { subscribeStatus: status.subscribe, getStatus: status.get },
    devices: { snapshot: devices },
  } as unknown as LibraryRepository & { status: Snapshot<string> };
}

type FakeNavigation = { [K in keyof WindowNavigation]: ReturnType<typeof vi.fn> };

function navigation(): FakeNavigation {
  const nav = {
    closeSettings: vi.fn(),
    showAll: vi.fn(),
    showSnippets: vi.fn(),
    showCollection: vi.fn(),
    showTransfers: vi.fn(),
    openClip: vi.fn(),
    openSettings: vi.fn(),
    openPairing: vi.fn(),
    focusSearch: vi.fn(),
    notice: vi.fn(),
    paste: vi.fn(async () => true),
    copy: vi.fn(async () => undefined),
  };
  return nav as unknown as FakeNavigation;
}

const noTransfers: TransferManager = { subscribe: () => () => undefined, accept: vi.fn(async () => undefined), decline: vi.fn(async () => undefined) };

async function mount(options: Parameters<typeof library>[0] & { transfers?: readonly Transfer[]; manager?: TransferManager } = {}) {
  const nav = navigation();
  const repository = library(options);
  const view = render(
    <LibraryProvider repository={repository}>
      <ExternalRequests navigation={nav as unknown as WindowNavigation} loaded transfers={options.transfers ?? []} transferManager={options.manager ?? noTransfers} />
    </LibraryProvider>,
  );
  await settle();
  return { nav, view, repository };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  answers.clear();
  handlers.clear();
  invoke.mockClear();
  repo.retrySync.mockClear();
  repo.updateSetting.mockClear();
  repo.clips = [];
});

describe('automation links', () => {
  it('acts once on a link that arrives by the pending queue and the deep-link extension, and again 750 ms later', async () => {
    const link = 'vondo://v1/view/settings';
    answers.set('take_pending_activations', () => [link]);
    answers.set('plugin:deep-link|get_current', () => [link]);
    const { nav } = await mount();
    expect(nav.openSettings).toHaveBeenCalledTimes(1);

    answers.set('take_pending_activations', () => []);
    vi.advanceTimersByTime(749);
    await send('deep-link://new-url', [link]);
    await settle();
    expect(nav.openSettings).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(1);
    answers.set('take_pending_activations', () => [link]);
    await send('activation://pending');
    await settle();
    expect(nav.openSettings).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a versioned save-clipboard link', 'vondo://v1/action/save-clipboard', []],
    ['a versioned copy-clip link with a malformed id', 'vondo://v1/action/copy-clip?id=-bad', []],
    ['an unknown action', 'vondo://action/explode', []],
    ['undecodable escaping', 'vondo://clip/%E0%A4%A', []],
    ['an unversioned clip link, any id shape', 'vondo://clips/odd%20id!%24', [['showAll'], ['openClip', 'odd id!$']]],
    ['an unversioned search', 'vondo://search?q=invoice', [['showAll'], ['focusSearch', 'invoice']]],
    ['the transfers', 'vondo://send', [['showTransfers']]],
  ])('%s', async (_name, link, expected) => {
    answers.set('take_pending_activations', () => [link]);
    const { nav } = await mount();
    const acted = Object.entries(nav)
      .filter(([name, fn]) => name !== 'closeSettings' && fn.mock.calls.length > 0)
      .flatMap(([name, fn]) => fn.mock.calls.map((args: unknown[]) => [name, ...args]));
    expect(acted).toEqual(expected);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each(['vondo://action/retry-sync', 'vondo://v1/action/retry-sync'])('%s asks before it retries sync', async (link) => {
    answers.set('take_pending_activations', () => [link]);
    await mount();
    await screen.findByRole('dialog', { name: 'Retry sync now?' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(repo.retrySync).not.toHaveBeenCalled();

    vi.advanceTimersByTime(750);
    await send('activation://pending');
    fireEvent.click(await screen.findByRole('button', { name: 'Retry sync' }));
    await settle();
    expect(repo.retrySync).toHaveBeenCalledTimes(1);
  });

  it('asks before pausing capture; cancelling leaves capture alone', async () => {
    answers.set('take_pending_activations', () => ['vondo://v1/action/pause']);
    await mount();
    await screen.findByRole('dialog', { name: 'Pause clipboard capture?' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(calls('set_capture_paused')).toEqual([]);

    vi.advanceTimersByTime(750);
    await send('activation://pending');
    fireEvent.click(await screen.findByRole('button', { name: 'Pause capture' }));
    await settle();
    expect(calls('set_capture_paused')).toEqual([{ paused: true, minutes: null }]);
  });

  it('never pastes a concealed newest clip, and copy of a missing clip says so', async () => {
    repo.clips = [{ id: 'c1', title: 'Card', preview: '••••', concealed: true } as ClipItem];
    answers.set('take_pending_activations', () => ['vondo://v1/action/paste-plain', 'vondo://v1/action/copy-clip?id=gone']);
    const { nav } = await mount();
    expect(nav.notice.mock.calls).toEqual([['Latest clip is concealed'], ['That clip is not available']]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(nav.paste).not.toHaveBeenCalled();
  });
});

describe('global shortcuts', () => {
  it('writes back an accelerator the back end bound differently', async () => {
    answers.set('register_summon_hotkey', (args) => (args as { accelerator: string }).accelerator);
    answers.set('register_paste_plain_hotkey', () => 'Ctrl+Alt+P');
    answers.set('register_create_clip_hotkey', () => '');
    answers.set('register_start_stack_hotkey', (args) => (args as { accelerator: string }).accelerator);
    await mount();
    expect(invoke.mock.calls.map(([name]) => name).filter((name) => name.startsWith('register_'))).toEqual([
      'register_summon_hotkey',
      'register_paste_plain_hotkey',
      'register_create_clip_hotkey',
      'register_start_stack_hotkey',
    ]);
    expect(repo.updateSetting.mock.calls).toEqual([['pastePlainHotkey', 'Ctrl+Alt+P']]);
  });
});

describe('file offers', () => {
  const offer = (id: string, files: number): Transfer => ({
    id,
    direction: 'in',
    state: 'waiting',
    autoAccepted: false,
    peerId: 'd1',
    files: Array.from({ length: files }, (_, index) => ({ name: `f${index}.txt`, size: 10, type: 'text/plain' })),
    totalBytes: 10 * files,
  });

  it('shows the newer offer first and the older after closing it, answering neither', async () => {
    const manager: TransferManager = { subscribe: () => () => undefined, accept: vi.fn(async () => undefined), decline: vi.fn(async () => undefined) };
    await mount({ devices: 2, transfers: [offer('older', 1), offer('newer', 6)], manager, settings: { transferSaveDir: '/home/me/Inbox' } });
    const newer = screen.getByRole('dialog', { name: 'Device 1 wants to send you 6 files' });
    expect(newer.textContent).toContain('60 bytes, over this Wi-Fi. Saved to Inbox, not to your clips.');
    expect(newer.textContent).toContain('and 2 more');
    fireEvent.keyDown(newer, { key: 'Escape' });
    await screen.findByRole('dialog', { name: 'Device 1 wants to send you a file' });
    expect(manager.accept).not.toHaveBeenCalled();
    expect(manager.decline).not.toHaveBeenCalled();
  });
});

describe('sync failure notifications', () => {
  it.each([
    [1, 'error', 0],
    [2, 'error', 1],
    [2, 'device-unpaired', 1],
    [2, 'synced', 0],
  ])('with %i paired device(s) and status %s sends %i notification(s)', async (devices, status, expected) => {
    const { view, repository } = await mount({ devices, status });
    // The same status again sends nothing more.
    view.rerender(
      <LibraryProvider repository={repository}>
        <ExternalRequests navigation={navigation() as unknown as WindowNavigation} loaded transfers={[]} transferManager={noTransfers} />
      </LibraryProvider>,
    );
    await settle();
    expect(calls('show_notification')).toHaveLength(expected);
  });
});

describe('a local program asking for the sync key', () => {
  it('asks once per request and answers each with the choice made', async () => {
    await mount();
    await send('cli://key-request', { requestId: '7' });
    await send('cli://key-request', { requestId: '8' });
    const first = screen.getByRole('dialog', { name: 'Give a program the sync key?' });
    expect(first.textContent).toContain("A program on this computer asks for Vondo's sync key");
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await settle();
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Give a program the sync key?' }), { key: 'Escape' });
    await settle();
    expect(calls('answer_cli_key_request')).toEqual([
      { requestId: '7', approved: true },
      { requestId: '8', approved: false },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
