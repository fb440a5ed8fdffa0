// The front end's share of a capture: the decision and the write (`ingestCapture`, lookup by hash and
// one batch) of 200 texts and 20 pictures, with 0, 10,000 and 100,000 clips already in a memory
// library. Prints the median and p99 in milliseconds. Run from the repository root:
//   npx vite-node bench/capture-write.ts
// The storage here is the memory library, so the figures leave out the database and the events; the
// end-to-end path (xclip to the committed row and `vondo://library-change`) needs the running app.
import { MemoryBlobStore } from '../packages/core/src/blobs/store.ts';
import { ingestCapture } from '../packages/core/src/ingest/capture-write.ts';
import type { CaptureContext, CaptureInput } from '../packages/core/src/ingest/capture-write.ts';
import { sealText } from '../packages/core/src/keys/envelope.ts';
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { LamportClock } from '../packages/core/src/records/clock.ts';
import { clipHash } from '../packages/core/src/records/hash.ts';
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';

const TEXTS = 200;
const PICTURES = 20;

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))]!;
}

async function library(size: number) {
  const storage = new MemoryStorage();
  const group = newGroupKey();
  const clock = new LamportClock('bench-device');
  const now = new Date().toISOString();
  const envelope = sealText(group, 'existing clip');
  const clips: ClipRecord[] = [];
  for (let i = 0; i < size; i += 1) {
    clips.push({
      id: `0190${String(i).padStart(12, '0')}`,
      type: 'text',
      content: envelope,
      preview: 'existing clip',
      title: 'existing clip',
      meta: {},
      pinned: false,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: now,
      updatedAt: now,
      hash: clipHash('text', `existing ${i}`),
      fieldsClock: clock.tick(),
      members: {},
    });
  }
  await storage.commitClipMutations(clips, []);
  const context: CaptureContext = { group, clock, settings: SETTINGS_DEFAULTS, blobStore: new MemoryBlobStore() };
  return { storage, context };
}

async function measure(size: number, inputs: readonly CaptureInput[]): Promise<readonly number[]> {
  const { storage, context } = await library(size);
  const times: number[] = [];
  for (const input of inputs) {
    const started = performance.now();
    await ingestCapture(storage, input, context);
    times.push(performance.now() - started);
  }
  return times.sort((a, b) => a - b);
}

const texts: CaptureInput[] = Array.from({ length: TEXTS }, (_, i) => ({ content: `copied text number ${i}: the quarterly review notes`, mime: 'text/plain', sourceApp: 'xterm' }));
const pictures: CaptureInput[] = Array.from({ length: PICTURES }, (_, i) => {
  const bytes = new Uint8Array(512 * 1024).fill(i);
  return { content: '', isImage: true, blobContent: bytes, bytes: bytes.length, mime: 'image/png', dimensions: '1024x512', pixelHash: `pixels-${i}` };
});

for (const size of [0, 10_000, 100_000]) {
  for (const [name, inputs] of [['text', texts], ['picture', pictures]] as const) {
    const times = await measure(size, inputs);
    console.log(
      `${name.padEnd(8)} library=${String(size).padStart(6)}  n=${inputs.length}  median=${percentile(times, 0.5).toFixed(3)} ms  p99=${percentile(times, 0.99).toFixed(3)} ms`,
    );
  }
}
