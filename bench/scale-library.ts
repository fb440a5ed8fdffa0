// The scale benchmark's library: a deterministic mix of what people copy (short and long texts, links,
// code, colours, addresses, pictures), some of it in collections, pinned or in the trash, and a share
// with search vectors. Every clip is decided by the capture decision (`decideCapture`: classification,
// title, preview, hash, sealing under the group key), pictures go through the blob store as a capture
// stores them, and the rows are written by the storage's batch write (`commitClipMutations`: the clip
// upsert and its full-text rows), so the library has exactly the form the program writes.
//
// Bump LIBRARY_VERSION whenever what this writes changes: bench/scale keys its cached libraries by it.

import { v7 as uuidv7 } from 'uuid';
import { decideCapture, storeCaptureBody } from '../packages/core/src/ingest/capture-write.ts';
import type { CaptureContext, CaptureInput } from '../packages/core/src/ingest/capture-write.ts';
import type { BlobRef, CollectionRecord, ClipRecord, MemberEntry } from '../packages/core/src/records/types.ts';
import { deriveCollectionIds } from '../packages/core/src/records/stamping.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import type { StorageEngine } from '../packages/core/src/storage/engine.ts';
import type { DatabaseBridge } from '../packages/core/src/database/bridge.ts';
import { ENRICHED_KEY, FULL_TEXT_VERSION } from '../packages/core/src/storage/fts-upgrade.ts';
import { unitVector } from '../packages/core/src/storage/search-rules.ts';
import { generator, vocabulary } from './words.ts';

export const LIBRARY_VERSION = 4;

/** Clips written per storage batch. */
const BATCH = 1000;
/** Clips spread over the two years before the build. */
const SPAN_MS = 2 * 365 * 86_400_000;
export const VECTOR_DIMENSIONS = 384;
/** One clip in this many carries a search vector. */
export const VECTOR_EVERY = 10;
/** Distinct pictures; picture clips beyond these reuse one (a screenshot copied again, say). */
const DISTINCT_PICTURES = 400;

/** Words that occur in a large share of the texts: the "one common word" queries. */
export const COMMON_WORDS = ['meeting', 'update', 'project', 'please', 'review'];

const APPS = ['org.mozilla.firefox', 'org.gnome.TextEditor', 'org.gnome.Terminal', 'code', 'thunderbird', 'slack', 'org.gnome.Nautilus', 'libreoffice-writer'];
const DOMAINS = ['example.com', 'docs.example.org', 'github.com', 'news.example.net', 'wiki.example.org', 'shop.example.com'];
const CODE = [
  (w: string[]) => `function ${w[0]}(${w[1]}, ${w[2]}) {\n  const ${w[3]} = ${w[1]}.map((x) => x * 2);\n  return ${w[3]}.filter(Boolean).length + ${w[2]};\n}\n`,
  (w: string[]) => `def ${w[0]}(${w[1]}):\n    for ${w[2]} in ${w[1]}:\n        if ${w[2]}.${w[3]}:\n            yield ${w[2]}\n`,
  (w: string[]) => `SELECT ${w[0]}, count(*) FROM ${w[1]} WHERE ${w[2]} > 10 GROUP BY ${w[0]} ORDER BY 2 DESC;`,
  (w: string[]) => `#include <vector>\nint ${w[0]}(const std::vector<int>& ${w[1]}) {\n  int ${w[2]} = 0;\n  for (int v : ${w[1]}) ${w[2]} += v;\n  return ${w[2]};\n}\n`,
];

type Kind = 'short' | 'sentence' | 'paragraph' | 'long' | 'link' | 'code' | 'color' | 'email' | 'picture';

/** The kind of clip n: mostly texts of varied length, then links, code and pictures. */
function kindOf(r: number): Kind {
  if (r < 0.22) return 'short';
  if (r < 0.47) return 'sentence';
  if (r < 0.6) return 'paragraph';
  if (r < 0.63) return 'long';
  if (r < 0.78) return 'link';
  if (r < 0.9) return 'code';
  if (r < 0.93) return 'color';
  if (r < 0.97) return 'email';
  return 'picture';
}

