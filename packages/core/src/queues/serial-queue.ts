// Runs tasks strictly one after another, in the order they were given.

export interface SlowTaskOptions {
  /** How long a task may run, counted from its own start, before `onSlow` is called. */
  readonly slowAfterMs: number;
  /** Called at most once, and only while the task is still running. */
  readonly onSlow: () => void;
}

const settled = (): void => undefined;

/**
 * A queue of asynchronous tasks on one event loop. Each task starts when the one before it has
 * settled, whether it succeeded or failed; a failure reaches only the caller of that task.
 */
export class SerialQueue {
  /** The completion of the last task given, failures swallowed. */
  #tail: Promise<void> = Promise.resolve();

  run<T>(task: () => Promise<T> | T, options?: SlowTaskOptions): Promise<T> {
    const result = this.#tail.then(() => (options === undefined ? task() : watchSlow(task, options)));
    this.#tail = result.then(settled, settled);
    return result;
  }
}

async function watchSlow<T>(task: () => Promise<T> | T, options: SlowTaskOptions): Promise<T> {
  const timer = setTimeout(options.onSlow, options.slowAfterMs);
  try {
    return await task();
  } finally {
    clearTimeout(timer);
  }
}
