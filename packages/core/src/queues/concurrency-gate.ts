// Lets at most a fixed number of asynchronous tasks run at once; the rest wait, first come first
// served.

export class ConcurrencyGate {
  /** The number of tasks allowed to run at once. */
  readonly max: number;
  #active = 0;
  readonly #waiting: Array<() => void> = [];

  constructor(max: number) {
    if (!Number.isSafeInteger(max) || max < 1) {
      throw new RangeError(`a concurrency gate needs a positive whole number of slots, not ${max}`);
    }
    this.max = max;
  }

  /** The number of tasks running. */
  inFlight(): number {
    return this.#active;
  }

  /**
   * Runs the task as soon as a slot is free (at once when one is) and settles with the task's own
   * result or failure. The slot is released either way.
   */
  run<T>(task: () => Promise<T> | T): Promise<T> {
    if (this.#active < this.max) {
      this.#active += 1;
      return this.#start(task);
    }
    return new Promise<void>((resolve) => this.#waiting.push(resolve)).then(() => this.#start(task));
  }

  #start<T>(task: () => Promise<T> | T): Promise<T> {
    let running: Promise<T>;
    try {
      running = Promise.resolve(task());
    } catch (error) {
      running = Promise.reject(error);
    }
    return running.finally(() => this.#release());
  }

  // A released slot goes straight to the first waiting caller, so `active` only falls when nobody
  // waits.
  #release(): void {
    const next = this.#waiting.shift();
    if (next === undefined) this.#active -= 1;
    else next();
  }
}
