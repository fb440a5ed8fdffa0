// A storage engine in memory (with enrichment rows and the pixel-hash document, which the plain
// in-memory storage does not keep), picture clips sealed into its blob store, and a stand-in picture
// decoder whose renderings are readable text.
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { envelopeCodec } from '../../src/storage/seams.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';
import type { DecodedPicture, PictureCodec } from '../../src/pictures/codec.ts';
import { LamportClock } from '../../src/records/clock.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { ClipEnrichment } from '../../src/storage/types.ts';
import { clip } from '../records/fixtures.ts';

export class EnrichingMemoryStorage extends MemoryStorage {
  readonly enrichments = new Map<string, ClipEnrichment>();
  pixelHashes: Record<string, unknown> = {};

  override async getClipAiEnrichment(clipId: string): Promise<ClipEnrichment | null> {
    return this.enrichments.get(clipId) ?? null;
  }

  override async saveClipAiEnrichment(enrichment: ClipEnrichment): Promise<void> {
    this.enrichments.set(enrichment.clipId, enrichment);
  }

  override async deleteClipAiEnrichment(clipId: string): Promise<void> {
    this.enrichments.delete(clipId);
  }

  override async listClipAiEnrichments(): Promise<ClipEnrichment[]> {
    return [...this.enrichments.values()];
  }

  override async loadImagePixelHashes(): Promise<Record<string, unknown>> {
    return { ...this.pixelHashes };
  }

  override async saveImagePixelHashes(hashes: Readonly<Record<string, unknown>>): Promise<void> {
    this.pixelHashes = { ...hashes };
  }
}

export interface TestEngine extends StorageEngine {
  readonly storage: EnrichingMemoryStorage;
  readonly blobStore: MemoryBlobStore;
  /** Makes another key current (the earlier one is kept among the known keys unless `forget`). */
  rotate(options?: { readonly forget?: boolean }): GroupKey;
}

export function memoryEngine(): TestEngine {
  const storage = new EnrichingMemoryStorage();
  const blobStore = new MemoryBlobStore();
  let group = newGroupKey();
  let groups = [group];
  storage.setActiveGroupKey(group);
  return {
    storage,
    blobStore,
    get group() {
      return group;
    },
    get groups() {
      return groups;
    },
    clock: new LamportClock('device-one'),
    platform: 'linux',
    rotate(options = {}) {
      const previous = group;
      group = newGroupKey();
      groups = options.forget ? [group] : [group, previous];
      storage.setActiveGroupKey(group);
      return group;
    },
  };
}

export const PNG_BYTES = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]);
export const JPEG_BYTES = new Uint8Array([255, 216, 255, 224, 4, 5, 6]);
export const HEIC_BYTES = new Uint8Array([0, 0, 0, 24, ...new TextEncoder().encode('ftypheic'), 7, 8]);

/** Stores a picture clip whose bytes live in a sealed blob. */
export async function pictureClip(
  engine: StorageEngine,
  id: string,
  bytes: Uint8Array = PNG_BYTES,
  meta: Record<string, unknown> = { mime: 'image/png', dimensions: '1280x720' },
): Promise<ClipRecord> {
  const blob = await storeBlob(engine.blobStore, engine.group, bytes, (meta.mime as string | undefined) ?? 'image/png', {
    deterministicIv: true,
  });
  const record = clip({ id, type: 'image', content: envelopeCodec.sealText(engine.group, ''), preview: '', title: 'Picture', meta, blob });
  await engine.storage.upsertClip(record);
  return record;
}

/** A clip of another kind whose text is sealed under the current key. */
export async function textClip(engine: StorageEngine, id: string, text: string, overrides: Partial<ClipRecord> = {}): Promise<ClipRecord> {
  const record = clip({ id, content: envelopeCodec.sealText(engine.group, text), preview: text, title: text, hash: 'sha256:old', ...overrides });
  await engine.storage.upsertClip(record);
  return record;
}

/**
 * A decoder that takes PNG and JPEG (and HEIC when asked); its PNG renderings are the text
 * "png W x H". `renders` counts the encodes, `running` the encodes in progress.
 */
export function fakeDecoder(options: { readonly heic?: boolean; readonly hold?: Promise<void>; readonly renderAs?: Uint8Array } = {}) {
  const state = { renders: 0, running: 0, mostRunning: 0, decodes: 0 };
  const decoder: PictureCodec = {
    async decode(bytes, _mime, size) {
      const kind = bytes[0] === 137 ? 'png' : bytes[0] === 255 ? 'jpeg' : bytes[4] === 102 ? 'heic' : 'unknown';
      if (kind === 'unknown' || (kind === 'heic' && !options.heic)) return null;
      state.decodes += 1;
      const picture: DecodedPicture = {
        width: size?.width ?? 1280,
        height: size?.height ?? 720,
        png: async (width, height) => {
          state.running += 1;
          state.mostRunning = Math.max(state.mostRunning, state.running);
          await options.hold;
          state.running -= 1;
          state.renders += 1;
          return options.renderAs ?? new TextEncoder().encode(`png ${width}x${height}`);
        },
        pixels: async () => null,
        close: () => undefined,
      };
      return picture;
    },
  };
  return { decoder, state };
}

/** Object URLs as numbered texts, with the ones made and revoked. */
export function fakeUrls() {
  const made: string[] = [];
  const revoked: string[] = [];
  const contents = new Map<string, string>();
  return {
    made,
    revoked,
    contents,
    urls: {
      create: (bytes: Uint8Array, mime: string) => {
        const url = `blob:${made.length + 1}`;
        made.push(url);
        contents.set(url, `${mime} ${new TextDecoder().decode(bytes)}`);
        return url;
      },
      revoke: (url: string) => {
        revoked.push(url);
      },
    },
  };
}
