// Sync on memory: an empty replica converging with one of 10,000 and of 100,000 clips, every message
// sealed and opened as a frame on the way; then seal plus open of v3 frames and of v4 blob chunks.
// Run from the repository root: npx vite-node bench/sync.ts (SYNC_BENCH_SMALL=1 skips the 100,000).
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import { directionLabel, openFrame, sealBlobFrame, sealFrame } from '../packages/core/src/sync/frames.ts';
import { converge, devA, devB, fillLibrary, keyAB, sentence } from './sync-converge.ts';

async function onMemory(clips: number): Promise<void> {
  const full = new MemoryStorage();
  await fillLibrary(full, devA, clips);
  const empty = new MemoryStorage();
  await fillLibrary(empty, devB, 0);
  const { seconds, equal } = await converge(full, empty);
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

await onMemory(10_000);
if (!process.env.SYNC_BENCH_SMALL) await onMemory(100_000);
frameRates();
