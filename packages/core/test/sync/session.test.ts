import { afterEach, describe, expect, it, vi } from 'vitest';
import { planWant, wantAnswerable } from '../../src/sync/session-state.ts';
import { Network } from './network.ts';
import { device, dump, write } from './replicas.ts';

afterEach(() => {
  vi.useRealTimers();
});

async function pair(clipsOnA = 0, options: { window?: number } = {}) {
  const a = await device('devA');
  const b = await device('devB');
  for (let i = 0; i < clipsOnA; i += 1) await write(a, `a${String(i).padStart(4, '0')}`, `text ${i}`);
  const net = new Network();
  net.add(a, options);
  net.add(b, options);
  return { a, b, net };
}

describe('SyncSession', () => {
  it('converges empty libraries with three have each and no range', async () => {
    const { net } = await pair();
    await net.connect('devA', 'devB');
    await net.drain();
    expect(net.count('have', 'devA')).toBe(3);
    expect(net.count('have', 'devB')).toBe(3);
    expect(net.count('range')).toBe(0);
    expect(net.mesh('devA').session('devB')?.state.converged).toBe(true);
    expect(net.mesh('devB').session('devA')?.state.converged).toBe(true);
  });

  it('streams a backlog in ranges and ends with equal libraries', async () => {
    const { a, b, net } = await pair(450);
    await net.connect('devA', 'devB');
    await net.drain();
    expect(await b.replica.vector()).toEqual(await a.replica.vector());
    expect(await dump(b)).toBe(await dump(a));
    expect(net.count('range', 'devA')).toBe(3);
    expect(net.errors).toEqual([]);
  });

  it('resets a peer that comes back with a new session id and starts again from its vector', async () => {
    const { net } = await pair(5);
    await net.connect('devA', 'devB');
    await net.drain();
    const before = net.mesh('devA').session('devB');
    // B restarts: only its side gets a new session, so A hears a new sid on the old session.
    await net.mesh('devB').connect('devA', (message) => net.queues.get('devB>devA')?.push({ from: 'devB', to: 'devA', message }));
    await net.drain();
    const after = net.mesh('devA').session('devB');
    expect(after).toBe(before);
    expect(after?.state.rangesSent).toBe(0);
    expect(after?.state.peerSid).toBe(net.mesh('devB').session('devA')?.sid);
    expect(after?.state.converged).toBe(true);
  });

  it('sends a local change live when the window is full', async () => {
    const { a, net } = await pair(1000);
    await net.connect('devA', 'devB');
    await net.step('devA>devB');
    await net.step('devB>devA');
    const session = net.mesh('devA').session('devB');
    expect(session?.inFlight()).toBe(2);
    await write(a, 'fresh', 'a new clip');
    await session?.localChanged();
    const ranges = net.queues.get('devA>devB')?.filter((s) => s.message.t === 'range') ?? [];
    const live = ranges.at(-1)?.message as { after: number; upTo: number; records: unknown[] };
    expect(ranges).toHaveLength(3);
    expect(live).toMatchObject({ after: 1000 - 15, upTo: 1001 });
    expect(live.records.length).toBeLessThanOrEqual(16);
  });

  it('resends a dropped range after 60 seconds without acknowledgement', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { a, b, net } = await pair(3);
    await net.connect('devA', 'devB');
    await net.step('devA>devB');
    await net.step('devB>devA');
    const queue = net.queues.get('devA>devB') ?? [];
    const dropped = queue.findIndex((s) => s.message.t === 'range');
    expect(dropped).toBeGreaterThanOrEqual(0);
    queue.splice(dropped, 1);
    await net.drain();
    expect(await b.replica.vector()).toEqual({});
    await vi.advanceTimersByTimeAsync(60_000);
    await net.drain();
    expect(net.count('range', 'devA')).toBe(2);
    expect(await dump(b)).toBe(await dump(a));
  });

  it('closes only the session whose peer sent a malformed range', async () => {
    const { net } = await pair();
    await net.connect('devA', 'devB');
    await net.drain();
    await net.mesh('devA').receive('devB', { t: 'range', origin: 'devB', after: 0, upTo: 1, records: [{ kind: 'clip', id: 'x' }] });
    expect(String(net.errors[0])).toMatch(/malformed sync message: record x: versions/);
    expect(net.mesh('devA').session('devB')).toBeUndefined();
  });
});

describe('holes', () => {
  it('groups holes held by the peer into one want with gaps of at most 16', () => {
    const holes = [5, 10, 30].map((seq) => ({ origin: 'devC', seq }));
    expect(planWant(holes, { devC: 40 }, 200)).toEqual({ origin: 'devC', after: 4, upTo: 10 });
    expect(planWant(holes, { devC: 9 }, 200)).toEqual({ origin: 'devC', after: 4, upTo: 5 });
    expect(planWant(holes, {}, 200)).toBeUndefined();
  });

  it.each([
    [{ origin: 'o', after: 0, upTo: 10_000 }, true],
    [{ origin: 'o', after: 0, upTo: 10_001 }, false],
    [{ origin: 'o', after: -1, upTo: 3 }, false],
    [{ origin: 'o', after: 3, upTo: 3 }, false],
  ])('answers want %o: %s', (want, answered) => {
    expect(wantAnswerable(want)).toBe(answered);
  });

  it('asks the peer for unserved numbers and fills them from another peer', async () => {
    const a = await device('devA');
    const b = await device('devB');
    const c = await device('devC');
    for (let i = 0; i < 3; i += 1) await write(c, `c${i}`, `from c ${i}`);
    // B holds C's numbers 1..3 but lost the row of number 2.
    await b.replica.applyRange({ origin: 'devC', after: 0, upTo: 3, records: (await c.replica.readRange('devC', 0, 3, 200)).records.filter((r) => r.id !== 'c1') });
    await b.replica.applyRange({ origin: 'devC', after: 0, upTo: 0, records: [] });
    await b.storage.commitSyncBatch({ clips: [], collections: [], purges: [], versions: [{ kind: 'clip', id: 'c1', origin: 'devC', seq: 2 }], vector: {} });
    const net = new Network();
    for (const dev of [a, b, c]) net.add(dev);
    await net.connect('devA', 'devB');
    await net.drain();
    expect(await a.replica.holesFor('devC', 10)).toEqual([{ origin: 'devC', seq: 2 }]);
    await net.connect('devA', 'devC');
    await net.drain();
    expect(net.count('want', 'devA')).toBeGreaterThan(0);
    expect(await a.replica.holesFor('nobody', 10)).toEqual([]);
    expect((await a.storage.getClipRecords(['c1']))[0]?.text).toBe('from c 1');
  });
});
