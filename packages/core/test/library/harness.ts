// Test doubles for library repositories: one library (storage, blob store, key items and local
// storage shared by its windows) behind a fake back end that counts database writes like the writer
// thread, and an event bus between windows that can stop delivering.

import { vi } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { deviceIdOf } from '../../src/keys/identity.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import { ClipRepository } from '../../src/library/repository.ts';
import type { ClipRepositoryOptions, LocalArea } from '../../src/library/repository.ts';
import { LamportClock } from '../../src/records/clock.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { EmitEvent, ListenEvent, StorageLogger } from '../../src/storage/seams.ts';
import type { Storage } from '../../src/storage/types.ts';

type Handler = (message: { event?: string; payload: unknown; sender?: string | null }) => void;

/** Events between windows: delivered to every listener (the sender's too) after the current task. */
export class EventBus {
  readonly sent: { event: string; payload: unknown }[] = [];
  readonly #handlers = new Map<string, Set<Handler>>();
  delivering = true;

  readonly emit: EmitEvent = (event, payload) => this.emitFrom(null, event, payload);

  /** Emits as the window `sender` (a label) would through the shell; null is the back end. */
  async emitFrom(sender: string | null, event: string, payload: unknown): Promise<void> {
    this.sent.push({ event, payload });
    if (!this.delivering) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const handler of [...(this.#handlers.get(event) ?? [])]) handler({ event, payload, sender });
  }

  readonly listen: ListenEvent = (event, handler) => {
    const set = this.#handlers.get(event) ?? new Set<Handler>();
    this.#handlers.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  };

  sentOf(event: string): unknown[] {
    return this.sent.filter((entry) => entry.event === event).map((entry) => entry.payload);
  }
}

/** Storage reads; every other method counts as a write that raises the database revision. */
const READS = /^(init|get|list|find|is|pending|purgedAmong|syncSeededThrough|syncVector|syncPeerBacklog|maxLamportCounter|searchClips|setActiveGroupKey|setEmbeddingsEnabled|loadImagePixelHashes|liveClipTypes|storageUsage|countOutsideRetention|snippetMarkedClips|duplicateContentHashes|clipsWithBlobId)/u;

export class LocalMap implements LocalArea {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }
}

export interface WindowHandle {
  readonly repo: ClipRepository;
  /** The window gains focus. */
  focus(): void;
  readonly log: ReturnType<typeof vi.fn<StorageLogger>>;
}

/** One library with its fake back end, shared by the windows opened over it. */
export class Library {
  readonly bus = new EventBus();
  readonly memory = new MemoryStorage();
  readonly blobStore = new MemoryBlobStore();
  /** The page's local storage; the keys of a plain browser live here too. */
  readonly local = new LocalMap();
  revision = 0;
  /** Commands the back end answered, by name. */
  readonly commands: { command: string; args: unknown; window: string }[] = [];
  /** The window that claimed capture, if any. */
  captureOwner: string | undefined;
  computerName: string | undefined = 'workstation';
  /** Commands that fail: name to error text. */
  readonly failing = new Map<string, string>();
  readonly storage: Storage;
  /** The full-text switch the windows hand to their engines. */
  readonly fullTextBodies = vi.fn<(enabled: boolean) => void>();

  constructor() {
    this.storage = new Proxy(this.memory, {
      get: (target, property, receiver) => {
        const value = Reflect.get(target, property, receiver) as unknown;
        if (typeof value !== 'function' || typeof property !== 'string') return value;
        const method = value as (...args: unknown[]) => unknown;
        if (READS.test(property)) return method.bind(target);
        return async (...args: unknown[]) => {
          const result = await method.apply(target, args);
          this.revision += 1;
          return result;
        };
      },
    }) as unknown as Storage;
  }

  invokeFor(label: string) {
    return async (command: string, args?: unknown): Promise<unknown> => {
      this.commands.push({ command, args, window: label });
      const failure = this.failing.get(command);
      if (failure !== undefined) throw failure;
      switch (command) {
        case 'database_revision':
          return this.revision;
        case 'computer_name':
          return this.computerName ?? '';
        case 'claim_capture_owner':
          this.captureOwner ??= label;
          return { isOwner: this.captureOwner === label, pending: [] };
        default:
          return null;
      }
    };
  }

  commandsOf(command: string): { command: string; args: unknown; window: string }[] {
    return this.commands.filter((entry) => entry.command === command);
  }

  /** A window of the desktop shell over this library; not started. */
  window(label: string, options: Partial<ClipRepositoryOptions> = {}): WindowHandle {
    const keys = new KeyStore({ insideShell: false, localStorage: this.local });
    let engine: StorageEngine | undefined;
    const focusCallbacks = new Set<() => void>();
    const log = vi.fn<StorageLogger>();
    const repo = new ClipRepository({
      label,
      desktop: true,
      keys,
      engine: {
        getEngine: async () => {
          engine ??= {
            storage: this.storage,
            blobStore: this.blobStore,
            get group() {
              return keys.getGroupKey();
            },
            get groups() {
              return keys.allGroupKeys();
            },
            clock: new LamportClock(deviceIdOf(keys.getIdentity().publicKey)),
            platform: 'linux',
          };
          return engine;
        },
        setFullTextBodies: (enabled) => this.fullTextBodies(enabled),
      },
      invoke: this.invokeFor(label) as ClipRepositoryOptions['invoke'],
      emit: this.bus.emit,
      listen: this.bus.listen,
      focus: (callback) => {
        focusCallbacks.add(callback);
        return () => focusCallbacks.delete(callback);
      },
      localStorage: this.local,
      log,
      captureLog: () => undefined,
      ...options,
    });
    return {
      repo,
      log,
      focus: () => {
        for (const callback of focusCallbacks) callback();
      },
    };
  }
}

/** Waits until `check` holds, failing loudly after `timeoutMs`. */
export async function waitUntil(check: () => boolean, what: string, timeoutMs = 1000): Promise<void> {
  const started = Date.now();
  while (!check()) {
    if (Date.now() - started > timeoutMs) throw new Error(`timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

export const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
