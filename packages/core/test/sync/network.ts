// A network of meshes for the session tests: every message goes through MessagePack as on the wire
// and waits in a per-link queue, in order, until the test delivers, drops or repeats it.

import { decode, encode } from '@msgpack/msgpack';
import { SyncMesh, type SyncMeshOptions } from '../../src/sync/mesh.ts';
import type { Device } from './replicas.ts';

export interface Sent {
  readonly from: string;
  readonly to: string;
  readonly message: Record<string, unknown>;
}

export class Network {
  readonly meshes = new Map<string, SyncMesh>();
  readonly queues = new Map<string, Sent[]>();
  readonly log: Sent[] = [];
  readonly errors: unknown[] = [];

  add(dev: Device, options: Partial<SyncMeshOptions> = {}): SyncMesh {
    const mesh = new SyncMesh({ replica: dev.replica, onError: (_p, e) => this.errors.push(e), ...options });
    this.meshes.set(dev.id, mesh);
    return mesh;
  }

  async connect(a: string, b: string): Promise<void> {
    for (const [from, to] of [
      [a, b],
      [b, a],
    ] as const) {
      this.queues.set(`${from}>${to}`, []);
      await this.mesh(from).connect(to, (message) => {
        const sent = { from, to, message: decode(encode(message)) as Record<string, unknown> };
        this.log.push(sent);
        this.queues.get(`${from}>${to}`)?.push(sent);
      });
    }
  }

  mesh(id: string): SyncMesh {
    const mesh = this.meshes.get(id);
    if (!mesh) throw new Error(`no mesh ${id}`);
    return mesh;
  }

  pending(): string[] {
    return [...this.queues].filter(([, queue]) => queue.length > 0).map(([link]) => link);
  }

  /** Delivers the head of a link's queue; `times` 0 drops it, 2 repeats it. */
  async step(link: string, times = 1): Promise<void> {
    const sent = this.queues.get(link)?.shift();
    if (!sent) return;
    for (let i = 0; i < times; i += 1) await this.mesh(sent.to).receive(sent.from, sent.message);
    await settle();
  }

  /** Delivers everything, links in turn, until nothing is waiting (bounded). */
  async drain(limit = 100_000): Promise<void> {
    for (let steps = 0; steps < limit; steps += 1) {
      await settle();
      const links = this.pending();
      const link = links[steps % Math.max(1, links.length)];
      if (link === undefined) return;
      await this.step(link);
    }
    throw new Error(`network still busy after ${limit} deliveries`);
  }

  count(t: string, from?: string): number {
    return this.log.filter((s) => s.message.t === t && (from === undefined || s.from === from)).length;
  }
}

/** Lets work started beside the queues (answers to `want`, pumps) run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
}
