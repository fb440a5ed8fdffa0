// The meaning index's controller over a small storage stand-in whose status and backfill the test
// steers: phases read from the stored status, who may resume a pause, and failures of a backfill.
import { describe, expect, it, vi } from 'vitest';
import { LibrarySemanticIndex, indexFailureInfo } from '../../src/library/semantic-index.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import type { BackfillOptions, SemanticIndexStatus, Storage } from '../../src/storage/types.ts';

interface Fixture {
  status: SemanticIndexStatus;
  /** What a backfill does; by default it indexes everything. */
  run?: (options: BackfillOptions) => Promise<void>;
  allowed?: boolean;
  settings?: Partial<SettingsDocument>;
}

function manager(fixture: Fixture) {
  const backfills: BackfillOptions[] = [];
  const storage = {
    semanticIndexStatus: async () => fixture.status,
    backfillEmbeddings: async (options: BackfillOptions = {}) => {
      backfills.push(options);
      if (fixture.run !== undefined) await fixture.run(options);
      else fixture.status = { ...fixture.status, indexed: fixture.status.indexable, failure: null };
      return fixture.status;
    },
    invalidateSemanticIndex: vi.fn(async () => {
      fixture.status = { ...fixture.status, indexed: 0, failure: null };
    }),
  } as unknown as Storage;
  const logged: string[] = [];
  const index = new LibrarySemanticIndex({
    storage: async () => storage,
    settings: () => ({ ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, ...fixture.settings }),
    runAllowed: async () => fixture.allowed ?? true,
    logDebug: (event) => logged.push(event),
  });
  return { index, backfills, storage, logged };
}

const status = (changes: Partial<SemanticIndexStatus> = {}): SemanticIndexStatus => ({ available: true, indexed: 3, indexable: 10, failure: null, ...changes });

describe('LibrarySemanticIndex', () => {
  it.each<[string, SemanticIndexStatus, string]>([
    ['a stored cancel is a pause even when every clip is indexed', status({ indexed: 10, failure: 'cancelled' }), 'paused'],
    ['a stored failure is an error', status({ failure: 'database' }), 'error'],
    ['clips without a vector are stale', status(), 'stale'],
    ['every clip with a vector is complete', status({ indexed: 10 }), 'complete'],
    ['no vector extension is unsupported', status({ available: false }), 'unsupported'],
  ])('%s', async (_name, stored, phase) => {
    const { index } = manager({ status: stored });
    const seen = index.getSnapshot();
    await index.refresh();
    expect(index.getSnapshot()).not.toBe(seen);
    expect(index.getSnapshot().phase).toBe(phase);
  });

  it('keeps a user’s pause through an ordinary backfill; resume rebuilds, unforced backfills ask the run conditions', async () => {
    let release = () => undefined as void;
    const fixture: Fixture = {
      status: status(),
      run: async (options) => {
        await new Promise<void>((resolve) => {
          release = resolve;
        });
        expect(options.signal?.aborted).toBe(true);
        fixture.status = { ...fixture.status, failure: 'cancelled' };
      },
    };
    const { index, backfills } = manager(fixture);
    const running = index.backfill();
    await vi.waitFor(() => expect(index.getSnapshot().phase).toBe('indexing'));
    expect(backfills[0]?.shouldContinue).toBeTypeOf('function');
    index.cancel();
    release();
    await running;
    expect(index.getSnapshot()).toMatchObject({ phase: 'paused', failure: 'cancelled', error: 'Indexing was paused' });

    await index.backfill();
    expect(backfills).toHaveLength(1);

    fixture.run = undefined;
    await index.resume();
    expect(backfills).toHaveLength(2);
    expect(backfills[1]?.shouldContinue).toBeUndefined();
    expect(index.getSnapshot()).toMatchObject({ phase: 'complete', indexed: 10 });
    expect(index.getSnapshot().failure).toBeUndefined();
  });

  it('resumes a pause nobody asked for here, and a deferral by the run conditions shows as a pause', async () => {
    const fixture: Fixture = { status: status({ failure: 'cancelled' }), allowed: false };
    const { index, backfills, logged } = manager(fixture);
    await index.backfillIfAllowed();
    expect(backfills).toHaveLength(0);
    expect(logged).toEqual(['semantic.backfill.deferred']);
    expect(index.getSnapshot()).toMatchObject({ phase: 'paused', error: 'Indexing was paused' });
    fixture.allowed = true;
    await index.backfill();
    expect(index.getSnapshot().phase).toBe('complete');
  });

  it.each([
    ['an ONNX shape mismatch', new Error('ONNX Runtime: input shape mismatch'), 'model-incompatible'],
    ['an abort on a locked database', new Error('request aborted: database is locked'), 'cancelled'],
    ['a full disk', new Error('SQLITE_FULL: disk full'), 'out-of-disk'],
  ])('turns %s thrown by the backfill into the error phase', async (_name, error, failure) => {
    const { index } = manager({
      status: status(),
      run: async () => {
        throw error;
      },
    });
    await expect(index.backfill()).resolves.toBeUndefined();
    expect(index.getSnapshot()).toMatchObject({ phase: 'error', failure, error: indexFailureInfo(failure).title });
  });

  it('does nothing with embeddings off beyond reindex’s cancel and invalidation', async () => {
    const { index, backfills, storage } = manager({ status: status(), settings: { aiEmbeddingsEnabled: false } });
    await index.backfill();
    await index.resume();
    await index.reindex();
    expect(backfills).toEqual([]);
    expect(storage.invalidateSemanticIndex).toHaveBeenCalledTimes(1);
  });

  it('reindex waits for the cancelled backfill, drops the index and rebuilds it', async () => {
    let release = () => undefined as void;
    const fixture: Fixture = {
      status: status(),
      run: async () => {
        await new Promise<void>((resolve) => {
          release = resolve;
        });
        fixture.status = { ...fixture.status, failure: 'cancelled' };
      },
    };
    const { index, backfills, storage } = manager(fixture);
    const running = index.backfill();
    await vi.waitFor(() => expect(index.getSnapshot().phase).toBe('indexing'));
    fixture.run = undefined;
    const rebuilt = index.reindex();
    release();
    await Promise.all([running, rebuilt]);
    expect(storage.invalidateSemanticIndex).toHaveBeenCalledTimes(1);
    expect(backfills).toHaveLength(2);
    expect(index.getSnapshot().phase).toBe('complete');
  });

  it('points its remedies at this app’s settings pages', () => {
    expect(indexFailureInfo('model-missing').remedy).toContain('Settings › On-device AI');
    expect(indexFailureInfo('out-of-disk').remedy).toContain('Settings › History & storage');
    expect(indexFailureInfo('something new')).toBe(indexFailureInfo('unknown'));
  });
});
