// The front end's controller of the meaning index: whether every indexable clip has its vector, and
// starting, pausing and rebuilding the storage layer's backfill. The storage layer does the work and
// records the last failure kind, so a pause or a failure survives a restart; this module reads that
// record, publishes one state object to its listeners and decides when a backfill may start.
//
// A pause the user asked for holds in this window until `resume` or `reindex`; a pause nobody asked
// for here (a deferral by the run conditions, or one stored before the window loaded) resumes at the
// next backfill.

import type { SettingsDocument } from '../settings/document.ts';
import { classifyIndexFailure } from '../storage/search-rules.ts';
import type { IndexFailureKind } from '../storage/search-rules.ts';
import type { SemanticIndexStatus, Storage } from '../storage/types.ts';
import type { SemanticIndexManager, SemanticIndexState } from './contracts.ts';

export type SemanticIndexPhase = 'unknown' | 'unsupported' | 'stale' | 'complete' | 'indexing' | 'paused' | 'error';

export interface SemanticIndexSnapshot extends SemanticIndexState {
  readonly phase: SemanticIndexPhase;
  readonly modelVersion?: string | null;
  readonly expectedModelVersion?: string | null;
  readonly indexVersion?: number | null;
  readonly expectedIndexVersion?: number;
  readonly mismatch?: SemanticIndexStatus['mismatch'];
  readonly versionMismatch?: boolean;
  readonly bytes?: number;
  readonly failure?: IndexFailureKind;
  readonly error?: string;
}

export interface IndexFailureInfo {
  readonly title: string;
  readonly remedy: string;
  readonly retryable: boolean;
}

const FAILURE_INFO: Readonly<Record<IndexFailureKind, IndexFailureInfo>> = {
  'model-missing': {
    title: "The embedding model isn't installed",
    remedy: 'Install it from Settings › On-device AI. Search stays keyword-only until then.',
    retryable: false,
  },
  'model-incompatible': {
    title: "The embedding model can't run on this device",
    remedy: 'Re-download the model. If it fails again, this build may not support your architecture. Keyword search is unaffected.',
    retryable: true,
  },
  'out-of-disk': {
    title: 'Not enough disk space to build the index',
    remedy: "Free some space, then retry. Try Settings › History & storage to see what's using it.",
    retryable: true,
  },
  database: {
    title: "The local database couldn't be written",
    remedy: 'Close any other copy of Vondo and retry. Your clips are unaffected.',
    retryable: true,
  },
  cancelled: {
    title: 'Indexing was paused',
    remedy: 'Resume it whenever you like. It picks up where it stopped.',
    retryable: true,
  },
  unknown: {
    title: 'Indexing stopped unexpectedly',
    remedy: 'Retry. If it keeps failing, keyword search still covers your whole library.',
    retryable: true,
  },
};

const KINDS = new Set<string>(Object.keys(FAILURE_INFO));

/** What a failure kind means for the user, and whether retrying can help. */
export function indexFailureInfo(kind: string | null | undefined): IndexFailureInfo {
  return FAILURE_INFO[(KINDS.has(kind ?? '') ? kind : 'unknown') as IndexFailureKind];
}

/** Meaning search and its index are on only with enrichment and embeddings both on. */
export function semanticIndexEnabled(settings: Pick<SettingsDocument, 'aiEnrichmentEnabled' | 'aiEmbeddingsEnabled'>): boolean {
  return settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled;
}

export interface SemanticIndexHost {
  readonly storage: () => Promise<Storage>;
  readonly settings: () => SettingsDocument;
  /** Whether background AI work may run now (the run gate, idle flag false). */
  readonly runAllowed: (settings: SettingsDocument) => Promise<boolean>;
  /** Writes a debug entry to the front-end log. */
  readonly logDebug?: (event: string) => void;
}

export interface BackfillRequest {
  /** Start even when nothing is stale, and ignore the run conditions while it runs. */
  readonly force?: boolean;
  /** Start again after a recorded failure. */
  readonly retryFailed?: boolean;
}

function phaseOf(status: SemanticIndexStatus): SemanticIndexPhase {
  if (!status.available) return 'unsupported';
  if (status.failure === 'cancelled') return 'paused';
  if (status.failure !== undefined && status.failure !== null && status.failure !== '') return 'error';
  return status.indexed >= status.indexable ? 'complete' : 'stale';
}

export class LibrarySemanticIndex implements SemanticIndexManager {
  readonly #host: SemanticIndexHost;
  readonly #listeners = new Set<() => void>();
  #state: SemanticIndexSnapshot = { phase: 'unknown', indexed: 0, indexable: 0 };
  #running: AbortController | undefined;
  /** Settles when the running backfill has ended. */
  #runningEnded: Promise<void> = Promise.resolve();
  #pausedByUser = false;

  constructor(host: SemanticIndexHost) {
    this.#host = host;
  }

  get pausedByUser(): boolean {
    return this.#pausedByUser;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  getSnapshot(): SemanticIndexSnapshot {
    return this.#state;
  }