/** A small PNG, different for every seed. */
async function picture(seed: number): Promise<{ bytes: Uint8Array; dimensions: string }> {
  const width = 160 + (seed % 5) * 40;
  const height = 100 + (seed % 3) * 30;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d')!;
  const random = generator(seed + 1);
  for (let i = 0; i < 24; i += 1) {
    context.fillStyle = `hsl(${Math.floor(random() * 360)} 60% ${30 + Math.floor(random() * 40)}%)`;
    context.fillRect(random() * width, random() * height, 10 + random() * width * 0.5, 10 + random() * height * 0.5);
  }
  context.fillStyle = '#111';
  context.fillText(`picture ${seed}`, 8, 20);
  const blob = await canvas.convertToBlob({ type: 'image/png' });
  return { bytes: new Uint8Array(await blob.arrayBuffer()), dimensions: `${width}x${height}` };
}

interface VectorRow {
  readonly id: string;
  readonly type: string;
  readonly pinned: boolean;
  readonly embedding: string;
}

export interface BuiltLibrary {
  readonly clips: number;
  readonly pictures: number;
  readonly vectors: number;
  readonly collections: number;
}

export async function buildLibrary(
  engine: StorageEngine,
  db: DatabaseBridge,
  count: number,
  print: (line: string) => void,
): Promise<BuiltLibrary> {
  const { storage } = engine;
  const words = vocabulary();
  const random = generator(count);
  const pick = (): string => words[Math.floor(random() * words.length)]!;
  const prose = (n: number): string => {
    const out: string[] = [];
    for (let i = 0; i < n; i += 1) out.push(random() < 0.12 ? COMMON_WORDS[Math.floor(random() * COMMON_WORDS.length)]! : pick());
    return out.join(' ');
  };
  const began = Date.now();
  const start = began - SPAN_MS;

  // Someone with a million clips keeps everything: no retention would leave clips older than its days.
  await storage.mergeSettings({ retentionDays: 0 });

  const collections: CollectionRecord[] = [];
  for (let i = 0; i < 12; i += 1) {
    const at = new Date(start + i * 1000).toISOString();
    collections.push({ id: uuidv7({ msecs: start + i * 1000 }), name: `${pick()} ${i + 1}`, icon: '🗂', color: '#0d9488', order: i, updatedAt: at, clock: engine.clock.tick() });
  }
  for (const collection of collections) await storage.upsertCollection(collection);

  let at = start;
  const context: CaptureContext = {
    group: engine.group,
    clock: engine.clock,
    settings: { ...SETTINGS_DEFAULTS, captureImages: true },
    blobStore: engine.blobStore,
    now: () => new Date(at).toISOString(),
    newId: () => uuidv7({ msecs: at }),
  };
  const pictures = new Map<number, { bytes: Uint8Array; dimensions: string }>();
  const blobRefs = new Map<number, BlobRef>();
  let pictureCount = 0;
  let vectors = 0;
  let vectorTable = false;
  const step = SPAN_MS / count;
  let writing: Promise<void> = Promise.resolve();
  let writeMs = 0;
  const write = async (records: readonly ClipRecord[], vectorRows: readonly VectorRow[]): Promise<void> => {
    const started = performance.now();
    await storage.commitClipMutations(records, []);
    if (vectorRows.length > 0) {
      if (!vectorTable) {
        // The statement the vector index makes its table with.
        await db.execute(
          `CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[${VECTOR_DIMENSIONS}], clip_id TEXT, clip_type TEXT, pinned INTEGER, chunk_size=8)`,
        );
        vectorTable = true;
      }
      // The vector index's own insert, one row per statement, in one batch.
      await db.executeBatch(
        vectorRows.map((row) => ({
          sql: 'INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, $3, $4)',
          params: [row.embedding, row.id, row.type, row.pinned ? 1 : 0],
        })),
      );
      vectors += vectorRows.length;
    }
    writeMs += performance.now() - started;
  };
  for (let first = 0; first < count; first += BATCH) {
    const records: ClipRecord[] = [];
    const vectorRows: VectorRow[] = [];
    for (let n = first; n < Math.min(count, first + BATCH); n += 1) {
      at = Math.floor(start + n * step);
      const kind = kindOf(random());
      const app = APPS[n % APPS.length]!;
      let input: CaptureInput;
      let blobBytes: Uint8Array | undefined;
      let pictureSeed: number | undefined;
      switch (kind) {
        case 'short':
          input = { content: prose(1 + Math.floor(random() * 4)) };
          break;
        case 'sentence':
          input = { content: `${prose(6 + Math.floor(random() * 20))}.` };
          break;
        case 'paragraph':
          input = { content: Array.from({ length: 2 + Math.floor(random() * 4) }, () => `${prose(20 + Math.floor(random() * 40))}.`).join('\n\n') };
          break;
        case 'long':
          input = { content: Array.from({ length: 20 + Math.floor(random() * 60) }, () => `${prose(15 + Math.floor(random() * 30))}.`).join('\n') };
          break;
        case 'link':
          input = { content: `https://${DOMAINS[n % DOMAINS.length]}/${pick()}/${pick()}-${n}?ref=${pick()}` };
          break;
        case 'code':
          input = { content: CODE[n % CODE.length]!([pick(), pick(), pick(), pick()]), mime: 'text/plain' };
          break;
        case 'color':
          input = { content: `#${Math.floor(random() * 0xffffff).toString(16).padStart(6, '0')}` };
          break;
        case 'email':
          input = { content: `${pick()}.${pick()}@${DOMAINS[n % DOMAINS.length]}` };
          break;
        case 'picture': {
          const seed = pictureCount % DISTINCT_PICTURES;
          pictureCount += 1;
          let made = pictures.get(seed);
          if (made === undefined) {
            made = await picture(seed);
            pictures.set(seed, made);
          }
          blobBytes = made.bytes;
          pictureSeed = seed;
          input = { content: '', isImage: true, blobContent: made.bytes, bytes: made.bytes.length, mime: 'image/png', dimensions: made.dimensions, pixelHash: `bench-picture-${n}` };
          break;
        }
      }
      const verdict = decideCapture({ ...input, sourceApp: app }, context);
      if (verdict.status !== 'captured') continue;
      let clip: ClipRecord;
      const reused = pictureSeed === undefined ? undefined : blobRefs.get(pictureSeed);
      if (reused !== undefined) {
        // What the capture does when some clip already refers to the blob (its lookup by blob id scans
        // the table, so the builder remembers the reference instead of asking).
        clip = { ...verdict.clip, blob: reused, meta: { ...verdict.clip.meta, bytes: reused.bytes } };
      } else {
        ({ clip } = await storeCaptureBody(verdict.clip, input.content, context, storage, blobBytes));
        if (pictureSeed !== undefined && clip.blob !== undefined) blobRefs.set(pictureSeed, clip.blob);
      }
      const r = random();
      if (r < 0.08) {
        const members: Record<string, MemberEntry> = {};
        for (const c of [collections[n % collections.length]!, ...(r < 0.02 ? [collections[(n * 7 + 3) % collections.length]!] : [])]) {
          members[c.id] = { present: true, clock: engine.clock.tick() };
        }
        clip = { ...clip, members, collectionIds: deriveCollectionIds(members) };
      }
      if (random() < 0.005) clip = { ...clip, pinned: true };
      if (random() < 0.02) clip = { ...clip, deletedAt: new Date(at + 3_600_000).toISOString() };
      records.push(clip);
      if (n % VECTOR_EVERY === 0 && clip.deletedAt === undefined && !clip.sensitive) {
        const embedding = JSON.stringify(unitVector(Array.from({ length: VECTOR_DIMENSIONS }, () => random() * 2 - 1)).map(Math.fround));
        vectorRows.push({ id: clip.id, type: clip.type, pinned: clip.pinned, embedding });
      }
    }
    // The next batch is made while this one is written.
    await writing;
    writing = write(records, vectorRows);
    if ((first / BATCH) % 50 === 49) {
      const done = first + BATCH;
      print(`scale: ${done.toLocaleString('en')} of ${count.toLocaleString('en')} clips written (${((Date.now() - began) / 1000).toFixed(0)} s, ${(writeMs / 1000).toFixed(0)} s of it in storage writes)`);
    }
  }
  await writing;
  // The mark the start-up maintenance leaves once the full-text rows are of the current layout (as these
  // are, written by the storage itself): without it the program's next start would rebuild them all. A
  // library that grew from empty under the program has it from its first start with clips.
  await db.execute('INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2', [ENRICHED_KEY, JSON.stringify({ version: FULL_TEXT_VERSION })]);
  return { clips: count, pictures: pictureCount, vectors, collections: collections.length };
}
