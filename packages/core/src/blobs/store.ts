// The blob store as every window sees it: sealed bytes by blob id. Inside the desktop shell it is the
// back end's blob commands, which also seal and open (so plaintext crosses the boundary once and the key
// travels in a header); in a plain browser it is a map in memory, and the helpers seal and open in the
// page.

import type { BlobRef } from '../records/types.ts';
import type { GroupKey } from '../keys/group-key.ts';
import type { InvokeCommand } from '../transport/shell.ts';

export interface SealPutOptions {
  readonly deterministicIv?: boolean;
  readonly overwrite?: boolean;
}

export interface StoredBlob {
  readonly id: string;
  readonly modifiedAt: number;
}

export interface BlobStore {
  /** Stores sealed bytes under an id; an existing blob is kept unless `overwrite`. */
  put(id: string, bytes: Uint8Array, options?: { readonly overwrite?: boolean }): Promise<void>;
  /** The sealed bytes, or null when absent. */
  get(id: string): Promise<Uint8Array | null>;
  has(id: string): Promise<boolean>;
  delete(id: string): Promise<void>;
  list(): Promise<string[]>;
  /**
   * Every stored blob with the time its bytes were last written (milliseconds since the epoch), by
   * whichever window or restore wrote them.
   */
  listModified?(): Promise<StoredBlob[]>;
  /** Seals and stores in one step. */
  sealPut?(plaintext: Uint8Array, group: GroupKey, options?: SealPutOptions): Promise<{ id: string; iv: string }>;
  /** Opens a stored blob: the plaintext, or null when it is absent or does not open. */
  getOpen?(ref: BlobRef, group: GroupKey): Promise<Uint8Array | null>;
  /**
   * When this store last wrote the blob (milliseconds since the epoch), if it did so recently. Lets
   * collection spare blobs whose records are not committed yet.
   */
  lastWriteAt?(id: string): number | undefined;
}

/** How long a store remembers its own writes. */
export const RECENT_WRITE_MS = 10 * 60 * 1000;

/** The writes of one store over the last `RECENT_WRITE_MS`. */
class WriteLog {
  readonly #at = new Map<string, number>();
  readonly #now: () => number;

  constructor(now: () => number) {
    this.#now = now;
  }

  record(id: string): void {
    const now = this.#now();
    for (const [known, at] of this.#at) {
      if (now - at >= RECENT_WRITE_MS) this.#at.delete(known);
    }
    this.#at.delete(id);
    this.#at.set(id, now);
  }

  at(id: string): number | undefined {
    return this.#at.get(id);
  }
}

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error('expected a binary reply');
}

/** The back end's blob commands, called directly (not through the platform bridge's wrapper). */
export class NativeBlobStore implements BlobStore {
  readonly #invoke: InvokeCommand;
  readonly #writes: WriteLog;

  constructor(invoke: InvokeCommand, now: () => number = Date.now) {
    this.#invoke = invoke;
    this.#writes = new WriteLog(now);
  }

  async put(id: string, bytes: Uint8Array, options: { readonly overwrite?: boolean } = {}): Promise<void> {
    const headers: Record<string, string> = { 'vondo-blob-id': id };
    if (options.overwrite) headers['vondo-blob-overwrite'] = '1';
    this.#writes.record(id);
    await this.#invoke('blob_put', bytes, { headers });
  }

  async get(id: string): Promise<Uint8Array | null> {
    const bytes = asBytes(await this.#invoke('blob_get', { id }));
    return bytes.length > 0 ? bytes : null;
  }

  async has(id: string): Promise<boolean> {
    return (await this.#invoke('blob_has', { id })) === true;
  }

  async delete(id: string): Promise<void> {
    await this.#invoke('blob_delete', { id });
  }

  async list(): Promise<string[]> {
    const ids = await this.#invoke('blob_list', {});
    return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
  }

  /** The blob files with their modification times; entries of any other shape are skipped. */
  async listModified(): Promise<StoredBlob[]> {
    const entries = await this.#invoke('blob_list', { modified: true });
    if (!Array.isArray(entries)) return [];
    return entries.flatMap((entry: unknown) => {
      const { id, modifiedMs } = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
      return typeof id === 'string' && typeof modifiedMs === 'number' && Number.isFinite(modifiedMs) ? [{ id, modifiedAt: modifiedMs }] : [];
    });
  }

  async sealPut(plaintext: Uint8Array, group: GroupKey, options: SealPutOptions = {}): Promise<{ id: string; iv: string }> {
    const headers = {
      'vondo-blob-key': group.key,
      'vondo-blob-iv': options.deterministicIv ? 'deterministic' : 'random',
      'vondo-blob-overwrite': options.overwrite ? '1' : '0',
    };
    const reply = (await this.#invoke('blob_seal', plaintext, { headers })) as { id?: unknown; iv?: unknown } | null;
    if (typeof reply?.id !== 'string' || typeof reply.iv !== 'string') throw new Error('blob_seal gave no blob reference');
    this.#writes.record(reply.id);
    return { id: reply.id, iv: reply.iv };
  }

  async getOpen(ref: BlobRef, group: GroupKey): Promise<Uint8Array | null> {
    const bytes = asBytes(await this.#invoke('blob_open', { id: ref.id, key: group.key, iv: ref.iv }));
    return bytes[0] === 1 ? bytes.subarray(1) : null;
  }

  lastWriteAt(id: string): number | undefined {
    return this.#writes.at(id);
  }
}

/** Blobs in memory, for a page outside the desktop shell. */
export class MemoryBlobStore implements BlobStore {
  readonly #blobs = new Map<string, { bytes: Uint8Array; modifiedAt: number }>();
  readonly #writes: WriteLog;
  readonly #now: () => number;

  constructor(now: () => number = Date.now) {
    this.#now = now;
    this.#writes = new WriteLog(now);
  }

  async put(id: string, bytes: Uint8Array, options: { readonly overwrite?: boolean } = {}): Promise<void> {
    if (!options.overwrite && this.#blobs.has(id)) return;
    this.#writes.record(id);
    this.#blobs.set(id, { bytes: bytes.slice(), modifiedAt: this.#now() });
  }

  async get(id: string): Promise<Uint8Array | null> {
    return this.#blobs.get(id)?.bytes.slice() ?? null;
  }

  async has(id: string): Promise<boolean> {
    return this.#blobs.has(id);
  }

  async delete(id: string): Promise<void> {
    this.#blobs.delete(id);
  }

  async list(): Promise<string[]> {
    return [...this.#blobs.keys()];
  }

  async listModified(): Promise<StoredBlob[]> {
    return [...this.#blobs].map(([id, { modifiedAt }]) => ({ id, modifiedAt }));
  }

  lastWriteAt(id: string): number | undefined {
    return this.#writes.at(id);
  }
}

/** The shell's blob store when the page runs inside it (the caller decides once), else one in memory. */
export function createBlobStore(invoke: InvokeCommand | null | undefined): BlobStore {
  return invoke ? new NativeBlobStore(invoke) : new MemoryBlobStore();
}
