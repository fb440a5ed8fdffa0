import { describe, expect, it, vi } from 'vitest';
import { waitingPictures } from '../../src/library/contracts.ts';
import { BACKGROUND_INTERVAL_MS, STRIP_LIST_LIMIT } from '../../src/library/repository.ts';
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import { recordingMaintenance, recordingSync } from './fakes.ts';
import { Library, pause, waitUntil } from './harness.ts';
import { writeTextClip } from './two-windows.ts';

describe('start', () => {
  it('moves the legacy local-storage settings once and removes the keys', async () => {
    const library = new Library();
    library.local.setItem('vondo.saved-searches.v1', JSON.stringify([{ id: 's1', query: 'invoices' }]));
    library.local.setItem('vondo.library-density', 'compact');
    library.local.setItem('vondo.pinned-order.v1', '{not json');
    library.local.setItem('vondo.macos', JSON.stringify({ spotlight: true }));
    const first = library.window('main');
    await first.repo.start();
    expect(first.repo.settings.snapshot()).toMatchObject({
      savedSearches: [{ id: 's1', query: 'invoices' }],
      libraryDensity: 'compact',
      pinnedOrder: [],
      macIntegration: { spotlight: true, touchId: true, handoff: true },
    });
    const legacy = ['vondo.saved-searches.v1', 'vondo.pinned-order.v1', 'vondo.library-density', 'vondo.macos', 'vondo.windows'];
    expect(legacy.filter((key) => library.local.getItem(key) !== null)).toEqual([]);
    expect(await library.storage.getSettings()).toMatchObject({ savedSearches: [{ id: 's1', query: 'invoices' }], libraryDensity: 'compact' });

    // An older version writing the key again later does not replace what was moved.
    library.local.setItem('vondo.saved-searches.v1', JSON.stringify([{ id: 's2', query: 'other' }]));
    const second = library.window('strip');
    await second.repo.start();
    expect(second.repo.settings.snapshot().savedSearches).toEqual([{ id: 's1', query: 'invoices' }]);
    expect(library.local.getItem('vondo.saved-searches.v1')).toBeNull();
    first.repo.close();
    second.repo.close();
  });

  it('seeds ignore rules once, and only on a fresh install', async () => {
    const installed = vi.fn(async () => [{ name: 'KeePassXC', identifier: 'org.keepassxc.keepassxc' }]);
    const fresh = new Library();
    const main = fresh.window('main');
    await main.repo.start();
    await main.repo.settings.seedIgnoreRules(installed);
    await main.repo.settings.seedIgnoreRules(installed);
    expect(installed).toHaveBeenCalledTimes(1);
    const rules = main.repo.settings.snapshot().ignoreRules as { kind: string; enabled: boolean }[];
    expect(rules).toHaveLength(1);
    expect(rules[0]).toMatchObject({ kind: 'app', enabled: true });
    expect((await fresh.storage.getSettings())?.ignoreRules).toEqual(rules);
    main.repo.close();

    const used = new Library();
    await used.storage.saveSettings({ theme: 'dark' });
    const later = used.window('main');
    await later.repo.start();
    await later.repo.settings.seedIgnoreRules(installed);
    expect(installed).toHaveBeenCalledTimes(1);
    expect(later.repo.settings.snapshot().ignoreRules).toEqual([]);
    later.repo.close();
  });

  it('rejects when the keys cannot be unlocked, and every later call answers the same failure', async () => {
    const library = new Library();
    library.local.setItem('vondo.groupKey', '{damaged');
    const main = library.window('main');
    await expect(main.repo.start()).rejects.toThrow("Vondo's encryption key is damaged.");
    await expect(main.repo.whenStarted()).rejects.toThrow("Vondo's encryption key is damaged.");
    expect(main.repo.lists.getLoaded()).toBe(false);
  });

  it('gives the current device the computer name while it has the default name', async () => {
    const library = new Library();
    const main = library.window('main');
    const engine = await main.repo.getEngine();
    const id = engine.clock.deviceId;
    await library.storage.upsertDevice({
      id,
      name: 'Vondo linux',
      platform: 'linux',
      lastSeenAt: '2026-01-01T00:00:00.000Z',
      publicKey: 'pk',
      paired: true,
      online: true,
      isCurrent: true,
      trustState: 'trusted',
    });
    await main.repo.start();
    expect(main.repo.devices.snapshot.get().map((device) => device.name)).toEqual(['workstation']);
    expect(main.repo.devices.ownDeviceName()).toBe('workstation');
    main.repo.close();
  });
});

