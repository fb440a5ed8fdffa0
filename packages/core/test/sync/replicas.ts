// Memory replicas for the sync tests: a library per device, local edits through the outbox as the
// library makes them, and a dump of every record in its canonical form.

import { canonicalText } from '../../src/records/canonical.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import { SyncReplica, type SyncReplicaOptions } from '../../src/sync/replica.ts';
import { clipRecord, fakeCodec, KEY, stamp } from '../storage/fixtures.ts';

export interface Device {
  readonly id: string;
  readonly storage: MemoryStorage;
  readonly replica: SyncReplica;
  counter: number;
}

export async function device(id: string, options: SyncReplicaOptions & { settings?: Record<string, unknown> } = {}): Promise<Device> {
  const storage = new MemoryStorage({ codec: fakeCodec });
  storage.setActiveGroupKey(KEY);
  await storage.ensureSyncOrigin(id);
  if (options.settings) await storage.saveSettings(options.settings as never);
  return { id, storage, replica: new SyncReplica(id, storage, options), counter: 0 };
}

/** Writes a clip as the library does: the row and its outbox entry, which numbers it. */
export async function write(dev: Device, id: string, text: string, overrides: Partial<ClipRecord> = {}): Promise<ClipRecord> {
  const existing = await dev.storage.getClip(id);
  dev.counter = Math.max(dev.counter, existing?.fieldsClock.counter ?? 0) + 1;
  const record = clipRecord({
    id,
    text,
    hash: clipHash('text', text),
    createdAt: existing?.createdAt ?? `2026-01-01T00:00:${String(dev.counter % 60).padStart(2, '0')}.000Z`,
    updatedAt: `2026-01-02T00:00:00.${String(dev.counter % 1000).padStart(3, '0')}Z`,
    fieldsClock: stamp(dev.counter, dev.id),
    ...overrides,
  });
  await dev.storage.commitClipMutations([record], [{ kind: 'clip', clip: record }]);
  return record;
}

/** Every clip (trashed included) and collection, canonical, in id order. */
export async function dump(dev: Device): Promise<string> {
  const clips = await dev.storage.listClips({ includeDeleted: true, includeExpired: true });
  const ids = clips.map((c) => c.id).sort();
  const plain = await dev.storage.getClipRecords(ids);
  return canonicalText({ clips: plain, collections: await dev.storage.listCollections() });
}
