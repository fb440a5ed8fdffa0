// A clock and timers that move only when a test advances them; real I/O goes on meanwhile, and
// `until` waits for what it brings, within a bound.
import type { LinkTimers, TimerHandle } from '../../src/sync/timers.ts';

interface Pending {
  at: number;
  readonly run: () => void;
  readonly every?: number;
}

export class ManualTimers implements LinkTimers {
  time = 1_000_000;
  /** The delay of every one-shot timer set, in order. */
  readonly delays: number[] = [];
  readonly #pending = new Map<number, Pending>();
  #next = 1;

  readonly now = (): number => this.time;

  readonly setTimeout = (run: () => void, ms: number): TimerHandle => {
    this.delays.push(ms);
    return this.#add({ at: this.time + ms, run });
  };

  readonly clearTimeout = (handle: TimerHandle): void => {
    this.#pending.delete(handle as number);
  };

  readonly setInterval = (run: () => void, ms: number): TimerHandle => this.#add({ at: this.time + ms, run, every: ms });

  readonly clearInterval = (handle: TimerHandle): void => {
    this.#pending.delete(handle as number);
  };

  /** Moves the clock, running every timer that falls due on the way, in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let due: [number, Pending] | undefined;
      for (const entry of this.#pending) if (entry[1].at <= end && (due === undefined || entry[1].at < due[1].at)) due = entry;
      if (due === undefined) break;
      const [id, timer] = due;
      this.time = timer.at;
      if (timer.every === undefined) this.#pending.delete(id);
      else timer.at += timer.every;
      timer.run();
    }
    this.time = end;
  }

  #add(timer: Pending): number {
    const id = this.#next;
    this.#next += 1;
    this.#pending.set(id, timer);
    return id;
  }
}

/** Waits for the condition on the real clock; fails after `ms`. */
export async function until(condition: () => boolean, what: string, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