describe('capture ownership', () => {
  it('only the main window claims capture; the owner becomes sync owner and runs the background work once', async () => {
    const library = new Library();
    const sync = recordingSync();
    const { maintenance, ran } = recordingMaintenance();
    const strip = library.window('strip', { members: { sync: sync.services }, maintenance });
    await strip.repo.start();
    expect(library.commandsOf('claim_capture_owner')).toEqual([]);

    const main = library.window('main', { members: { sync: sync.services }, maintenance });
    await main.repo.start();
    await waitUntil(() => ran.includes('pruneHistory'), 'the background work starts');
    expect(library.commandsOf('claim_capture_owner').map((entry) => entry.window)).toEqual(['main']);
    expect(sync.calls.becomeOwner).toHaveBeenCalledTimes(1);
    await main.repo.runBackgroundWork();
    expect(ran.filter((step) => step === 'pruneHistory')).toHaveLength(1);

    for (const window of [strip, main]) window.repo.close();
  });

  it("the owner answers the back end's quit request with quit_now once its queue is written; a window's request is refused", async () => {
    const library = new Library();
    const main = library.window('main');
    await main.repo.start();
    await library.bus.emitFrom('strip', 'app://quit-requested', {});
    await pause(20);
    expect(library.commandsOf('quit_now')).toEqual([]);
    await library.bus.emitFrom(null, 'app://quit-requested', {});
    await waitUntil(() => library.commandsOf('quit_now').length === 1, 'the owner to answer the quit');
    expect(library.commandsOf('quit_now')[0]?.window).toBe('main');
    main.repo.close();
  });

  it('a window closed while its launch steps run begins no further step and leaves no hourly timer behind', async () => {
    const library = new Library();
    const { maintenance, ran } = recordingMaintenance();
    let endPrune = (): void => undefined;
    const pruning = new Promise<undefined>((resolve) => {
      endPrune = () => resolve(undefined);
    });
    const hourly: unknown[] = [];
    const setTimer = vi.spyOn(globalThis, 'setInterval');
    const clearTimer = vi.spyOn(globalThis, 'clearInterval');
    try {
      const main = library.window('main', {
        maintenance: {
          ...maintenance,
          pruneHistory: () => {
            ran.push('pruneHistory');
            return pruning;
          },
        },
      });
      await main.repo.start();
      await waitUntil(() => ran.includes('pruneHistory'), 'the background work starts');
      main.repo.close();
      endPrune();
      await pause(50);
      expect(ran).toEqual(['pruneHistory']);
      setTimer.mock.calls.forEach(([, delay], i) => {
        if (delay === BACKGROUND_INTERVAL_MS) hourly.push(setTimer.mock.results[i]!.value);
      });
      expect(hourly).toHaveLength(1);
      expect(clearTimer.mock.calls.map(([timer]) => timer)).toContain(hourly[0]);
    } finally {
      setTimer.mockRestore();
      clearTimer.mockRestore();
    }
  });

  it('a main window whose claim fails runs without capture and without background work', async () => {
    const library = new Library();
    library.failing.set('claim_capture_owner', 'not now');
    const sync = recordingSync();
    const { maintenance, ran } = recordingMaintenance();
    const main = library.window('main', { members: { sync: sync.services }, maintenance });
    await main.repo.start();
    await pause(20);
    expect(sync.calls.becomeOwner).not.toHaveBeenCalled();
    expect(ran).toEqual([]);
    main.repo.close();
  });

  it('runs the repairs in order; a failing step is logged and the next one still runs', async () => {
    const library = new Library();
    const sync = recordingSync();
    sync.calls.restart.mockRejectedValueOnce(new Error('relay down'));
    const { maintenance, ran } = recordingMaintenance(['restoreLostContent']);
    const dedupeLibrary = vi.fn(async () => undefined);
    const main = library.window('main', { members: { sync: sync.services }, maintenance, dedupe: { dedupeLibrary } });
    await main.repo.start();
    await waitUntil(() => dedupeLibrary.mock.calls.length === 1, 'the duplicate pass runs');
    expect(ran).toEqual(['pruneHistory', 'clearAutoSnippets', 'retypeMisreadCode', 'restoreLostContent', 'refetchLostBodies', 'resendProvenBodies']);
    expect(main.log).toHaveBeenCalledWith('error', 'library.contentRestore.failed', expect.anything());
    expect(sync.calls.restart).toHaveBeenCalledWith('launch');
    expect(main.log).toHaveBeenCalledWith('error', 'sync.start.failed', expect.objectContaining({ reason: 'launch' }));
    expect(main.repo.sync.getStatus()).toBe('error');
    main.repo.close();
  });
});

