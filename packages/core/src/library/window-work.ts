// The work a window takes on beside its lists: capture ownership (the main window in the desktop
// shell asks for it; the owner becomes the sync owner) and the library's background work (see
// background-work.ts), which runs at most once per window. Closing stops both.

import type { StorageEngine } from '../storage/engine.ts';
import type { InvokeCommand, ListenEvent, StorageLogger } from '../storage/seams.ts';
import { runBackgroundWork } from './background-work.ts';
import type { BackgroundWorkOptions } from './background-work.ts';
import { claimCaptureOwnership } from './capture-owner.ts';
import type { CaptureLog } from './capture-owner.ts';
import type { CaptureIngestion, SyncManager } from './contracts.ts';

export interface WindowWorkOptions {
  readonly label: string;
  readonly desktop: boolean;
  readonly invoke: InvokeCommand | undefined;
  readonly listen: ListenEvent | undefined;
  readonly capture: () => CaptureIngestion;
  readonly captureLog: CaptureLog;
  readonly engine: () => Promise<StorageEngine>;
  readonly sync: () => SyncManager;
  /** Resolves when the window's lists have loaded once (the owner's background work waits for it). */
  readonly listsLoaded: () => Promise<void>;
  /** The parts of the background work, asked for when it starts. */
  readonly background: () => Omit<BackgroundWorkOptions, 'desktop' | 'engine' | 'keepInterval' | 'log'>;
  readonly log: StorageLogger;
}

export class WindowWork {
  readonly #options: WindowWorkOptions;
  #backgroundStarted = false;
  #closed = false;
  #interval: ReturnType<typeof setInterval> | undefined;
  readonly #captureStops: (() => void)[] = [];

  constructor(options: WindowWorkOptions) {
    this.#options = options;
  }

  /**
   * Claims capture ownership (main window only, desktop shell only). The claim comes as early in the
   * start as it can: the payloads and HUD actions that arrive before `ready` settles (the rest of the
   * start: storage maintenance, the clock, the devices) wait for it, in their order, and only then
   * does the owner become the sync owner. The background work starts once the window's lists have
   * loaded (the claim comes before the lists load; the background work does not compete with them).
   */
  async subscribeToCapture(ready: Promise<unknown> = Promise.resolve()): Promise<void> {
    const { label, desktop, invoke, listen } = this.#options;
    if (!desktop || invoke === undefined || listen === undefined) return;
    // Settled either way: a start that failed part way still lets the held copies try their write,
    // which reports its own failure rather than leaving them waiting for good.
    const started = ready.then(
      () => undefined,
      () => undefined,
    );
    const ingestion = this.#options.capture();
    const held: CaptureIngestion = {
      payloadSummary: (payload) => ingestion.payloadSummary(payload),
      finishBeforeQuit: (boundMs) => ingestion.finishBeforeQuit(boundMs),
      capture: async (input, thumbnails) => {
        await started;
        return ingestion.capture(input, thumbnails);
      },
      enqueuePayload: async (payload) => {
        await started;
        return ingestion.enqueuePayload(payload);
      },
      runHudAction: async (action, clipId) => {
        await started;
        return ingestion.runHudAction(action, clipId);
      },
    };
    await claimCaptureOwnership({
      label,
      invoke,
      listen,
      ingestion: held,
      log: this.#options.captureLog,
      onOwner: () => {
        void started.then(() => {
          if (this.#closed) return;
          this.#options.sync().becomeOwner();
          void this.#options.listsLoaded().then(() => this.runBackgroundWork());
        });
      },
      keep: (stop) => this.#captureStops.push(stop),
    });
  }

  /** The library's background work; runs at most once per window. Never rejects. */
  async runBackgroundWork(): Promise<void> {
    if (this.#backgroundStarted) return;
    this.#backgroundStarted = true;
    const { log } = this.#options;
    let engine: StorageEngine;
    try {
      engine = await this.#options.engine();
    } catch (error) {
      log('error', 'library.background.failed', { error: String(error) });
      return;
    }
    await runBackgroundWork({
      ...this.#options.background(),
      desktop: this.#options.desktop,
      engine,
      keepInterval: (timer) => {
        // A window closed while its engine was still loading stops the timer at once.
        if (this.#closed) clearInterval(timer);
        else this.#interval = timer;
      },
      closed: () => this.#closed,
      log,
    });
  }

  /** Stops the capture listeners and the periodic background work. */
  close(): void {
    this.#closed = true;
    for (const stop of this.#captureStops.splice(0)) stop();
    if (this.#interval !== undefined) clearInterval(this.#interval);
    this.#interval = undefined;
  }
}
