import { afterEach, describe, expect, it, vi } from 'vitest';
import { sameBytes } from '../../src/keys/bytes.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { SessionBlobs, type FetchResult } from '../../src/sync/blobs.ts';
import { Blobs } from './memory-blobs.ts';
import { Network, settle } from './network.ts';
import { device } from './replicas.ts';

afterEach(() => {
  vi.useRealTimers();
});

async function linked(serverBlobs: Blobs, askerBlobs: Blobs, now?: () => number) {
  const net = new Network();
  net.add(await device('devA'), { blobs: askerBlobs, ...(now ? { now } : {}) });
  net.add(await device('devB'), { blobs: serverBlobs });
  await net.connect('devA', 'devB');
  await net.drain();
  return net;
}

/** Runs a blob request while the network delivers. */
async function request(net: Network, id: string, options: { retryRefused?: boolean } = {}): Promise<boolean> {
  const done = net.mesh('devA').requestBlob(id, [], options);
  let finished = false;
  void done.finally(() => (finished = true));
  for (let i = 0; i < 1000 && !finished; i += 1) await net.drain().then(settle);
  return done;
}

describe('blob transfer', () => {
  it('brings a 3 MiB blob over in 256 KiB chunks and stores it once it verifies', async () => {
    const key = newGroupKey();
    const server = new Blobs([key]);
    const asker = new Blobs([key]);
    const id = server.add(new Uint8Array(3 * 1024 * 1024).map((_, i) => i % 251), key);
    const net = await linked(server, asker);
    expect(await request(net, id)).toBe(true);
    const [got, held] = [asker.files.get(id)?.bytes, server.files.get(id)?.bytes];
    expect(got !== undefined && held !== undefined && sameBytes(got, held)).toBe(true);
    const chunks = net.log.filter((s) => s.message.t === 'blobData');
    expect(chunks).toHaveLength(13);
    expect(chunks.every((s) => (s.message.bytes as Uint8Array).length <= 262_144)).toBe(true);
  });

  it('skips a peer that holds the blob only under a key the asker lacks, unless asked to retry', async () => {
    const mine = newGroupKey();
    const theirs = newGroupKey();
    const server = new Blobs([theirs]);
    const id = server.add(new Uint8Array(100), theirs);
    server.named.set(id, [theirs.id]);
    let now = 1_000_000;
    const net = await linked(server, new Blobs([mine]), () => now);
    expect(await request(net, id)).toBe(false);
    expect(net.log.find((s) => s.message.t === 'blobMissing')?.message).toEqual({ t: 'blobMissing', id, sealedUnder: theirs.id });
    const asked = () => net.count('blobGet', 'devA');
    expect(await request(net, id)).toBe(false);
    expect(asked()).toBe(1);
    expect(await request(net, id, { retryRefused: true })).toBe(false);
    expect(asked()).toBe(2);
    now += 30 * 60_000;
    await request(net, id);
    expect(asked()).toBe(3);
  });
});

describe('blob chunks', () => {
  function fetching(expected?: number) {
    const sent: Record<string, unknown>[] = [];
    const blobs = new SessionBlobs({
      send: (m) => void sent.push(m),
      inForce: () => false,
      firstHave: Promise.resolve(),
      isClosed: () => false,
      onError: (e) => {
        throw e;
      },
    });
    const result = blobs.fetchBlob('b', expected);
    return { blobs, sent, result };
  }
  const chunk = (offset: number, total: number, length: number) => ({ t: 'blobData', id: 'b', offset, total, bytes: new Uint8Array(length) });

  it.each([
    ['a wrong offset', [chunk(0, 600_000, 262_144), chunk(262_145, 600_000, 100)], undefined],
    ['a chunk of 262145 bytes', [chunk(0, 600_000, 262_145)], undefined],
    ['a total other than the expected size and tag', [chunk(0, 1000, 1000)], 900],
    ['a total that changes', [chunk(0, 600_000, 262_144), chunk(262_144, 700_000, 100)], undefined],
    ['a chunk past the total', [chunk(0, 100, 101)], undefined],
  ])('ends the fetch with nothing on %s', async (_name, chunks, expected) => {
    const { blobs, result } = fetching(expected);
    await settle();
    for (const c of chunks) blobs.receive(c);
    expect(await result).toBeUndefined();
  });

  it('acknowledges each chunk and ends a stalled fetch after 30 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { blobs, sent, result } = fetching();
    await Promise.resolve();
    await Promise.resolve();
    blobs.receive(chunk(0, 600_000, 262_144));
    expect(sent.at(-1)).toEqual({ t: 'blobAck', id: 'b', offset: 262_144 });
    let ended: FetchResult | 'running' = 'running';
    void result.then((r) => (ended = r));
    await vi.advanceTimersByTimeAsync(29_000);
    expect(ended).toBe('running');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(ended).toBeUndefined();
  });

  it('gives noReply when no first chunk comes within 10 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result } = fetching();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toBe('noReply');
  });
});