  #set(changes: Partial<SemanticIndexSnapshot>): void {
    const next: Record<string, unknown> = { ...this.#state, ...changes };
    for (const key of Object.keys(changes)) if (next[key] === undefined) delete next[key];
    this.#state = next as unknown as SemanticIndexSnapshot;
    for (const listener of [...this.#listeners]) listener();
  }

  /** Reads the storage layer's index status and sets the state from it. */
  async refresh(): Promise<void> {
    const storage = await this.#host.storage();
    this.#apply(typeof storage.semanticIndexStatus === 'function' ? await storage.semanticIndexStatus() : undefined);
  }

  #apply(status: SemanticIndexStatus | null | undefined): void {
    if (status === undefined || status === null) {
      this.#set({ phase: 'unsupported' });
      return;
    }
    const failure = status.failure === undefined || status.failure === null || status.failure === '' ? undefined : classifyStored(status.failure);
    this.#set({
      phase: phaseOf(status),
      indexed: status.indexed,
      indexable: status.indexable,
      modelVersion: status.modelVersion,
      expectedModelVersion: status.expectedModelVersion,
      indexVersion: status.indexVersion,
      expectedIndexVersion: status.expectedIndexVersion,
      mismatch: status.mismatch,
      versionMismatch: status.versionMismatch,
      bytes: status.bytes,
      failure,
      error: failure === undefined ? undefined : indexFailureInfo(failure).title,
    });
  }

  async backfill(options: BackfillRequest = {}): Promise<void> {
    if (this.#running !== undefined || !semanticIndexEnabled(this.#host.settings())) return;
    const storage = await this.#host.storage();
    if (typeof storage.backfillEmbeddings !== 'function') {
      this.#set({ phase: 'unsupported' });
      return;
    }
    // Claimed before the status read, so that requests meanwhile collapse into this one.
    const controller = new AbortController();
    this.#running = controller;
    let ended = () => undefined as void;
    this.#runningEnded = new Promise<void>((resolve) => {
      ended = resolve;
    });
    try {
      await this.refresh();
      const { phase } = this.#state;
      const autoResume = phase === 'paused' && !this.#pausedByUser;
      const retry = phase === 'error' && options.retryFailed === true;
      if (phase === 'unsupported' || !(phase === 'stale' || autoResume || retry || options.force === true)) return;
      if (options.force === true) this.#pausedByUser = false;
      if (controller.signal.aborted) return;
      this.#set({ phase: 'indexing', failure: undefined, error: undefined });
      const { indexable } = this.#state;
      const status = await storage.backfillEmbeddings({
        signal: controller.signal,
        ...(options.force === true ? {} : { shouldContinue: () => this.#host.runAllowed(this.#host.settings()) }),
        onProgress: (done, total) => this.#set({ indexed: indexable - total + done }),
      });
      // The pass ends with the index's status: counted once more here, it would read the library again.
      // (A pass that could not even read its status says so; the stored state is read instead.)
      if (status.available) this.#apply(status);
      else await this.refresh();
      if ((status.failure === undefined || status.failure === null || status.failure === '') && status.indexed >= status.indexable) {
        this.#set({ phase: 'complete' });
      }
    } catch (error) {
      const failure = classifyIndexFailure(error);
      this.#set({ phase: 'error', failure, error: indexFailureInfo(failure).title });
    } finally {
      if (this.#running === controller) this.#running = undefined;
      ended();
    }
  }

  /** A backfill that retries failures, when the run conditions allow work now; else a pause nobody asked for. */
  async backfillIfAllowed(): Promise<void> {
    if (await this.#host.runAllowed(this.#host.settings())) {
      await this.backfill({ retryFailed: true });
      return;
    }
    this.#host.logDebug?.('semantic.backfill.deferred');
    this.#set({ phase: 'paused', failure: 'cancelled', error: indexFailureInfo('cancelled').title });
  }

  /** Pauses at the user's request: the running backfill stops before its next clip. */
  cancel(): void {
    this.#pausedByUser = true;
    this.#running?.abort();
    this.#set({ phase: 'paused', failure: 'cancelled', error: indexFailureInfo('cancelled').title });
  }

  async resume(): Promise<void> {
    await this.backfill({ force: true });
  }

  async invalidate(): Promise<void> {
    const storage = await this.#host.storage();
    if (typeof storage.invalidateSemanticIndex === 'function') await storage.invalidateSemanticIndex();
    await this.refresh();
  }

  /** Cancels, drops the index, waits for the cancelled backfill to end, then rebuilds regardless of the run conditions. */
  async reindex(): Promise<void> {
    const ended = this.#runningEnded;
    this.cancel();
    await ended;
    await this.invalidate();
    await this.backfill({ force: true });
  }
}

function classifyStored(failure: string): IndexFailureKind {
  return KINDS.has(failure) ? (failure as IndexFailureKind) : classifyIndexFailure(failure);
}

/** Why a stored index cannot be compared with new vectors, for the user. */
export function stalenessMessage(mismatch: { readonly reason: string; readonly from: string; readonly to: string }): string {
  if (mismatch.reason === 'model-version') {
    return `The embedding model changed (${mismatch.from} → ${mismatch.to}). Existing vectors were produced by the old model and can't be compared to new ones, so semantic search stays keyword-only until the index is rebuilt.`;
  }
  return `Vondo changed what it indexes (index v${mismatch.from} → v${mismatch.to}). Existing vectors are stale, so semantic search stays keyword-only until the index is rebuilt.`;
}
