// One window's view of the transform model's download, shared by every screen of the window that shows
// it. The back end's progress events drive it; a 500 ms poll of `llm_models` keeps it right when an
// event is missed (a window opened mid-download learns of it from the first poll) and turns a download
// that stopped without a final event into "done" or "cancelled" by the model's status.

import { BACK_END_EVENTS } from '../platform/events.ts';
import { asError } from './shell-access.ts';
import type { TransformShell } from './shell-access.ts';

export type DownloadEvent =
  | { readonly phase: 'progress'; readonly received: number; readonly total: number }
  | { readonly phase: 'verifying' }
  | { readonly phase: 'done' }
  | { readonly phase: 'cancelled' }
  | { readonly phase: 'error'; readonly message: string };

export interface DownloadStatus {
  readonly active: boolean;
  readonly received: number;
  readonly total: number;
  readonly verifying: boolean;
}

export type DownloadListener = (event: DownloadEvent) => void;

export const DOWNLOAD_POLL_MS = 500;

const number = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** A payload of `llm-model://progress` as a `DownloadEvent`, or null when it is none. */
function readDownloadEvent(payload: unknown): DownloadEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const event = payload as Record<string, unknown>;
  switch (event.phase) {
    case 'progress':
      return { phase: 'progress', received: number(event.received), total: number(event.total) };
    case 'verifying':
    case 'done':
    case 'cancelled':
      return { phase: event.phase };
    case 'error':
      return { phase: 'error', message: typeof event.message === 'string' ? event.message : '' };
    default:
      return null;
  }
}

function readDownloadStatus(reply: unknown): DownloadStatus {
  const status = (reply as { downloadStatus?: Record<string, unknown> } | null)?.downloadStatus ?? {};
  return {
    active: status.active === true,
    received: number(status.received),
    total: number(status.total),
    verifying: status.verifying === true,
  };
}

export class TransformModelDownload {
  readonly #shell: TransformShell;
  readonly #modelBytes: () => Promise<number>;
  #progress: { received: number; total: number; verifying: boolean } | undefined;
  #outcome: DownloadEvent | undefined;
  readonly #listeners = new Set<DownloadListener>();
  #subscription: Promise<unknown> | undefined;
  #timer: ReturnType<typeof setInterval> | undefined;
  #polling = false;
  #starting = false;

  /** `modelBytes`: the chosen model's size, for the first progress report of a start. */
  constructor(shell: TransformShell, modelBytes: () => Promise<number>) {
    this.#shell = shell;
    this.#modelBytes = modelBytes;
  }

  /** Forgets the view (another model was chosen); listeners are not told. */
  reset(): void {
    this.#progress = undefined;
    this.#outcome = undefined;
  }

  /**
   * Adds a listener and tells it the present state at once: a running download as "progress" (and
   * "verifying"), else the last outcome. Resolves to the function that removes it. Outside the shell
   * the listener is kept but hears nothing.
   */
  async subscribe(listener: DownloadListener): Promise<() => void> {
    this.#listeners.add(listener);
    const remove = () => {
      this.#listeners.delete(listener);
    };
    if (!this.#shell.inShell()) return remove;
    await this.#subscribeEvents();
    await this.poll();
    if (this.#progress !== undefined) {
      listener({ phase: 'progress', received: this.#progress.received, total: this.#progress.total });
      if (this.#progress.verifying) listener({ phase: 'verifying' });
    } else if (this.#outcome !== undefined) {
      listener(this.#outcome);
    }
    return remove;
  }

  /** Starts the download unless one is believed to run or is being started. */
  async start(): Promise<void> {
    if (!this.#shell.inShell()) throw new Error('The transform model needs the desktop app.');
    await this.#subscribeEvents();
    if (this.#progress !== undefined || this.#starting) return;
    this.#starting = true;
    let applied = false;
    const watch: DownloadListener = (event) => {
      if (event.phase === 'progress') applied = true;
    };
    this.#listeners.add(watch);
    try {
      const total = await this.#modelBytes();
      await this.#shell.invoke('llm_download_model', {});
      if (!applied) this.#apply({ phase: 'progress', received: 0, total });
    } catch (reason) {
      const error = asError(reason);
      this.#apply({ phase: 'error', message: error.message });
      throw error;
    } finally {
      this.#listeners.delete(watch);
      this.#starting = false;
      this.#startTimer();
      void this.poll();
    }
  }

  /** Asks the back end once for the download's state (does nothing while a poll runs). */
  async poll(): Promise<void> {
    if (!this.#shell.inShell() || this.#polling) return;
    this.#polling = true;
    try {
      let status: DownloadStatus;
      try {
        status = readDownloadStatus(await this.#shell.invoke('llm_models', {}));
      } catch {
        if (this.#progress !== undefined || this.#starting) this.#startTimer();
        else this.#stopTimer();
        return;
      }
      if (status.active) {
        this.#apply({ phase: 'progress', received: status.received, total: status.total });
        if (status.verifying) this.#apply({ phase: 'verifying' });
      } else if (this.#starting) {
        this.#startTimer();
      } else {
        this.#stopTimer();
        if (this.#progress !== undefined) {
          const ready = await this.#shell.invoke('llm_status', {}).then(
            (answer) => answer === 'ready',
            () => false,
          );
          this.#apply(ready ? { phase: 'done' } : { phase: 'cancelled' });
        }
      }
    } finally {
      this.#polling = false;
    }
  }

  #subscribeEvents(): Promise<unknown> {
    this.#subscription ??= Promise.resolve(
      this.#shell.listen(BACK_END_EVENTS.llmModelProgress, ({ payload }) => {
        const event = readDownloadEvent(payload);
        if (event === null) return;
        this.#apply(event);
        if (event.phase === 'progress' || event.phase === 'verifying') void this.poll();
      }),
    ).catch(() => {
      this.#subscription = undefined;
    });
    return this.#subscription;
  }

  #apply(event: DownloadEvent): void {
    switch (event.phase) {
      case 'progress':
        this.#progress = { received: event.received, total: event.total, verifying: false };
        this.#outcome = undefined;
        this.#startTimer();
        break;
      case 'verifying':
        if (this.#progress !== undefined) this.#progress.verifying = true;
        break;
      default:
        this.#progress = undefined;
        this.#outcome = event;
        this.#stopTimer();
    }
    for (const listener of [...this.#listeners]) listener(event);
  }

  #startTimer(): void {
    this.#timer ??= setInterval(() => void this.poll(), DOWNLOAD_POLL_MS);
  }

  #stopTimer(): void {
    if (this.#timer !== undefined) clearInterval(this.#timer);
    this.#timer = undefined;
  }
}
