// Which peer to ask for a blob: the preferred ones first, then every connected peer, skipping for a
// while those that could not help with this blob. One request per blob runs at a time.

import type { BlobSource } from './blobs.ts';
import type { SyncSession } from './session.ts';

export const REFUSED_SKIP_MS = 30 * 60_000;
export const NO_REPLY_SKIP_MS = 10 * 60_000;
export const SKIP_LIST_BLOBS = 4096;

export class BlobRequests {
  readonly #running = new Map<string, Promise<boolean>>();
  /** Blob id to peer id to the time until which that peer is not asked. */
  readonly #skipped = new Map<string, Map<string, number>>();
  readonly #now: () => number;

  constructor(now: () => number = Date.now) {
    this.#now = now;
  }

  request(
    id: string,
    source: BlobSource | undefined,
    sessions: ReadonlyMap<string, SyncSession>,
    preferred: readonly string[],
    retryRefused: boolean,
  ): Promise<boolean> {
    const running = this.#running.get(id);
    if (running) return running;
    const run = this.#run(id, source, sessions, preferred, retryRefused).finally(() => this.#running.delete(id));
    this.#running.set(id, run);
    return run;
  }

  async #run(
    id: string,
    source: BlobSource | undefined,
    sessions: ReadonlyMap<string, SyncSession>,
    preferred: readonly string[],
    retryRefused: boolean,
  ): Promise<boolean> {
    if (!source) return false;
    const order = [...new Set([...preferred.filter((peer) => sessions.has(peer)), ...sessions.keys()])];
    const skips = this.#skipped.get(id);
    const candidates = order.filter((peer) => {
      const until = skips?.get(peer);
      if (until === undefined) return true;
      if (until <= this.#now()) {
        skips?.delete(peer);
        return true;
      }
      return retryRefused;
    });
    if (candidates.length === 0) return false;
    const expected = await source.expectedPlaintextBytes(id).catch(() => undefined);
    for (const peer of candidates) {
      const session = sessions.get(peer);
      if (!session) continue;
      const result = await session.fetchBlob(id, expected);
      if (result === 'unopenable') this.#skip(id, peer, REFUSED_SKIP_MS);
      else if (result === 'noReply') this.#skip(id, peer, NO_REPLY_SKIP_MS);
      else if (result !== undefined && (await source.write(id, result.bytes, result.seal)) !== false) {
        this.#skipped.delete(id);
        return true;
      }
    }
    return false;
  }

  #skip(id: string, peer: string, ms: number): void {
    let peers = this.#skipped.get(id);
    if (!peers) {
      if (this.#skipped.size >= SKIP_LIST_BLOBS) {
        const oldest = this.#skipped.keys().next().value;
        if (oldest !== undefined) this.#skipped.delete(oldest);
      }
      peers = new Map();
      this.#skipped.set(id, peers);
    }
    peers.set(peer, this.#now() + ms);
  }
}
