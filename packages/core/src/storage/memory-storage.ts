// `MemoryStorage`: the storage interface in memory, for pages outside the desktop shell, assembled
// from its roles (each in `memory/`, sharing one set of tables). Nothing is persisted. It keeps the
// record semantics of `SqlStorage` and does in memory the sync bookkeeping that the database does with
// its tables and the outbox trigger, so sync behaves the same on both.

import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import { MemoryClipStore } from './memory/clips.ts';
import { MemoryCollectionStore } from './memory/collections.ts';
import { MemoryDerivedStore } from './memory/derived.ts';
import { MemoryDeviceStore } from './memory/devices.ts';
import { MemoryDocumentStore } from './memory/documents.ts';
import { MemorySyncStore } from './memory/sync.ts';
import { MemoryTables } from './memory/tables.ts';
import { attachRoles, delegateToRoles } from './roles.ts';
import { envelopeCodec } from './seams.ts';
import type { EnvelopeCodec, GroupKey } from './seams.ts';
import type { QueuedChange, Storage, StoredSettings } from './types.ts';

export { MEMORY_NEEDS_KEY } from './memory/tables.ts';

export interface MemoryStorageOptions {
  /** Seals and opens clip text for the plaintext operations; the key module's by default. */
  readonly codec?: EnvelopeCodec;
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly now?: () => Date;
}

// The roles' methods forward to the instance's roles (see roles.ts); this declaration gives them their types.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging, @typescript-eslint/no-empty-object-type
export interface MemoryStorage extends Storage {}

// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class MemoryStorage {
  readonly #tables = new MemoryTables();

  constructor(options: MemoryStorageOptions = {}) {
    const codec = options.codec ?? envelopeCodec;
    const now = options.now ?? (() => new Date());
    const sync = new MemorySyncStore(this.#tables, codec, now);
    const clips = new MemoryClipStore(this.#tables, codec, now, sync);
    attachRoles(this, {
      clips,
      collections: new MemoryCollectionStore(this.#tables),
      devices: new MemoryDeviceStore(this.#tables),
      documents: new MemoryDocumentStore(this.#tables),
      sync,
      derived: new MemoryDerivedStore(this.#tables, clips, { searchWords: options.searchWords, scorer: options.scorer }),
    });
  }

  async init(): Promise<void> {}

  setActiveGroupKey(key: GroupKey | null): void {
    this.#tables.groupKey = key;
  }

  /** A copy of the change list. */
  pendingChanges(): QueuedChange[] {
    return [...this.#tables.changes];
  }

  /** The document becomes `update` applied to the current one; answers it. */
  async updateSettings(update: (current: StoredSettings | null) => StoredSettings): Promise<StoredSettings> {
    return this.#tables.updateSettings(update);
  }
}

delegateToRoles(MemoryStorage, {
  clips: MemoryClipStore,
  collections: MemoryCollectionStore,
  devices: MemoryDeviceStore,
  documents: MemoryDocumentStore,
  sync: MemorySyncStore,
  derived: MemoryDerivedStore,
});