describe('in a plain browser', () => {
  it('seeds the demo library into an empty library, runs the background work itself, and sends no events', async () => {
    const library = new Library();
    const seed = vi.fn(async () => undefined);
    const { maintenance, ran } = recordingMaintenance();
    const page = library.window('main', { desktop: false, demo: { seed }, maintenance });
    await page.repo.start();
    await waitUntil(() => ran.length === 6, 'the background work ran');
    expect(seed).toHaveBeenCalledTimes(1);
    expect(library.commands).toEqual([]);
    expect(library.bus.sent).toEqual([]);
    page.repo.close();

    const used = new Library();
    const other = used.window('main', { desktop: false, demo: { seed } });
    await writeTextClip(other.repo, 'already here');
    await other.repo.start();
    expect(seed).toHaveBeenCalledTimes(1);
    other.repo.close();
  });
});

describe('lists', () => {
  it('the strip keeps the newest 80; a refreshed clip takes its place in order and trashed ones leave', async () => {
    const library = new Library();
    const strip = library.window('strip');
    const ids: string[] = [];
    for (let i = 0; i < STRIP_LIST_LIMIT + 5; i += 1) {
      ids.push(await writeTextClip(strip.repo, `clip ${i}`));
      await pause(1);
    }
    await strip.repo.start();
    const listed = strip.repo.lists.getSnapshot().map((item) => item.id);
    expect(listed).toEqual(ids.slice(5).reverse());

    const engine = await strip.repo.getEngine();
    const oldest = (await engine.storage.getClip(ids[0] as string))!;
    const newest = (await engine.storage.getClip(ids.at(-1) as string))!;
    await engine.storage.upsertClips([
      { ...oldest, pinned: true },
      { ...newest, deletedAt: new Date().toISOString() },
    ]);
    const before = strip.repo.lists.getSnapshot();
    await strip.repo.lists.refreshClipIds([ids[0] as string, ids.at(-1) as string, '', ids[0] as string]);
    const after = strip.repo.lists.getSnapshot();
    expect(after).not.toBe(before);
    expect(after).toHaveLength(STRIP_LIST_LIMIT);
    expect(after[0]).toMatchObject({ id: ids[0], pinned: true });
    expect(after.some((item) => item.id === ids.at(-1))).toBe(false);
    // Unchanged items keep their identity, so views redraw only what changed.
    expect(after[1]).toBe(before[1]);
    strip.repo.close();
  });

  it('joins plain texts, showing a concealed clip by its reason', async () => {
    const library = new Library();
    const main = library.window('main');
    const engine = await main.repo.getEngine();
    const secretId = await writeTextClip(main.repo, 'hunter2');
    const secret = (await engine.storage.getClip(secretId))!;
    await engine.storage.upsertClip({ ...secret, sensitive: true, meta: { sensitiveReason: 'credential' } });
    const textId = await writeTextClip(main.repo, 'meeting notes');
    await main.repo.start();
    expect(await main.repo.lists.plaintextOfMany([secretId, 'missing', textId])).toBe('[concealed credential]\n\nmeeting notes');
    expect(main.repo.lists.plaintext(textId)).toBe('meeting notes');
    expect(main.repo.lists.plaintext('missing')).toBe('');
    main.repo.close();
  });
});

