// Seeded random replicas: edits everywhere, links delivered in random interleavings with repeats,
// drops and disconnects; once every link is back and quiet, every replica is the same.

import { describe, expect, it } from 'vitest';
import { Network } from './network.ts';
import { device, dump, write, type Device } from './replicas.ts';

/** Mulberry32: a small seeded generator, so a failing seed can be run again. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

async function edit(dev: Device, rand: () => number, made: string[], serial: { n: number }): Promise<void> {
  const roll = rand();
  const existing = made[Math.floor(rand() * made.length)];
  serial.n += 1;
  if (roll < 0.5 || existing === undefined) {
    const id = `${dev.id}-${serial.n}`;
    made.push(id);
    await write(dev, id, `clip ${id}`);
  } else if (await dev.storage.getClip(existing)) {
    const current = await dev.storage.getClip(existing);
    if (!current) return;
    if (roll < 0.8) await write(dev, existing, `edit ${serial.n} on ${dev.id}`, { createdAt: current.createdAt });
    else if (roll < 0.9) await write(dev, existing, `edit ${serial.n}`, { createdAt: current.createdAt, pinned: !current.pinned });
    else await write(dev, existing, `trashed ${serial.n}`, { createdAt: current.createdAt, deletedAt: '2026-02-01T00:00:00.000Z' });
  }
}

async function run(seed: number, count: number): Promise<void> {
  const rand = random(seed);
  const devices = await Promise.all(['devA', 'devB', 'devC'].slice(0, count).map((id) => device(id, { settings: { duplicateBehavior: 'preserve' } })));
  const net = new Network();
  for (const dev of devices) net.add(dev);
  const pairs: [string, string][] = [];
  for (let i = 0; i < count; i += 1) for (let j = i + 1; j < count; j += 1) pairs.push([devices[i]!.id, devices[j]!.id]);
  for (const [x, y] of pairs) await net.connect(x, y);
  const made: string[] = [];
  const serial = { n: 0 };
  for (let round = 0; round < 120; round += 1) {
    const roll = rand();
    if (roll < 0.3) {
      const dev = devices[Math.floor(rand() * count)]!;
      await edit(dev, rand, made, serial);
      net.mesh(dev.id).localChanged();
    } else if (roll < 0.95) {
      const links = net.pending();
      const link = links[Math.floor(rand() * links.length)];
      if (link !== undefined) await net.step(link, rand() < 0.05 ? 0 : rand() < 0.05 ? 2 : 1);
    } else {
      const [x, y] = pairs[Math.floor(rand() * pairs.length)]!;
      await net.connect(x, y);
    }
  }
  for (const [x, y] of pairs) await net.connect(x, y);
  await net.drain();
  const [first, ...rest] = devices;
  const vector = await first!.replica.vector();
  const records = await dump(first!);
  for (const dev of rest) {
    expect(await dev.replica.vector(), `seed ${seed}: vector of ${dev.id}`).toEqual(vector);
    expect(await dump(dev), `seed ${seed}: records of ${dev.id}`).toBe(records);
  }
  expect(records.length).toBeGreaterThan(20);
}

describe('convergence', () => {
  it.each([1, 2, 3, 4, 5, 6])('two replicas converge (seed %i)', async (seed) => {
    await run(seed, 2);
  });

  it.each([11, 12, 13, 14, 15, 16])('three replicas converge (seed %i)', async (seed) => {
    await run(seed, 3);
  });
});
