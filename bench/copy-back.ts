// The front end's share of a copy back of a long text kept in a blob: the item is hydrated first (its
// whole text read from the blob, as the strip and the main window do before a copy or a paste), then
// `copyClip` puts it on the clipboard. Two roads, median of 7 each, for 2 MiB and 8 MB texts:
// - held: the hydrated item's text is taken, and the blob is read and opened once in all;
// - read again: the copy reads and opens the blob a second time (an item handed over without its text).
// The blob store here is the memory one, whose AES-GCM runs in JavaScript: in the desktop shell the
// back end opens the blob, and the whole-app check of long texts prints the detail's copy time there.
//   npx vite-node bench/copy-back.ts
import { ingestCapture } from '../packages/core/src/ingest/capture-write.ts';
import { configurePasteServices, copyClip } from '../packages/core/src/platform/paste.ts';
import { LamportClock } from '../packages/core/src/records/clock.ts';
import { clipSearchKeywords } from '../packages/core/src/search/keywords.ts';
import { libraryKeywordScorer } from '../packages/core/src/search/scorer.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import { MemoryStorage } from '../packages/core/src/storage/memory-storage.ts';
import { BENCH_KEY, BENCH_NOW, benchRepository, plainCodec } from './search-library.ts';

const ROUNDS = 7;

/** `bytes` bytes of UTF-8: a first line, then lines of two- and four-byte characters, then filler. */
function longText(first: string, bytes: number): string {
  const size = (text: string) => new TextEncoder().encode(text).length;
  const head = `${first}\n`;
  const line = `${'über café 😀 '.repeat(64)}\n`;
  const text = head + line.repeat(Math.floor((bytes - size(head)) / size(line)));
  return text + 'x'.repeat(bytes - size(text));
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function main(): Promise<void> {
  const storage = new MemoryStorage({ codec: plainCodec, searchWords: clipSearchKeywords, scorer: libraryKeywordScorer, now: () => BENCH_NOW });
  storage.setActiveGroupKey(BENCH_KEY);
  const repo = benchRepository(storage);
  await repo.start();
  const engine = await repo.getEngine();
  configurePasteServices({
    library: {
      plaintextOf: (id, held) => repo.lists.plaintextOf(id, held),
      htmlFlavorOf: (id) => repo.lists.htmlFlavorOf(id),
      clipboardImageDataUrl: async () => undefined,
      recordPaste: async () => undefined,
      getStackSession: async () => undefined,
      saveStackSession: async () => undefined,
      recordStackRun: async () => undefined,
      getSettingsSnapshot: () => ({}),
    },
  });
  console.log(`copy back of a long text from a hydrated item, median of ${ROUNDS} (ms)`);
  for (const [label, bytes] of [['2 MiB', 2 * 1024 * 1024], ['8 MB', 8_000_000]] as const) {
    const text = longText(`a long text of ${label}`, bytes);
    const clip = await ingestCapture(storage, { content: text }, { group: BENCH_KEY, clock: new LamportClock('bench-device'), settings: SETTINGS_DEFAULTS, blobStore: engine.blobStore });
    if (clip?.blob?.bytes !== bytes) throw new Error(`the ${label} text was not kept in a blob`);
    const item = { id: clip.id, kind: 'text', preview: clip.preview, title: clip.title };
    const times = { held: [] as number[], again: [] as number[] };
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const road of ['held', 'again'] as const) {
        const started = performance.now();
        const body = await repo.lists.blobTextOf(clip.id);
        if (body !== text) throw new Error(`the ${label} text did not come back whole`);
        await copyClip(road === 'held' ? { ...item, body } : item);
        times[road].push(performance.now() - started);
      }
    }
    console.log(`  ${label.padEnd(6)} held ${median(times.held).toFixed(0).padStart(6)}   read again ${median(times.again).toFixed(0).padStart(6)}`);
  }
}

await main();
