// The on-device models behind the real back end: the fixture embedding model installed in the test
// home gives the library search real vectors through `shellEmbedder`, so a clip is found by a word it
// does not hold; and `ocr_image` reads a picture drawn by the page. Skipped outside the shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { plainItemBuilders } from '../../src/clips/clip-item.ts';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import { searchLibrary } from '../../src/search/library-search.ts';
import type { LibrarySearchHost } from '../../src/search/library-search.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { shellEmbedder } from '../../src/storage/sql-search-index.ts';
import { emptyingStatements } from '../storage/empty-library.ts';
import { shellSearchStorage } from '../storage/shell-storage.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const NOW = new Date('2024-06-15T12:00:00.000Z');

/** A picture of `lines` in black on white, as PNG bytes, drawn by the web engine's canvas. */
async function picture(lines: readonly string[]): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = 720;
  canvas.height = 80 + lines.length * 70;
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#000';
  context.font = '40px sans-serif';
  lines.forEach((line, index) => context.fillText(line, 30, 70 + index * 70));
  const blob = await new Promise<Blob>((resolve, reject) => {
    canvas.toBlob((made) => (made ? resolve(made) : reject(new Error('no PNG'))), 'image/png');
  });
  return new Uint8Array(await blob.arrayBuffer());
}

const rejection = async (promise: Promise<unknown>): Promise<string> => {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    return String(error);
  }
};

if (invoke === undefined) {
  describe('on-device models', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('on-device models', () => {
    const db = makeDatabaseBridge(invoke);
    const empty = () => db.executeBatch([{ sql: 'DROP TABLE IF EXISTS clip_search_vectors', params: [] }, ...emptyingStatements()]);

    beforeAll(async () => {
      // Without a model the command names the directory, and the page's embedder answers null.
      expect(await rejection(invoke('embed_search_text', { text: 'car' }))).toMatch(/^Embedding model assets are missing from \/.*\.$/);
      expect(await shellEmbedder(invoke)('car', 'query')).toBeNull();
      await invoke('page_test_install_models');
    });

    afterAll(async () => {
      await empty();
      // Later suites start from a home without models.
      await invoke('delete_ai_model_group', { group: 'embeddings' });
      await invoke('delete_ai_model_group', { group: 'ocr' });
    });

    it('embeds queries and passages into one space of unit vectors', async () => {
      const vectors = await Promise.all(
        [{ kind: 'query' }, { kind: 'passage' }, {}].map((kind) => invoke('embed_search_text', { text: 'A red car', ...kind })),
      );
      const first = vectors[0] as number[];
      expect(first).toHaveLength(8);
      expect(Math.hypot(...first)).toBeCloseTo(1, 5);
      expect(vectors[1]).toEqual(first);
      expect(vectors[2]).toEqual(first);
    });

    it('classifies with the installed model and leaves bare addresses alone', async () => {
      const classified = (await invoke('classify_text', { text: 'Meet me at the red car after the search' })) as Record<string, unknown>;
      expect(Object.keys(classified)).toEqual(['labels', 'confidence', 'suggestedType', 'suggestedTypeConfidence', 'sourceLanguage', 'provider']);
      expect(classified.provider).toBe('onnxruntime');
      expect(await invoke('classify_text', { text: 'https://example.com/a/long/path/without/spaces' })).toEqual({
        labels: [],
        confidence: null,
        suggestedType: null,
        suggestedTypeConfidence: null,
        sourceLanguage: null,
        provider: 'onnxruntime',
      });
    });

    it('finds a clip through the meaning blend when none of the words are in it', async () => {
      await empty();
      const storage = shellSearchStorage(invoke, { embed: shellEmbedder(invoke), modelVersion: () => 'fixture-embedder', now: () => NOW });
      storage.setActiveGroupKey(KEY);
      await storage.init();
      const at = NOW.toISOString();
      await storage.upsertClips([
        clipRecord({ id: 'car', text: 'car', title: 'car', preview: 'car', createdAt: at, updatedAt: at, hash: 'sha256:car' }),
        clipRecord({ id: 'greek', text: 'alpha beta gamma delta', title: 'alpha beta', preview: 'alpha beta gamma delta', createdAt: at, updatedAt: at, hash: 'sha256:greek' }),
      ]);
      await storage.backfillEmbeddings();
      const host: LibrarySearchHost = {
        storage: async () => storage,
        settings: () => ({ aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, keywordOnlySearch: false, semanticMinScore: 0.5 }),
        now: () => NOW.getTime(),
        vocabulary: () => ({ apps: [], devices: [], collections: [] }),
        loadedRecord: () => undefined,
        items: async (records) =>
          records.map((record) => plainItemBuilders.fromRecord(record, { group: KEY, source: 'linux', concealByDefault: true, codec: fakeCodec })),
        irrelevantMatches: () => new Set(),
      };
      const found = await searchLibrary(host, 'automobile', {});
      // The fixture model gives "automobile" the row of "car": that clip comes first, found by meaning alone.
      expect(found[0]).toMatchObject({ id: 'car', matchedByMeaning: true });
      expect((await searchLibrary(host, 'alpha', {}))[0]).toMatchObject({ id: 'greek' });
    });

    it('reads the text of a picture sent as a binary body, and refuses anything else', async () => {
      expect(await invoke('ocr_image', await picture(['Vondo reads pictures', 'on this computer']))).toBe(
        'Vondo reads pictures\non this computer',
      );
      expect(await invoke('ocr_image', await picture([]))).toBe('');
      expect(await rejection(invoke('ocr_image', { image: 'Vondo' }))).toBe('ocr_image takes the image as a binary body');
      expect(await rejection(invoke('ocr_image', new Uint8Array([1, 2, 3])))).toMatch(/^Unable to decode image: /);
    });
  });
}
