import { describe, expect, it, vi } from 'vitest';
import {
  downloadFullImagesOn,
  mergeOverDefaults,
  SETTINGS_DEFAULTS,
} from '../../src/settings/document.ts';
import { SETTINGS_EVENT, SettingsStore } from '../../src/settings/settings-store.ts';
import type { SettingsStoreOptions } from '../../src/settings/settings-store.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { EmitEvent, ListenEvent, StorageLogger } from '../../src/storage/seams.ts';
import { fakeCodec } from '../storage/fixtures.ts';

/** Events between windows, delivered to every listener (the sender's too) after the current task. */
function eventBus() {
  const handlers = new Map<string, Set<(message: { payload: unknown }) => void>>();
  const sent: { event: string; payload: unknown }[] = [];
  const emit: EmitEvent = async (event, payload) => {
    sent.push({ event, payload });
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const handler of handlers.get(event) ?? []) handler({ payload });
  };
  const listen: ListenEvent = (event, handler) => {
    const set = handlers.get(event) ?? new Set();
    handlers.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  };
  return { emit, listen, sent };
}

/** Lets pending events and reloads finish. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

/** A window of the desktop shell, with no other window listening unless a bus is given. */
function windowOver(storage: MemoryStorage, label: string, extra: Partial<SettingsStoreOptions> = {}): SettingsStore {
  return new SettingsStore({ storage, label, desktop: true, emit: async () => undefined, listen: () => () => undefined, ...extra });
}

