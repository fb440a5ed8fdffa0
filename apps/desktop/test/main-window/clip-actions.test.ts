import { describe, expect, it, vi } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { mainClipActions } from '../../src/main-window/clip-actions.ts';
import type { ActionNativeList, ActionRepo, ClipActionHost, RepoBulkResult } from '../../src/main-window/clip-actions.ts';
import type { BulkResult } from '../../src/main-window/notices.ts';

const clip = (fields: Partial<ClipItem> = {}): ClipItem =>
  ({ id: 'c1', kind: 'text', title: 'Note', preview: 'note', collectionIds: [], pinned: false, ...fields }) as unknown as ClipItem;

function world(options: { native?: boolean; stack?: string[]; status?: string; devices?: number } = {}) {
  const stack = [...(options.stack ?? [])];
  const events: string[] = [];
  const results: BulkResult[] = [];
  const repo = {
    edits: { togglePin: vi.fn(async () => undefined), editClip: vi.fn(async () => undefined), setClipType: vi.fn(async () => undefined) },
    bulk: {
      bulkRemove: vi.fn(async (ids: readonly string[]): Promise<RepoBulkResult> => ({ changed: ids.length, label: 'Clip moved to Trash', revert: async () => events.push('restored') })),
      bulkSetCollection: vi.fn(async (ids: readonly string[]): Promise<RepoBulkResult> => ({ changed: ids.length, label: 'Filed', revert: async () => events.push('unfiled') })),
      bulkSetSensitive: vi.fn(async (): Promise<RepoBulkResult> => ({ changed: 1, label: 'Concealed' })),
    },
    stack: { add: vi.fn(async (id: string) => void stack.push(id)), getIdsSnapshot: () => stack },
    lists: { plaintextOf: vi.fn(async () => 'full text') },
    sync: { getStatus: () => options.status ?? 'synced' },
    devices: { snapshot: { get: () => Array.from({ length: options.devices ?? 2 }, (_, n) => ({ id: `d${n}` })) } },
  } satisfies ActionRepo;
  const native: ActionNativeList = {
    detail: vi.fn(async (id: string) => clip({ id, body: 'loaded body' })),
    optimisticPinned: vi.fn((id: string, pinned: boolean) => void events.push(`pinned ${id} ${pinned}`)),
    reloadMain: vi.fn(async () => void events.push('reloaded')),
    adjustCollectionCount: vi.fn((id: string, delta: number) => void events.push(`count ${id} ${delta}`)),
    refreshMainItems: vi.fn(async () => undefined),
    reloadMainCounts: vi.fn(async () => undefined),
  };
  const host: ClipActionHost = {
    repo: () => repo,
    clipboard: { copy: vi.fn(async () => undefined), paste: vi.fn(async () => true), copyText: vi.fn(async () => undefined) },
    native: () => (options.native === true ? native : undefined),
    show: (message) => void events.push(`notice ${message}`),
    addResult: (result) => void results.push(result),
    hud: vi.fn(async (alert) => void events.push(`hud ${alert.title}`)),
    closeOpen: (ids) => void events.push(`close ${ids.join(',')}`),
    refetchOpen: (ids) => void events.push(`refetch ${ids.join(',')}`),
  };
  return { repo, native, host, events, results, actions: mainClipActions(host) };
}

describe('main window clip actions', () => {
  it('pins at once on the native list, and on failure reloads it and says why', async () => {
    const { repo, actions, events } = world({ native: true });
    repo.edits.togglePin.mockRejectedValueOnce(new Error(''));
    await actions.togglePin(clip());
    expect(events).toEqual(['pinned c1 true', 'reloaded', 'notice Could not update clip']);
  });

  it.each([
    { name: 'new to the stack', stack: ['a', 'b'], fails: false, notice: 'Added to stack · 3' },
    { name: 'already there', stack: ['c1'], fails: false, notice: 'Already in the stack' },
    { name: 'refused', stack: [], fails: true, notice: 'Could not add to stack' },
  ])('adds to the stack: $name', async ({ stack, fails, notice }) => {
    const { repo, actions, events } = world({ stack });
    if (fails) repo.stack.add.mockRejectedValueOnce(new Error(''));
    await actions.addToStack(clip());
    expect(events).toEqual([`notice ${notice}`]);
  });

  it.each([
    { name: 'pasted', outcome: true as boolean | Error, events: ['notice Pasted'] },
    { name: 'fill-in cancelled', outcome: false, events: [] },
    { name: 'reveal cancelled', outcome: new Error('Authentication cancelled'), events: [] },
    {
      name: 'only copied',
      outcome: new Error('Copied to the clipboard, but the keystroke could not be sent. Press Ctrl+V in the target app.'),
      events: ['hud Copied. Press Ctrl+V to paste'],
    },
    { name: 'failed without a reason', outcome: new Error(''), events: ['notice Could not paste'] },
  ])('pastes a clip completed from the native list: $name', async ({ outcome, events: expected }) => {
    const { host, actions, events } = world({ native: true });
    vi.mocked(host.clipboard.paste).mockImplementationOnce(async () => {
      if (outcome instanceof Error) throw outcome;
      return outcome;
    });
    await actions.paste(clip(), false);
    expect(vi.mocked(host.clipboard.paste).mock.calls[0]?.[0].body).toBe('loaded body');
    expect(events).toEqual(expected);
  });

  it('files clips with an undo entry, moving the native count by the number changed and back on undo', async () => {
    const { actions, events, results } = world({ native: true });
    await actions.setCollection(['c1', 'c2'], 'k', true);
    expect(events).toEqual(['count k 2', 'refetch c1,c2']);
    expect(results.map((result) => [result.label, result.changed])).toEqual([['Filed', 2]]);
    await results[0]?.undo?.();
    expect(events.slice(2)).toEqual(['unfiled', 'count k -2', 'refetch c1,c2']);
  });

  it('closes an open clip before deleting it, and its undo entry restores it', async () => {
    const { actions, events, results } = world();
    await actions.remove(['c1']);
    expect(events).toEqual(['close c1']);
    await results[0]?.undo?.();
    expect(events).toEqual(['close c1', 'restored']);
  });

  it.each([
    { status: 'synced', quiet: false, notices: ['notice Saved'] },
    { status: 'synced', quiet: true, notices: [] },
    { status: 'offline', quiet: true, notices: ['notice Queued'] },
    { status: 'paused', quiet: false, notices: ['notice Queued'] },
    // Nothing syncs from a library on this device alone: an edit is saved, not queued.
    { status: 'offline', quiet: false, notices: ['notice Saved'], devices: 1 },
    { status: 'offline', quiet: true, notices: [], devices: 1 },
  ])('saves an edit with sync $status (quiet $quiet, $devices devices)', async ({ status, quiet, notices, devices }) => {
    const { actions, events } = world({ status, ...(devices === undefined ? {} : { devices }) });
    await actions.save('c1', { body: 'x' }, quiet);
    expect(events).toEqual(notices);
  });

  it('keeps a failed save failing for the detail, with the fallback notice', async () => {
    const { repo, actions, events } = world();
    repo.edits.editClip.mockRejectedValueOnce(new Error(''));
    await expect(actions.save('c1', { body: 'x' })).rejects.toThrow();
    expect(events).toEqual(['notice Could not save']);
  });
});