describe('settings side effects', () => {
  it.each([
    ['retentionDays', 7, { prune: 1 }],
    ['localOnlyMode', true, { restart: 'local-only' }],
    ['downloadFullImages', true, { prefetch: 1 }],
    ['downloadFullImages', false, { prefetch: 0 }],
    ['fullTextSearchEnabled', true, { fullText: true }],
    ['aiEmbeddingsEnabled', false, { embeddings: false, backfill: 0 }],
    ['aiEmbeddingsEnabled', true, { embeddings: true, backfill: 1 }],
    ['theme', 'dark', {}],
  ] as const)('%s = %s', async (key, value, expected) => {
    const library = new Library();
    const sync = recordingSync();
    const pruneHistory = vi.fn(async () => undefined);
    const backfill = vi.fn(async () => undefined);
    const rebuildSearchIndex = vi.fn(async () => undefined);
    const setEmbeddingsEnabled = vi.fn();
    Object.assign(library.memory, { rebuildSearchIndex, setEmbeddingsEnabled });
    const strip = library.window('strip', {
      members: {
        sync: sync.services,
        semanticIndex: () => ({ ...waitingIndex(), backfill }),
      },
      maintenance: { ...recordingMaintenance().maintenance, pruneHistory },
    });
    await strip.repo.start();
    setEmbeddingsEnabled.mockClear();
    library.fullTextBodies.mockClear();
    await strip.repo.settings.updateSetting(key, value);
    expect(strip.repo.settings.snapshot()[key]).toEqual(value);
    expect(pruneHistory).toHaveBeenCalledTimes('prune' in expected ? expected.prune : 0);
    if ('restart' in expected) expect(sync.calls.restart).toHaveBeenCalledWith(expected.restart);
    else expect(sync.calls.restart).not.toHaveBeenCalled();
    expect(sync.calls.prefetchImages).toHaveBeenCalledTimes('prefetch' in expected ? expected.prefetch : 0);
    expect(rebuildSearchIndex).toHaveBeenCalledTimes('fullText' in expected ? 1 : 0);
    if ('fullText' in expected) expect(library.fullTextBodies).toHaveBeenLastCalledWith(true);
    if ('embeddings' in expected) expect(setEmbeddingsEnabled).toHaveBeenLastCalledWith(expected.embeddings);
    expect(backfill).toHaveBeenCalledTimes('backfill' in expected ? expected.backfill : 0);
    expect(library.bus.sentOf(WINDOW_EVENTS.settings)).toHaveLength(1);
    strip.repo.close();
  });

  it('a retention change removes old clips at once and refreshes the list', async () => {
    const library = new Library();
    const main = library.window('strip', {
      maintenance: {
        ...recordingMaintenance().maintenance,
        pruneHistory: async () => {
          await library.storage.prune({ maxAgeMs: main.repo.settings.snapshot().retentionDays * 86_400_000 });
        },
      },
    });
    const engine = await main.repo.getEngine();
    const oldId = await writeTextClip(main.repo, 'old');
    const old = (await engine.storage.getClip(oldId))!;
    await engine.storage.upsertClip({ ...old, createdAt: new Date(Date.now() - 8 * 86_400_000).toISOString() });
    const recentId = await writeTextClip(main.repo, 'recent');
    await main.repo.start();
    expect(main.repo.lists.getSnapshot()).toHaveLength(2);
    await main.repo.settings.updateSetting('retentionDays', 7);
    expect(main.repo.lists.getSnapshot().map((item) => item.id)).toEqual([recentId]);
    main.repo.close();
  });
});

function waitingIndex() {
  return {
    subscribe: () => () => undefined,
    getSnapshot: () => ({ phase: 'stale', indexed: 0, indexable: 0 }),
    refresh: async () => undefined,
    backfill: async () => undefined,
    backfillIfAllowed: async () => undefined,
    cancel: () => undefined,
    resume: async () => undefined,
    reindex: async () => undefined,
    invalidate: async () => undefined,
  };
}