describe('settings document', () => {
  it('loads a stored document over the defaults; the first change writes every key', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ retentionDays: 30, futureKey: 'kept' });
    const store = windowOver(storage, 'main');
    expect(await store.start()).toEqual({ fresh: false });
    expect(store.snapshot()).toEqual({ ...SETTINGS_DEFAULTS, retentionDays: 30, futureKey: 'kept' });
    await store.updateSetting('theme', 'dark');
    expect(await storage.getSettings()).toEqual({ ...SETTINGS_DEFAULTS, retentionDays: 30, futureKey: 'kept', theme: 'dark' });
  });

  it('counts an installation without a stored document as fresh', async () => {
    const store = windowOver(new MemoryStorage({ codec: fakeCodec }), 'main');
    const heard = vi.fn();
    store.subscribe(heard);
    expect(store.loaded()).toBe(false);
    expect(await store.start()).toEqual({ fresh: true });
    expect(store.snapshot()).toEqual(SETTINGS_DEFAULTS);
    // Even with nothing stored, the listeners learn that the copy is the settings in force now.
    expect(store.loaded()).toBe(true);
    expect(heard).toHaveBeenCalled();
  });

  it('keeps the default of a stored value of the wrong kind and reports it', async () => {
    const log = vi.fn<StorageLogger>();
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ retentionDays: 'ninety', hudPosition: 'left', pinnedOrder: [1], theme: 'dynamic' });
    const store = windowOver(storage, 'main', { log });
    await store.start();
    expect(store.snapshot()).toMatchObject({ retentionDays: 90, hudPosition: 'top', pinnedOrder: [], theme: 'dynamic' });
    expect(log).toHaveBeenCalledWith('warn', 'settings.value.invalid', { keys: ['retentionDays', 'hudPosition', 'pinnedOrder'] });
  });

  it.each([
    ['an unknown key', 'colour', 'red', RangeError],
    ['a number for a switch', 'captureImages', 1, TypeError],
    ['a value outside the choices', 'duplicateBehavior', 'merge', TypeError],
    ['a list with a non-text id', 'transferAutoAccept', ['a', 2], TypeError],
    ['a marker set to false', 'codeTypesRechecked', false, TypeError],
  ])('refuses %s before anything changes', async (_name, key, value, error) => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    const store = windowOver(storage, 'main');
    await store.start();
    await expect(store.updateSetting(key, value)).rejects.toThrow(error);
    expect(store.snapshot()).toEqual(SETTINGS_DEFAULTS);
    expect(await storage.getSettings()).toBeNull();
  });

  it('corrects a reloaded document once: the HUD off, the legacy drive switch moved', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ hudEnabled: true, googleDriveSyncEnabled: true, retentionDays: 5 });
    const store = windowOver(storage, 'main');
    await store.reload();
    expect(store.snapshot()).toMatchObject({
      hudEnabled: false,
      hudOffByDefault: true,
      googleDriveBackupEnabled: true,
      googleDriveSyncEnabled: false,
      retentionDays: 5,
    });
    expect(await storage.getSettings()).toEqual({
      hudEnabled: false,
      hudOffByDefault: true,
      googleDriveBackupEnabled: true,
      googleDriveSyncEnabled: false,
      retentionDays: 5,
    });
    await store.updateSetting('hudEnabled', true);
    await store.reload();
    expect(store.snapshot().hudEnabled).toBe(true);
  });

  it('carries a change made in the strip to the main window; the strip ignores its own event', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    const bus = eventBus();
    const main = windowOver(storage, 'main', bus);
    const strip = windowOver(storage, 'strip', bus);
    await main.start();
    await strip.start();
    const heard = vi.fn();
    main.subscribe(heard);
    const stripReads = vi.spyOn(storage, 'getSettings');
    await strip.updateSetting('hudPosition', 'bottom');
    await settle();
    expect(main.snapshot().hudPosition).toBe('bottom');
    expect(heard).toHaveBeenCalled();
    expect(bus.sent).toEqual([{ event: SETTINGS_EVENT, payload: { origin: 'strip', settings: expect.objectContaining({ hudPosition: 'bottom' }) } }]);
    // Only the main window read the document again.
    expect(stripReads).toHaveBeenCalledTimes(1);
  });

  it('keeps both changes made in two windows at once', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ theme: 'system' });
    const bus = eventBus();
    const main = windowOver(storage, 'main', bus);
    const strip = windowOver(storage, 'strip', bus);
    await Promise.all([main.start(), strip.start()]);
    await Promise.all([main.updateSetting('theme', 'dark'), strip.updateSetting('retentionDays', 7)]);
    await settle();
    expect(await storage.getSettings()).toMatchObject({ theme: 'dark', retentionDays: 7 });
    for (const window of [main, strip]) expect(window.snapshot()).toMatchObject({ theme: 'dark', retentionDays: 7 });
  });

  it('keeps the change in the window when the save fails, and ignores a failed announcement', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    const store = windowOver(storage, 'main', { emit: () => Promise.reject(new Error('no shell')) });
    await store.start();
    await store.updateSetting('theme', 'light');
    vi.spyOn(storage, 'mergeSettings').mockRejectedValueOnce('database is locked');
    await expect(store.updateSetting('retentionDays', 1)).rejects.toBe('database is locked');
    expect(store.snapshot()).toMatchObject({ theme: 'light', retentionDays: 1 });
  });

  it('announces changes only inside the desktop shell', async () => {
    const bus = eventBus();
    const store = windowOver(new MemoryStorage({ codec: fakeCodec }), 'main', { ...bus, desktop: false });
    await store.start();
    await store.updateSetting('theme', 'dark');
    expect(bus.sent).toEqual([]);
  });

  it('moves settings kept in local storage by older versions, once', async () => {
    const area = new Map<string, string>([
      ['vondo.saved-searches.v1', '[{"q":"invoice"}]'],
      ['vondo.pinned-order.v1', '["a","b"]'],
      ['vondo.library-density', 'compact'],
      ['vondo.macos', '{"spotlight":true}'],
      ['vondo.windows', '{not json'],
      ['vondo.other', 'stays'],
    ]);
    const local = { getItem: (key: string) => area.get(key) ?? null, removeItem: (key: string) => void area.delete(key) };
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ pinnedOrder: ['z'] });
    const bus = eventBus();
    const store = windowOver(storage, 'main', bus);
    await store.start();
    await store.adoptLocalSettings(local);
    expect(store.snapshot()).toMatchObject({
      savedSearches: [{ q: 'invoice' }],
      pinnedOrder: ['z'],
      libraryDensity: 'compact',
      macIntegration: { spotlight: true, touchId: true, handoff: true },
      windowsIntegration: { requireHello: true },
    });
    expect(await storage.getSettings()).toMatchObject({ savedSearches: [{ q: 'invoice' }], libraryDensity: 'compact' });
    expect([...area.keys()]).toEqual(['vondo.other']);
    expect(bus.sent).toEqual([]);
  });

  it('restores low-power defaults once inside the shell; a later 0 is kept', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ aiMinimumBatteryPercent: 0, aiPauseOnThermalPressure: false });
    const log = vi.fn<StorageLogger>();
    const store = windowOver(storage, 'main', { log });
    await store.start();
    await store.restoreLowPowerDefaults();
    expect(await storage.getSettings()).toMatchObject({
      aiMinimumBatteryPercent: 20,
      aiPauseOnThermalPressure: true,
      lowPowerDefaultsRestored: true,
    });
    expect(log).toHaveBeenCalledWith('debug', 'lowPower.defaults.restored', {
      keys: ['aiMinimumBatteryPercent', 'aiPauseOnThermalPressure'],
    });
    await store.updateSetting('aiMinimumBatteryPercent', 0);
    const later = windowOver(storage, 'main');
    await later.start();
    await later.restoreLowPowerDefaults();
    expect(later.snapshot().aiMinimumBatteryPercent).toBe(0);

    const browser = new MemoryStorage({ codec: fakeCodec });
    await browser.saveSettings({ aiMinimumBatteryPercent: 0 });
    const page = windowOver(browser, 'main', { desktop: false });
    await page.start();
    await page.restoreLowPowerDefaults();
    expect(page.snapshot().aiMinimumBatteryPercent).toBe(0);
  });

  it('counts full pictures as on unless the stored value is false', () => {
    expect(downloadFullImagesOn(mergeOverDefaults({}).document)).toBe(true);
    expect(downloadFullImagesOn(mergeOverDefaults({ downloadFullImages: 'yes' }).document)).toBe(true);
    expect(downloadFullImagesOn(mergeOverDefaults({ downloadFullImages: false }).document)).toBe(false);
  });
});
