// What the sync benchmarks share: a library of N text clips written as the library writes them (rows
// and outbox), and an empty replica converging with it over sealed frames, both on any storage.
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../packages/core/src/keys/identity.ts';
import { derivePairKey } from '../packages/core/src/keys/peers.ts';
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import type { Storage } from '../packages/core/src/storage/types.ts';
import { directionLabel, openFrame, sealFrame } from '../packages/core/src/sync/frames.ts';
import { SyncMesh } from '../packages/core/src/sync/mesh.ts';
import { SyncReplica } from '../packages/core/src/sync/replica.ts';
import { sameVector } from '../packages/core/src/sync/vectors.ts';
import { sealedTextClip } from '../packages/core/test/records/fixtures.ts';
import { generator } from './words.ts';

export const group = newGroupKey();
const [idA, idB] = [newIdentity(), newIdentity()];
export const [devA, devB] = [deviceIdOf(idA.publicKey), deviceIdOf(idB.publicKey)];
export const keyAB = derivePairKey(idA, idB.publicKey, group);
const keyBA = derivePairKey(idB, idA.publicKey, group);
const random = generator(0x51c3);
const words = ['note', 'meeting', 'review', 'lunch', 'budget', 'draft', 'report', 'call', 'plan', 'idea'];
export const sentence = (n: number): string => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ');

/** Writes `clips` text clips into `storage` as device `id`, in batches of 1,000. */
export async function fillLibrary(storage: Storage, id: string, clips: number): Promise<void> {
  storage.setActiveGroupKey(group);
  await storage.ensureSyncOrigin(id);
  for (let start = 0; start < clips; start += 1000) {
    const batch: ClipRecord[] = [];
    for (let i = start; i < Math.min(clips, start + 1000); i += 1) {
      const text = `${sentence(12)} ${i}`;
      const at = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
      const clock = { tick: () => ({ counter: i + 1, deviceId: id }) };
      batch.push(sealedTextClip({ group, clock }, text, { id: `clip-${String(i).padStart(7, '0')}`, preview: text.slice(0, 80), title: '' }, at));
    }
    await storage.commitClipMutations(batch, batch.map((clip) => ({ kind: 'clip' as const, clip })));
  }
}

/** Runs device A (`full`) and device B (`empty`) until nothing is in flight; answers seconds and whether the vectors match. */
export async function converge(full: Storage, empty: Storage): Promise<{ seconds: number; equal: boolean }> {
  const meshA = new SyncMesh({ replica: new SyncReplica(devA, full) });
  const meshB = new SyncMesh({ replica: new SyncReplica(devB, empty, { observeClock: () => undefined }) });
  const queue: (() => Promise<void>)[] = [];
  const wire = (from: string, to: string, key: typeof keyAB, mesh: SyncMesh) => (message: Record<string, unknown>) => {
    const frame = sealFrame(key, message, directionLabel(from, to));
    queue.push(() => mesh.receive(from, openFrame(() => (to === devB ? keyBA : keyAB), frame, directionLabel(from, to))));
  };
  const started = performance.now();
  await meshA.connect(devB, wire(devA, devB, keyAB, meshB));
  await meshB.connect(devA, wire(devB, devA, keyBA, meshA));
  for (let steps = 0; steps < 1_000_000; steps += 1) {
    const next = queue.shift();
    if (!next) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (queue.length === 0) break;
      continue;
    }
    await next();
  }
  const seconds = (performance.now() - started) / 1000;
  return { seconds, equal: sameVector(await full.syncVector(), await empty.syncVector()) };
}