describe('events from other windows and the local endpoint', () => {
  it.each([
    ['the local endpoint makes the window push sync and refresh the named clip', null, 1],
    ['a window that claims to be the local endpoint is refreshed but pushes no sync', 'strip', 0],
  ])('a change from %s', async (_, sender, pushes) => {
    const library = new Library();
    const sync = recordingSync();
    const main = library.window('main', { members: { sync: sync.services } });
    await main.repo.start();
    const id = await writeTextClip(main.repo, 'from the terminal');
    sync.calls.push.mockClear();
    await library.bus.emitFrom(sender, WINDOW_EVENTS.libraryChange, { revision: library.revision, origin: 'cli', scope: 'clips', operation: 'upsert', ids: [id] });
    await waitUntil(() => main.repo.lists.getSnapshot().some((item) => item.id === id), 'the clip is listed');
    await waitUntil(() => main.repo.databaseRevision === library.revision, 'the change is applied');
    expect(sync.calls.push).toHaveBeenCalledTimes(pushes);
    main.repo.close();
  });

  it('at start the main window announces the group key and the strip, which may not, reloads its own', async () => {
    const library = new Library();
    const emitted: { label: string; event: string }[] = [];
    const recording = (label: string) => ({
      emit: async (event: string, payload: unknown) => {
        emitted.push({ label, event });
        await library.bus.emit(event, payload);
      },
    });
    const main = library.window('main', recording('main'));
    const strip = library.window('strip', recording('strip'));
    await main.repo.start();
    const { newGroupKey } = await import('../../src/keys/group-key.ts');
    const key = newGroupKey();
    library.local.setItem('vondo.groupKey', JSON.stringify(key));
    await strip.repo.start();
    const announced = emitted.filter((entry) => entry.event === WINDOW_EVENTS.groupKeyChanged).map((entry) => entry.label);
    expect(announced).toEqual(['main']);
    expect((await strip.repo.getEngine()).group.id).toBe(key.id);
    main.repo.close();
    strip.repo.close();
  });

  it('a group key installed by another window is picked up and restarts sync', async () => {
    const library = new Library();
    const sync = recordingSync();
    const main = library.window('main', { members: { sync: sync.services } });
    const other = library.window('strip');
    await main.repo.start();
    await other.repo.start();
    await pause(10);
    sync.calls.restart.mockClear();
    const { newGroupKey } = await import('../../src/keys/group-key.ts');
    const key = newGroupKey();
    library.local.setItem('vondo.groupKey', JSON.stringify(key));
    const thumbnails = vi.fn();
    main.repo.lists.subscribeThumbnail(thumbnails);
    await other.repo.groupKeys.broadcastGroupKeyChange();
    await waitUntil(() => sync.calls.restart.mock.calls.length > 0, 'sync restarts');
    expect(sync.calls.restart).toHaveBeenCalledWith('group-key-changed');
    expect((await main.repo.getEngine()).group.id).toBe(key.id);
    expect(thumbnails).toHaveBeenCalledWith(undefined);
    main.repo.close();
    other.repo.close();
  });
});

