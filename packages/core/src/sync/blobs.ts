// Blob transfer on one session: fetching a stored (sealed) blob file from the peer in 256 KiB chunks,
// and serving ours with at most four chunks unacknowledged. Chunks are outside input: each must
// continue the bytes received so far within the announced size, or the fetch ends and its bytes go.

import { CAP_BLOB_RAW } from './messages.ts';
import type { SendOptions } from './session.ts';

export const CHUNK_BYTES = 262_144;
export const SERVE_WINDOW_BYTES = 4 * CHUNK_BYTES;
export const MAX_BLOB_PLAINTEXT = 8_388_608;
export const MAX_KEYS = 64;
export const FIRST_CHUNK_MS = 10_000;
export const STALL_MS = 30_000;

export interface BlobSeal {
  readonly keyId: string;
  readonly iv: string;
}

/** The local blob store as the transfer sees it. */
export interface BlobSource {
  read(id: string): Promise<Uint8Array | null | undefined>;
  /** The key and IV under which the stored file opens, when known. */
  seal(id: string): Promise<BlobSeal | undefined>;
  canOpen(keyId: string): boolean;
  /** The group key ids under which local records name the blob. */
  namedKeyIds(id: string): Promise<readonly string[]>;
  heldKeyIds?(): readonly string[];
  expectedPlaintextBytes(id: string): Promise<number | undefined>;
  /** True when the bytes were verified and stored. */
  write(id: string, bytes: Uint8Array, seal: BlobSeal | undefined): Promise<boolean>;
}

export type FetchResult = { readonly bytes: Uint8Array; readonly seal?: BlobSeal } | 'unopenable' | 'noReply' | undefined;

interface Fetch {
  readonly expected?: number;
  buffer?: Uint8Array;
  total: number;
  received: number;
  seal?: BlobSeal;
  opensUnsealed?: boolean;
  timer?: ReturnType<typeof setTimeout>;
  readonly waiters: ((result: FetchResult) => void)[];
}

type Fields = Readonly<Record<string, unknown>>;

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export interface SessionBlobsOptions {
  readonly source?: BlobSource;
  readonly send: (message: Fields, options?: SendOptions) => void;
  readonly inForce: (capability: string) => boolean;
  readonly firstHave: Promise<void>;
  readonly isClosed: () => boolean;
  readonly onChunk?: (bytes: number) => void;
  readonly onError: (error: unknown) => void;
}

export class SessionBlobs {
  readonly #o: SessionBlobsOptions;
  readonly #fetches = new Map<string, Fetch>();
  readonly #ackedTo = new Map<string, number>();
  readonly #ackWaiters = new Map<string, () => void>();

  constructor(options: SessionBlobsOptions) {
    this.#o = options;
  }

  /** Handles a blob message; false for any other message. */
  receive(message: Fields): boolean {
    const id = message.id;
    if (typeof id !== 'string') return ['blobGet', 'blobData', 'blobAck', 'blobMissing'].includes(String(message.t));
    switch (message.t) {
      case 'blobGet':
        void this.#serve(id, message.keys).catch((error: unknown) => this.#o.onError(error));
        return true;
      case 'blobData':
        this.#chunk(id, message);
        return true;
      case 'blobAck':
        if (isCount(message.offset)) {
          this.#ackedTo.set(id, Math.max(this.#ackedTo.get(id) ?? 0, message.offset));
          this.#ackWaiters.get(id)?.();
        }
        return true;
      case 'blobMissing': {
        const fetch = this.#fetches.get(id);
        if (fetch) this.#end(id, typeof message.sealedUnder === 'string' ? 'unopenable' : undefined);
        return true;
      }
      default:
        return false;
    }
  }

  fetchBlob(id: string, expected?: number): Promise<FetchResult> {
    if (this.#o.isClosed()) return Promise.resolve(undefined);
    if (expected !== undefined && (!Number.isSafeInteger(expected) || expected < 0 || expected > MAX_BLOB_PLAINTEXT)) {
      return Promise.resolve(undefined);
    }
    const running = this.#fetches.get(id);
    if (running) {
      if (running.expected !== undefined && expected !== undefined && running.expected !== expected) return Promise.resolve(undefined);
      return new Promise((resolve) => running.waiters.push(resolve));
    }
    const fetch: Fetch = { total: 0, received: 0, waiters: [], ...(expected !== undefined ? { expected } : {}) };
    this.#fetches.set(id, fetch);
    const result = new Promise<FetchResult>((resolve) => fetch.waiters.push(resolve));
    this.#arm(id, fetch, FIRST_CHUNK_MS, 'noReply');
    void this.#ask(id, fetch);
    return result;
  }

  async #ask(id: string, fetch: Fetch): Promise<void> {
    await this.#o.firstHave;
    if (this.#o.isClosed() || this.#fetches.get(id) !== fetch) return;
    const source = this.#o.source;
    const named = source ? await source.namedKeyIds(id).catch(() => []) : [];
    if (named.length > 0 && source) fetch.opensUnsealed = named.some((keyId) => source.canOpen(keyId));
    const held = source?.heldKeyIds?.() ?? [];
    const get: Record<string, unknown> = { t: 'blobGet', id };
    if (held.length > 0 && held.length <= MAX_KEYS) get.keys = [...held];
    this.#o.send(get);
  }

  #arm(id: string, fetch: Fetch, ms: number, reason: FetchResult): void {
    if (fetch.timer !== undefined) clearTimeout(fetch.timer);
    fetch.timer = setTimeout(() => this.#end(id, reason), ms);
  }

  #end(id: string, result: FetchResult): void {
    const fetch = this.#fetches.get(id);
    if (!fetch) return;
    if (fetch.timer !== undefined) clearTimeout(fetch.timer);
    this.#fetches.delete(id);
    for (const waiter of fetch.waiters) waiter(result);
  }

