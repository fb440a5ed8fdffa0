import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import { describeStorageContract } from './contract.ts';
import { clipRecord, fakeCodec, KEY, plainClip } from './fixtures.ts';

describeStorageContract('MemoryStorage', async () => ({ storage: new MemoryStorage({ codec: fakeCodec }) }));

describe('MemoryStorage', () => {
  it('refuses plaintext records until a group key is set', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.upsertClip(clipRecord({ id: 'a' }));
    const message = 'MemoryStorage needs setActiveGroupKey before handling clip records';
    await expect(storage.getClipRecords(['a'])).rejects.toThrow(message);
    await expect(
      storage.commitSyncBatch({ clips: [plainClip({ id: 'b' })], collections: [], purges: [], versions: [], vector: {} }),
    ).rejects.toThrow(message);
    storage.setActiveGroupKey(KEY);
    expect((await storage.getClipRecords(['a']))[0]?.text).toBe('hello');
  });

  it('numbers one collection and two clips 1, 2, 3, then a new clip change 4', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.upsertCollection({ id: 'col', name: 'c', icon: 'x', color: 'y', order: 0, updatedAt: '2026-01-01T00:00:00.000Z', clock: { counter: 1, deviceId: 'd' } });
    await storage.upsertClips([clipRecord({ id: 'a', createdAt: '2026-01-02T00:00:00.000Z' }), clipRecord({ id: 'b', createdAt: '2026-01-03T00:00:00.000Z' })]);
    await storage.ensureSyncOrigin('o');
    expect(await storage.syncSeededThrough()).toBe(3);
    const change = clipRecord({ id: 'c' });
    await storage.commitCapture(change, [{ kind: 'clip', clip: change }]);
    expect((await storage.listSyncVersions('o', 0, 10, 10)).map((v) => `${v.id}:${v.seq}`)).toEqual(['col:1', 'a:2', 'b:3', 'c:4']);
    expect(storage.pendingChanges().map((entry) => entry.seq)).toEqual([1]);
  });

  it('updates the settings document from the current one in one step', async () => {
    const storage = new MemoryStorage({ codec: fakeCodec });
    await storage.saveSettings({ a: 1 });
    const next = await storage.updateSettings((current) => ({ ...current, b: 2 }));
    expect(next).toEqual({ a: 1, b: 2 });
    expect(await storage.getSettings()).toEqual({ a: 1, b: 2 });
  });
});