describe('changes from other devices', () => {
  async function started(options: Parameters<Library['window']>[1] = {}) {
    const library = new Library();
    const writes: string[] = [];
    const main = library.window('strip', { writeWebviewClipboard: async (text) => void writes.push(text), ...options });
    await main.repo.start();
    return { library, main, writes };
  }

  it('refreshes the named clips after a short delay and tells the other windows', async () => {
    const { library, main } = await started();
    const id = await writeTextClip(main.repo, 'arrived from the phone');
    main.repo.syncHooks.remoteChanges([{ kind: 'clip', id, createdAt: '2020-01-01T00:00:00.000Z' }], 'phone');
    expect(main.repo.lists.getSnapshot()).toHaveLength(0);
    await waitUntil(() => main.repo.lists.getSnapshot().length === 1, 'the clip is listed');
    await waitUntil(() => library.bus.sentOf(WINDOW_EVENTS.libraryChange).length === 1, 'the change is announced');
    expect(library.bus.sentOf(WINDOW_EVENTS.libraryChange)[0]).toMatchObject({ origin: 'strip', operation: 'upsert', ids: [id] });
    expect(library.commandsOf('copy_text')).toEqual([]);
    main.repo.close();
  });

  const secondsAgo = (seconds: number) => new Date(Date.now() - seconds * 1000).toISOString();

  it.each([
    ['copied 30 seconds ago', { ageSeconds: 30 }, 'copy_text'],
    ['copied 61 seconds ago', { ageSeconds: 61 }, undefined],
    ['concealed', { ageSeconds: 5, sensitive: true }, undefined],
    ['from this device', { ageSeconds: 5, fromSelf: true }, undefined],
    ['with the preference off', { ageSeconds: 5, preference: 'false' }, undefined],
    ['a picture of 10 MiB', { ageSeconds: 5, pictureBytes: 10_485_760 }, 'copy_image_data_url'],
    ['a picture over 10 MiB', { ageSeconds: 5, pictureBytes: 10_485_761 }, undefined],
  ] as const)('auto-copies a remote clip %s: %s', async (_name, setup, command) => {
    const pictureBytes = 'pictureBytes' in setup ? setup.pictureBytes : undefined;
    const dataUrl = pictureBytes === undefined ? null : `data:image/png;base64,${'A'.repeat(Math.ceil((pictureBytes * 4) / 3))}`;
    const { library, main } = await started({
      pictures: () => ({ ...waitingPictures, clipboardImageDataUrl: async () => dataUrl }),
    });
    if ('preference' in setup) main.repo.settings.setAutoCopyRemoteEnabled(false);
    const engine = await main.repo.getEngine();
    const id = await writeTextClip(main.repo, 'tracking 1Z999');
    const clip = (await engine.storage.getClip(id))!;
    await engine.storage.upsertClip({
      ...clip,
      type: pictureBytes === undefined ? 'text' : 'image',
      sensitive: 'sensitive' in setup,
    });
    const from = 'fromSelf' in setup ? engine.clock.deviceId : 'phone';
    main.repo.syncHooks.remoteChanges([{ kind: 'clip', id, createdAt: secondsAgo(setup.ageSeconds) }], from);
    await pause(30);
    const copies = library.commands.filter((entry) => entry.command.startsWith('copy_'));
    expect(copies.map((entry) => entry.command)).toEqual(command === undefined ? [] : [command]);
    if (command === 'copy_text') expect(copies[0]?.args).toEqual({ text: 'tracking 1Z999', html: null });
    main.repo.close();
  });

  it('falls back to the webview clipboard when the text copy fails', async () => {
    const { library, main, writes } = await started();
    library.failing.set('copy_text', 'clipboard busy');
    const id = await writeTextClip(main.repo, 'hello');
    main.repo.syncHooks.remoteChanges([{ kind: 'clip', id, createdAt: secondsAgo(1) }], 'phone');
    await waitUntil(() => writes.length === 1, 'the webview clipboard is written');
    expect(writes).toEqual(['hello']);
    expect(main.log).toHaveBeenCalledWith('warn', 'clipboard.autocopy.failed', expect.objectContaining({ kind: 'text' }));
    main.repo.close();
  });

  it('a purge reloads the trash and removes the clip from the list', async () => {
    const { main } = await started();
    const engine = await main.repo.getEngine();
    const id = await writeTextClip(main.repo, 'soon gone');
    await main.repo.lists.refresh();
    expect(main.repo.lists.getSnapshot()).toHaveLength(1);
    await engine.storage.deleteClips([id]);
    main.repo.syncHooks.remoteChanges([{ kind: 'purge', id }], 'phone');
    await waitUntil(() => main.repo.lists.getSnapshot().length === 0, 'the purged clip leaves the list');
    main.repo.close();
  });
});

describe('factory reset', () => {
  it('clears nothing when the back end refuses', async () => {
    const library = new Library();
    const main = library.window('main');
    await main.repo.start();
    library.failing.set('factory_reset', 'Vondo could not remove its files.');
    library.local.setItem('vondo.onboarding.v2', '{}');
    await expect(main.repo.factoryReset()).rejects.toBe('Vondo could not remove its files.');
    expect(library.local.getItem('vondo.onboarding.v2')).toBe('{}');
    expect(library.commandsOf('quit_app')).toEqual([]);
    main.repo.close();
  });
});

describe('settings defaults', () => {
  it('a window that starts with nothing stored keeps the defaults', async () => {
    const library = new Library();
    const strip = library.window('strip');
    await strip.repo.start();
    expect(strip.repo.settings.snapshot()).toMatchObject({ ...SETTINGS_DEFAULTS, lowPowerDefaultsRestored: true });
    strip.repo.close();
  });
});
