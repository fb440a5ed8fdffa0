// The library's background work. It runs once per window, only in the window that owns capture (or,
// in a plain browser, at start): pruning, the hourly trash sweep, the one-time repairs in their
// order, derived-row clean-up and pending enrichment, the start of sync with re-keying, and the
// duplicate pass. Each step that fails is logged and the next one still runs; once the window has
// closed, no further step begins.

import { collectUnreferencedBlobs } from '../blobs/library-blobs.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { StorageLogger } from '../storage/seams.ts';
import type { DuplicatePass, LibraryEnrichment, LibraryMaintenance, SemanticIndexManager, SyncManager } from './contracts.ts';

/** The periodic part repeats every 60 minutes. */
export const BACKGROUND_INTERVAL_MS = 60 * 60 * 1000;

export interface BackgroundWorkOptions {
  readonly desktop: boolean;
  readonly engine: StorageEngine;
  readonly maintenance: LibraryMaintenance;
  readonly enrichment: LibraryEnrichment;
  readonly dedupe: DuplicatePass;
  readonly sync: SyncManager;
  readonly semanticIndex: SemanticIndexManager;
  /** Reloads the window's list. */
  readonly refresh: () => Promise<void>;
  /** Seals blobs again under the current key ("startup"); never rejects. */
  readonly rekeyAtStartup: () => Promise<void>;
  /** Receives the timer of the periodic part (so the window can stop it). */
  readonly keepInterval: (timer: ReturnType<typeof setInterval>) => void;
  /** Whether the window was closed: the launch steps not yet begun are left out. */
  readonly closed?: () => boolean;
  readonly log: StorageLogger;
}

/** Runs the launch steps and starts the periodic part. Never rejects. */
export async function runBackgroundWork(options: BackgroundWorkOptions): Promise<void> {
  const { maintenance, enrichment, sync, semanticIndex, log, engine } = options;
  const closed = options.closed ?? (() => false);
  const step = async (level: 'warn' | 'error', event: string, action: () => Promise<unknown>): Promise<void> => {
    if (closed()) return;
    try {
      await action();
    } catch (error) {
      log(level, event, { error: String(error) });
    }
  };

  // The timer is handed over before the first wait, so a window closed during the launch steps stops it.
  options.keepInterval(setInterval(() => void periodicWork(options), BACKGROUND_INTERVAL_MS));
  await step('warn', 'library.prune.failed', () => maintenance.pruneHistory());
  void step('warn', 'linkPreview.migrate.failed', async () => {
    if ((await enrichment.migrateInlineLinkPictures()) > 0) await options.refresh();
  });
  await step('error', 'library.autoSnippets.failed', () => maintenance.clearAutoSnippets());
  await step('error', 'library.codeRecheck.failed', () => maintenance.retypeMisreadCode());
  await step('error', 'library.contentRestore.failed', () => maintenance.restoreLostContent());
  await step('error', 'library.lostBodies.failed', () => maintenance.refetchLostBodies());
  await step('error', 'library.provenBodies.failed', () => maintenance.resendProvenBodies());
  void step('warn', 'library.derived.failed', () => engine.storage.garbageCollectDerived());
  void step('warn', 'enrich.pending.failed', () => enrichment.enrichPending());
  if (options.desktop && !closed()) {
    try {
      await sync.restart('launch');
    } catch (error) {
      log('error', 'sync.start.failed', { reason: 'launch', error: String(error) });
      sync.setStatus('error');
    }
    void step('warn', 'embeddings.backfill.failed', () => semanticIndex.backfillIfAllowed());
    if (!closed()) await options.rekeyAtStartup();
  }
  await step('warn', 'library.dedupe.failed', () => options.dedupe.dedupeLibrary());
}

/** Every 60 minutes: sweep the expired trash, delete unreferenced blobs after a purge, backfill embeddings. */
async function periodicWork(options: BackgroundWorkOptions): Promise<void> {
  const { engine, log } = options;
  let purged = 0;
  try {
    purged = await options.maintenance.sweepExpiredTrash();
  } catch (error) {
    log('warn', 'trash.sweep.failed', { error: String(error) });
  }
  if (purged > 0) {
    try {
      await collectUnreferencedBlobs(engine.storage, engine.blobStore);
    } catch (error) {
      log('warn', 'blobs.prune.failed', { reason: 'trash-sweep', error: String(error) });
    }
  }
  await options.semanticIndex.backfill().catch(() => undefined);
}
