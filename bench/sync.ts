// Sync on memory: an empty replica converging with one of 10,000 and of 100,000 clips, every message
// sealed and opened as a frame on the way; then seal plus open of v3 frames and of v4 blob chunks.
// Run from the repository root: npx vite-node bench/sync.ts (SYNC_BENCH_SMALL=1 skips the 100,000).
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../packages/core/src/keys/identity.ts';
import { derivePairKey } from '../packages/core/src/keys/peers.ts';
import { clipHash } from '../packages/core/src/records/hash.ts';
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import { sealText } from '../packages/core/src/keys/envelope.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import { directionLabel, openFrame, sealBlobFrame, sealFrame } from '../packages/core/src/sync/frames.ts';
import { SyncMesh } from '../packages/core/src/sync/mesh.ts';
import { SyncReplica } from '../packages/core/src/sync/replica.ts';
import { sameVector } from '../packages/core/src/sync/vectors.ts';
import { generator } from './words.ts';

const group = newGroupKey();
const [idA, idB] = [newIdentity(), newIdentity()];
const [devA, devB] = [deviceIdOf(idA.publicKey), deviceIdOf(idB.publicKey)];
const keyAB = derivePairKey(idA, idB.publicKey, group);
const keyBA = derivePairKey(idB, idA.publicKey, group);
const random = generator(0x51c3);
const words = ['note', 'meeting', 'review', 'lunch', 'budget', 'draft', 'report', 'call', 'plan', 'idea'];
const sentence = (n: number): string => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ');

async function library(id: string, clips: number): Promise<MemoryStorage> {
  const storage = new MemoryStorage();
  storage.setActiveGroupKey(group);
  await storage.ensureSyncOrigin(id);
  for (let start = 0; start < clips; start += 1000) {
    const batch: ClipRecord[] = [];
    for (let i = start; i < Math.min(clips, start + 1000); i += 1) {
      const text = `${sentence(12)} ${i}`;
      const at = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
      batch.push({
        id: `clip-${String(i).padStart(7, '0')}`,
        type: 'text',
        content: sealText(group, text),
        preview: text.slice(0, 80),
        title: '',
        meta: {},
        pinned: false,
        sensitive: false,
        ephemeral: false,
        collectionIds: [],
        createdAt: at,
        updatedAt: at,
        hash: clipHash('text', text),
        fieldsClock: { counter: i + 1, deviceId: id },
        members: {},
      });
    }
    await storage.commitClipMutations(batch, batch.map((clip) => ({ kind: 'clip' as const, clip })));
  }
  storage.setActiveGroupKey(group);
  return storage;
}

async function converge(clips: number): Promise<void> {
  const full = await library(devA, clips);
  const empty = await library(devB, 0);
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
      await new Promise((resolve) => setImmediate(resolve));
      if (queue.length === 0) break;
      continue;
    }
    await next();
  }
  const seconds = (performance.now() - started) / 1000;
  const equal = sameVector(await full.syncVector(), await empty.syncVector());
  console.log(
    `converge ${clips.toLocaleString('en')} clips on memory: ${seconds.toFixed(2)} s, ${Math.round(clips / seconds).toLocaleString('en')} records/s` +
      ` (target >= 5,000)${equal ? '' : ' — VECTORS DIFFER'}`,
  );
}

function frameRates(): void {
  const label = directionLabel(devA, devB);
  const records = Array.from({ length: 200 }, (_, i) => ({ kind: 'clip', id: `c${i}`, clip: { text: sentence(150) }, versions: { [devA]: i } }));
  const message = { t: 'range', origin: devA, after: 0, upTo: 200, records };
  const lookup = () => keyAB;
  let bytes = 0;
  let started = performance.now();
  for (let i = 0; i < 40; i += 1) {
    const frame = sealFrame(keyAB, message, label);
    openFrame(lookup, frame, label);
    bytes += frame.length;
  }
  let seconds = (performance.now() - started) / 1000;
  console.log(`v3 frames seal+open: ${(bytes / 1e6 / seconds).toFixed(1)} MB/s over ${(bytes / 1e6).toFixed(1)} MB (target >= 20)`);
  const chunk = { t: 'blobData' as const, id: 'f'.repeat(64), offset: 0, total: 262_144, bytes: new Uint8Array(262_144).fill(7) };
  bytes = 0;
  started = performance.now();
  for (let i = 0; i < 400; i += 1) {
    const frame = sealBlobFrame(keyAB, chunk, label);
    openFrame(lookup, frame, label);
    bytes += frame.length;
  }
  seconds = (performance.now() - started) / 1000;
  console.log(`v4 chunks seal+open: ${(bytes / 1e6 / seconds).toFixed(1)} MB/s over ${(bytes / 1e6).toFixed(1)} MB (target >= 50)`);
}

await converge(10_000);
if (!process.env.SYNC_BENCH_SMALL) await converge(100_000);
frameRates();
