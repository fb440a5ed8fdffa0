import { describe, expect, it } from 'vitest';
import { ConcurrencyGate } from '../../src/queues/concurrency-gate.ts';

/** A task that runs until the test lets it end. */
function controlled() {
  let finish!: (fail: boolean) => void;
  const started = { value: false };
  const task = () => {
    started.value = true;
    return new Promise<string>((resolve, reject) => {
      finish = (fail) => (fail ? reject(new Error('failed')) : resolve('ok'));
    });
  };
  return { task, started, end: (fail = false) => finish(fail) };
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('ConcurrencyGate', () => {
  it('runs at most 2 of 5 tasks at once, in arrival order, whether tasks succeed or fail', async () => {
    const gate = new ConcurrencyGate(2);
    const tasks = Array.from({ length: 5 }, controlled);
    let highest = 0;
    const results = tasks.map(({ task }) =>
      gate.run(() => {
        highest = Math.max(highest, gate.inFlight());
        return task();
      }),
    );
    const outcomes = Promise.allSettled(results);
    const started = () => tasks.map((t) => t.started.value);

    expect(started()).toEqual([true, true, false, false, false]);
    expect(gate.inFlight()).toBe(2);

    tasks[1]!.end(true);
    await settle();
    expect(started()).toEqual([true, true, true, false, false]);
    expect(gate.inFlight()).toBe(2);

    tasks[0]!.end();
    tasks[2]!.end();
    await settle();
    expect(started()).toEqual([true, true, true, true, true]);

    tasks[3]!.end();
    tasks[4]!.end(true);
    expect((await outcomes).map((o) => o.status)).toEqual(['fulfilled', 'rejected', 'fulfilled', 'fulfilled', 'rejected']);
    expect(highest).toBe(2);
    expect(gate.inFlight()).toBe(0);
  });

  it('releases the slot of a task that throws before returning a promise', async () => {
    const gate = new ConcurrencyGate(1);
    await expect(gate.run(() => { throw new Error('at once'); })).rejects.toThrow('at once');
    expect(gate.inFlight()).toBe(0);
    await expect(gate.run(() => 'next')).resolves.toBe('next');
  });

  it.each([0, -1, 1.5, Number.NaN])('refuses %d slots', (max) => {
    expect(() => new ConcurrencyGate(max)).toThrow(RangeError);
  });
});
