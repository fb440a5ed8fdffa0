// The queue that decides when a saved clip's enrichment may run and keeps a small visible record of
// the clips that wait, run or failed. A job that succeeds disappears; a failed one keeps only the
// category of its failure until the user retries it. Blocked jobs stay queued and look at the run
// conditions again every 30 seconds. Jobs live as long as the window: the library's pending pass picks
// up, at the next start, what was left unfinished.
//
// A concealed clip never gets a job, and a clip concealed while it waited is dropped at its run.

import type { AiJobHooks, AiJobQueue } from './contracts.ts';
import type { ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { ClipEnrichment } from '../storage/types.ts';
import { classifyAiFailure } from '../enrichment/run-gate.ts';
import type { AiFailureCategory } from '../enrichment/run-gate.ts';

/** A blocked job looks at the run conditions again after this long. */
export const RECHECK_MS = 30_000;
/** The longest wait for an idle moment when AI work runs only while idle. */
export const IDLE_TIMEOUT_MS = 30_000;
/** Where this device counts the user's corrections of AI data. */
export const CORRECTIONS_KEY = 'vondo.aiCorrections';

export interface AiJob {
  readonly clipId: string;
  readonly state: 'queued' | 'running' | 'failed';
  /** How many times the clip was queued since its job was last removed (from 1). */
  readonly attempt: number;
  readonly failure?: AiFailureCategory;
}

type IdleRequest = (callback: () => void, options: { readonly timeout: number }) => unknown;

export interface AiJobQueueOptions extends AiJobHooks {
  /** Whether background AI work may run now. */
  readonly runAllowed: (settings: SettingsDocument, idle: boolean) => Promise<boolean>;
  /** The webview's idle callback, when it offers one. */
  readonly requestIdle?: IdleRequest;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  /** Where the corrections counter lives; none keeps no count. */
  readonly localStorage?: Pick<Storage, 'getItem' | 'setItem'> | null;
}

function pageIdleRequest(): IdleRequest | undefined {
  const request = (globalThis as { requestIdleCallback?: IdleRequest }).requestIdleCallback;
  return typeof request === 'function' ? (callback, options) => request(callback, options) : undefined;
}

function clipIdOf(job: unknown): string {
  if (typeof job === 'string') return job;
  if (typeof job === 'object' && job !== null && typeof (job as { clipId?: unknown }).clipId === 'string') return (job as AiJob).clipId;
  throw new Error('A job is named by its clip id.');
}

export class ClipAiJobs implements AiJobQueue {
  readonly #options: AiJobQueueOptions;
  readonly #jobs = new Map<string, AiJob>();
  readonly #listeners = new Set<() => void>();
  readonly #requestIdle: IdleRequest | undefined;
  readonly #setTimer: (run: () => void, ms: number) => unknown;
  #snapshot: readonly AiJob[] = [];

  constructor(options: AiJobQueueOptions) {
    this.#options = options;
    this.#requestIdle = 'requestIdle' in options ? options.requestIdle : pageIdleRequest();
    this.#setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  getSnapshot(): readonly AiJob[] {
    return this.#snapshot;
  }

  #notify(): void {
    this.#snapshot = [...this.#jobs.values()];
    for (const listener of [...this.#listeners]) listener();
  }

  /** Records the clip as queued and schedules its run, when enrichment and one of its features are on. */
  queue(clipId: string): void {
    const settings = this.#options.settings();
    if (!settings.aiEnrichmentEnabled) return;
    if (this.#options.cachedClip(clipId)?.sensitive === true) return;
    if (!(settings.aiOcrEnabled || settings.aiClassificationEnabled || settings.aiTranslationEnabled || settings.aiLinkMetadataEnabled)) return;
    const attempt = (this.#jobs.get(clipId)?.attempt ?? 0) + 1;
    this.#jobs.set(clipId, { clipId, state: 'queued', attempt });
    this.#notify();
    this.#schedule(clipId);
  }

  async retry(job: unknown): Promise<void> {
    this.queue(clipIdOf(job));
  }

  async rerun(clipId: string): Promise<void> {
    await this.removeData(clipId);
    this.queue(clipId);
  }

  #schedule(clipId: string): void {
    const onlyWhileIdle = this.#options.settings().aiOnlyWhileIdle;
    const requestIdle = this.#requestIdle;
    if (onlyWhileIdle && requestIdle !== undefined) {
      requestIdle(() => void this.#run(clipId, true), { timeout: IDLE_TIMEOUT_MS });
      return;
    }
    queueMicrotask(() => void this.#run(clipId, !onlyWhileIdle));
  }

  async #run(clipId: string, idle: boolean): Promise<void> {
    const options = this.#options;
    if (!(await options.runAllowed(options.settings(), idle))) {
      this.#setTimer(() => this.#schedule(clipId), RECHECK_MS);
      return;
    }
    let clip: ClipRecord | null | undefined = options.cachedClip(clipId);
    if (clip === undefined) clip = await (await options.storage()).getClip(clipId);
    if (clip === null || clip.deletedAt !== undefined || clip.sensitive) {
      this.#jobs.delete(clipId);
      this.#notify();
      return;
    }
    const attempt = this.#jobs.get(clipId)?.attempt ?? 1;
    this.#jobs.set(clipId, { clipId, state: 'running', attempt });
    this.#notify();
    try {
      await options.enrich(clip);
      this.#jobs.delete(clipId);
      await options.clipEnriched(clipId);
    } catch (error) {
      this.#jobs.set(clipId, { clipId, state: 'failed', attempt, failure: classifyAiFailure(error) });
    }
    this.#notify();
  }

  /** Deletes the clip's enrichment (which reindexes it for search) and forgets its job. */
  async removeData(clipId: string): Promise<void> {
    const storage = await this.#options.storage();
    await storage.deleteClipAiEnrichment(clipId);
    this.#jobs.delete(clipId);
    await this.#options.publishClipChanges([clipId]);
    await this.#options.refreshSemanticIndex();
    this.#notify();
  }

  /** Merges the user's correction into the stored enrichment; a corrected text loses its recognition confidence. */
  async correct(clipId: string, correction: unknown): Promise<void> {
    const patch = (typeof correction === 'object' && correction !== null ? correction : {}) as Partial<ClipEnrichment>;
    const storage = await this.#options.storage();
    const stored = await storage.getClipAiEnrichment(clipId);
    if (stored === null || typeof storage.saveClipAiEnrichment !== 'function') return;
    const merged: Record<string, unknown> = { ...stored, ...patch, clipId, updatedAt: this.#options.nowIso() };
    if ('ocrText' in patch) delete merged.ocrConfidence;
    await storage.saveClipAiEnrichment(merged as unknown as ClipEnrichment);
    this.#countCorrection();
    await this.#options.publishClipChanges([clipId]);
  }

  #countCorrection(): void {
    const area = this.#options.localStorage;
    if (area === undefined || area === null) return;
    try {
      const count = Number.parseInt(area.getItem(CORRECTIONS_KEY) ?? '0', 10);
      area.setItem(CORRECTIONS_KEY, String((Number.isFinite(count) ? count : 0) + 1));
    } catch {
      // A page without local storage keeps no count.
    }
  }

  async recordFeedback(clipId: string, feedback: unknown): Promise<void> {
    const storage = await this.#options.storage();
    if (typeof storage.saveAiFeedback !== 'function') return;
    await storage.saveAiFeedback({ clipId, kind: String(feedback), createdAt: this.#options.nowIso() });
  }
}
