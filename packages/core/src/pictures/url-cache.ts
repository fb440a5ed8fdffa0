// Object URLs of pictures and the small caches that hold them. An object URL keeps its bytes alive
// until it is revoked, so each cache is bounded and releases what leaves it.

/** Making and releasing object URLs; the page's `URL.createObjectURL` by default. */
export interface ObjectUrls {
  create(bytes: Uint8Array, mime: string): string;
  revoke(url: string): void;
}

export const browserObjectUrls: ObjectUrls = {
  create: (bytes, mime) => URL.createObjectURL(new Blob([bytes.slice()], { type: mime })),
  revoke: (url) => URL.revokeObjectURL(url),
};

/** Entries kept by each cache. */
export const URL_CACHE_ENTRIES = 64;

/**
 * A least-recently-used cache of at most `capacity` entries. Reading an entry makes it the most
 * recently used; an entry pushed out, replaced or cleared is handed to `release`.
 */
export class LruCache<V> {
  readonly #entries = new Map<string, V>();
  readonly #capacity: number;
  readonly #release: (value: V) => void;

  constructor(capacity: number, release: (value: V) => void) {
    this.#capacity = capacity;
    this.#release = release;
  }

  get size(): number {
    return this.#entries.size;
  }

  get(key: string): V | undefined {
    const value = this.#entries.get(key);
    if (value === undefined) return undefined;
    this.#entries.delete(key);
    this.#entries.set(key, value);
    return value;
  }

  /** The entry without making it the most recently used. */
  peek(key: string): V | undefined {
    return this.#entries.get(key);
  }

  has(key: string): boolean {
    return this.#entries.has(key);
  }

  set(key: string, value: V): void {
    const previous = this.#entries.get(key);
    this.#entries.delete(key);
    if (previous !== undefined && previous !== value) this.#release(previous);
    this.#entries.set(key, value);
    while (this.#entries.size > this.#capacity) {
      const [oldestKey, oldest] = this.#entries.entries().next().value as [string, V];
      this.#entries.delete(oldestKey);
      this.#release(oldest);
    }
  }

  /** Removes an entry; `release` is called unless `keep` is set. */
  delete(key: string, keep = false): void {
    const value = this.#entries.get(key);
    if (value === undefined) return;
    this.#entries.delete(key);
    if (!keep) this.#release(value);
  }

  clear(): void {
    const values = [...this.#entries.values()];
    this.#entries.clear();
    for (const value of values) this.#release(value);
  }
}