  #chunk(id: string, message: Fields): void {
    const fetch = this.#fetches.get(id);
    if (!fetch) return;
    const { offset, total, bytes } = message;
    const seal = message.seal as Partial<BlobSeal> | undefined | null;
    const valid =
      bytes instanceof Uint8Array &&
      offset === fetch.received &&
      isCount(total) &&
      total >= 1 &&
      total <= MAX_BLOB_PLAINTEXT + 16 &&
      bytes.length >= 1 &&
      bytes.length <= CHUNK_BYTES &&
      (fetch.expected === undefined || total === fetch.expected + 16) &&
      offset + bytes.length <= total &&
      (fetch.buffer === undefined || total === fetch.total);
    if (!valid) {
      this.#end(id, undefined);
      return;
    }
    if (offset === 0) {
      const source = this.#o.source;
      const sealed = seal !== undefined && seal !== null && typeof seal.keyId === 'string' && typeof seal.iv === 'string';
      const opens = sealed ? (source?.canOpen(seal.keyId as string) ?? true) : fetch.opensUnsealed !== false;
      if (!opens) {
        this.#end(id, 'unopenable');
        return;
      }
      if (sealed) fetch.seal = { keyId: seal.keyId as string, iv: seal.iv as string };
      fetch.total = total;
      fetch.buffer = new Uint8Array(total);
    }
    this.#o.onChunk?.(bytes.length);
    fetch.buffer?.set(bytes, offset);
    fetch.received += bytes.length;
    if (fetch.received === fetch.total && fetch.buffer) {
      const done = fetch.seal ? { bytes: fetch.buffer, seal: fetch.seal } : { bytes: fetch.buffer };
      this.#end(id, done);
      return;
    }
    this.#arm(id, fetch, STALL_MS, undefined);
    this.#o.send({ t: 'blobAck', id, offset: fetch.received });
  }

  async #refusingKey(id: string, keys: readonly string[] | undefined): Promise<string | undefined> {
    const source = this.#o.source;
    if (!source || keys === undefined) return undefined;
    const named = await source.namedKeyIds(id).catch(() => []);
    if (named.length > 0 && !named.some((keyId) => keys.includes(keyId))) return named[0];
    const seal = await source.seal(id).catch(() => undefined);
    return seal && !keys.includes(seal.keyId) ? seal.keyId : undefined;
  }

  async #serve(id: string, rawKeys: unknown): Promise<void> {
    const source = this.#o.source;
    const bytes = source ? await source.read(id) : undefined;
    if (!bytes) {
      this.#o.send({ t: 'blobMissing', id });
      return;
    }
    const keys = Array.isArray(rawKeys) && rawKeys.length <= MAX_KEYS && rawKeys.every((k) => typeof k === 'string') ? (rawKeys as string[]) : undefined;
    const refusing = await this.#refusingKey(id, keys);
    if (refusing !== undefined) {
      this.#o.send({ t: 'blobMissing', id, sealedUnder: refusing });
      return;
    }
    const seal = await source?.seal(id).catch(() => undefined);
    const raw = this.#o.inForce(CAP_BLOB_RAW);
    let sent = 0;
    let acked = 0;
    this.#ackedTo.set(id, 0);
    try {
      while (!this.#o.isClosed()) {
        while (sent < bytes.length && sent - acked < SERVE_WINDOW_BYTES) {
          const chunk = bytes.subarray(sent, Math.min(bytes.length, sent + CHUNK_BYTES));
          const data: Record<string, unknown> = { t: 'blobData', id, offset: sent, total: bytes.length, bytes: chunk };
          if (sent === 0 && seal) data.seal = { keyId: seal.keyId, iv: seal.iv };
          this.#o.send(data, raw ? { rawBlob: true } : undefined);
          sent += chunk.length;
        }
        if (sent >= bytes.length) return;
        const next = await this.#awaitAck(id, acked);
        if (next === undefined || next <= acked || next > sent) return;
        acked = next;
      }
    } finally {
      this.#ackedTo.delete(id);
      this.#ackWaiters.delete(id);
    }
  }

  /** The next acknowledged offset above `after`, or none after 30 s or on close. */
  #awaitAck(id: string, after: number): Promise<number | undefined> {
    const now = this.#ackedTo.get(id) ?? 0;
    if (now > after) return Promise.resolve(now);
    return new Promise((resolve) => {
      const timer = setTimeout(() => finish(undefined), STALL_MS);
      const finish = (value: number | undefined): void => {
        clearTimeout(timer);
        this.#ackWaiters.delete(id);
        resolve(value);
      };
      this.#ackWaiters.set(id, () => finish(this.#o.isClosed() ? undefined : this.#ackedTo.get(id)));
    });
  }

  /** Ends every fetch and wakes every server waiting for an acknowledgement. */
  close(): void {
    for (const id of [...this.#fetches.keys()]) this.#end(id, undefined);
    for (const waiter of [...this.#ackWaiters.values()]) waiter();
  }
}
