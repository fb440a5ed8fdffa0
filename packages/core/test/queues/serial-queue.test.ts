import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SerialQueue } from '../../src/queues/serial-queue.ts';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

describe('SerialQueue', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('runs tasks one after another; a failing task does not stop the next', async () => {
    const queue = new SerialQueue();
    const log: string[] = [];
    const task = (name: string, ms: number, fail = false) => async () => {
      log.push(`start ${name}`);
      await sleep(ms);
      log.push(`end ${name}`);
      if (fail) throw new Error(`${name} failed`);
      return name;
    };
    const first = queue.run(task('first', 30));
    const second = queue.run(task('second', 10, true));
    const third = queue.run(task('third', 5));
    const outcomes = Promise.allSettled([first, second, third]);
    await vi.runAllTimersAsync();

    expect(await outcomes).toEqual([
      { status: 'fulfilled', value: 'first' },
      { status: 'rejected', reason: new Error('second failed') },
      { status: 'fulfilled', value: 'third' },
    ]);
    expect(log).toEqual(['start first', 'end first', 'start second', 'end second', 'start third', 'end third']);
  });

  it('keeps going after a task that throws before returning a promise', async () => {
    const queue = new SerialQueue();
    const failed = queue.run(() => {
      throw new Error('at once');
    });
    await expect(failed).rejects.toThrow('at once');
    await expect(queue.run(() => 'next')).resolves.toBe('next');
  });

  it.each([
    ['a task that outlasts the limit calls onSlow once', 16_000, 1],
    ['a task that ends in time never calls it', 14_000, 0],
  ])('%s', async (_name, duration, calls) => {
    const queue = new SerialQueue();
    const onSlow = vi.fn();
    const done = queue.run(() => sleep(duration), { slowAfterMs: 15_000, onSlow });
    await vi.advanceTimersByTimeAsync(60_000);
    await done;
    expect(onSlow).toHaveBeenCalledTimes(calls);
  });

  it('counts the slow limit from the task’s own start, not from when it was queued', async () => {
    const queue = new SerialQueue();
    const onSlow = vi.fn();
    void queue.run(() => sleep(10_000));
    const second = queue.run(() => sleep(14_000), { slowAfterMs: 15_000, onSlow });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(onSlow).not.toHaveBeenCalled(); // 20 s since queued, 10 s since started
    await vi.advanceTimersByTimeAsync(10_000);
    await second;
    expect(onSlow).not.toHaveBeenCalled();
  });
});
