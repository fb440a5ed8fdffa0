import { describe, expect, it } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import { makeEngineProvider } from '../../src/storage/engine.ts';
import type { EngineDependencies } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { SearchIndex } from '../../src/storage/search-index.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { FakeDatabase } from './fake-database.ts';

/** A key store over an in-memory secret store, inside the shell (hydration needed) or in a browser. */
function keyStore(insideShell = true, items = new Map<string, string>(), loadsIdentity = true): KeyStore {
  const secrets = async (command: string, args?: unknown) => {
    const { key, value } = args as { key: string; value?: string };
    if (command === 'secure_store_get') return items.get(key) ?? null;
    if (command === 'secure_store_set') items.set(key, value!);
    if (command === 'secure_store_remove') items.delete(key);
    return null;
  };
  return new KeyStore({
    insideShell,
    loadsIdentity,
    loadInvoke: () => secrets,
    localStorage: {
      getItem: (key) => items.get(key) ?? null,
      setItem: (key, value) => void items.set(key, value),
      removeItem: (key) => void items.delete(key),
    },
  });
}

const base = (keys: KeyStore, extra: Partial<EngineDependencies> = {}): EngineDependencies => ({
  keys,
  desktop: true,
  invoke: new FakeDatabase().invoke,
  blobStore: new MemoryBlobStore(),
  windowLabel: 'main',
  platform: 'linux',
  ...extra,
});

describe('storage engine', () => {
  it('gives a window without the device identity a clock that follows stamps and makes none', async () => {
    const items = new Map<string, string>();
    const main = keyStore(true, items);
    await main.hydrateKeys();
    const strip = keyStore(true, items, false);
    await strip.hydrateKeys({ create: false });
    const engine = await makeEngineProvider(base(strip, { windowLabel: 'strip' })).getEngine();
    expect(engine.group).toEqual(main.getGroupKey());
    engine.clock.observe({ counter: 7, deviceId: engine.clock.deviceId });
    expect(engine.clock.value()).toBe(7);
    expect(() => engine.clock.tick()).toThrow('This window cannot change the library.');
  });

  it('fails until the keys are loaded without keeping the failure, then answers one engine', async () => {
    const keys = keyStore();
    const provider = makeEngineProvider(base(keys));
    await expect(provider.getEngine()).rejects.toThrow('Keys not hydrated');
    await keys.hydrateKeys();
    const engine = await provider.getEngine();
    expect(engine.storage).toBeInstanceOf(SqlStorage);
    expect(engine.clock.deviceId).toBe(keys.getIdentity().publicKey.slice(0, 12));
    expect(engine.platform).toBe('linux');
    expect(await provider.getEngine()).toBe(engine);
  });

  it('uses the in-memory storage outside the shell and follows the key store when the key changes', async () => {
    const keys = keyStore(false);
    await keys.hydrateKeys();
    const engine = await makeEngineProvider(base(keys, { desktop: false, invoke: undefined })).getEngine();
    expect(engine.storage).toBeInstanceOf(MemoryStorage);
    const first = engine.group;
    const next = newGroupKey();
    await keys.retainGroupKey(first);
    await keys.installGroupKey(next);
    expect(engine.group).toEqual(next);
    expect(engine.groups.map((key) => key.id)).toEqual([next.id, first.id]);
  });

  it.each([
    ['main', true],
    ['strip', false],
  ])('runs start-up maintenance of the search tables only in the main window (%s)', async (windowLabel, maintains) => {
    const keys = keyStore();
    await keys.hydrateKeys();
    let maintained: boolean | undefined;
    const searchIndex = { init: async (_db: unknown, maintain: boolean) => void (maintained = maintain) } as unknown as SearchIndex;
    const engine = await makeEngineProvider(base(keys, { windowLabel, searchIndex })).getEngine();
    await engine.storage.init();
    expect(maintained).toBe(maintains);
  });
});
