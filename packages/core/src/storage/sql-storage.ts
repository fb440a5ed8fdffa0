// `SqlStorage`: the storage interface over the database commands, assembled from its roles (each in
// `sql/`, sharing one `SqlConnection`). Each operation becomes SQL with numbered parameters; rows come
// back as records. Commits that race with other windows run under the busy retry; lists of ids go out
// in chunks that stay under SQLite's parameter limit.

import { attachRoles, delegateToRoles } from './roles.ts';
import type { GroupKey } from './seams.ts';
import { SqlClipStore } from './sql/clips.ts';
import { SqlCollectionStore } from './sql/collections.ts';
import { SqlConnection } from './sql/connection.ts';
import type { SqlStorageOptions } from './sql/connection.ts';
import { SqlDerivedStore } from './sql/derived.ts';
import { SqlDeviceStore } from './sql/devices.ts';
import { SqlDocumentStore } from './sql/documents.ts';
import { SqlSyncStore } from './sql/sync.ts';
import type { Storage } from './types.ts';

export type { SqlStorageOptions } from './sql/connection.ts';
export { FIND_BY_HASH_TIMEOUT_MS } from './sql/clips.ts';
export { OUTBOX_KEEP } from './sql/sync.ts';

// The roles' methods forward to the instance's roles (see roles.ts); this declaration gives them their
// types. Every member, the optional ones included, exists on `SqlStorage`.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging, @typescript-eslint/no-empty-object-type
export interface SqlStorage extends Required<Storage> {}

// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class SqlStorage {
  readonly #connection: SqlConnection;

  constructor(options: SqlStorageOptions) {
    const connection = new SqlConnection(options);
    const sync = new SqlSyncStore(connection);
    const clips = new SqlClipStore(connection, sync);
    attachRoles(this, {
      clips,
      collections: new SqlCollectionStore(connection),
      devices: new SqlDeviceStore(connection),
      documents: new SqlDocumentStore(connection),
      sync,
      derived: new SqlDerivedStore(connection, clips),
    });
    this.#connection = connection;
  }

  async init(): Promise<void> {
    const connection = this.#connection;
    const db = await connection.db();
    if (!connection.maintenance) connection.log('debug', 'storage.init.skipMaintenance', {});
    await connection.index.init(db, connection.maintenance);
  }

  /** Resolves once the background work on the full-text rows that `init` started has ended. */
  fullTextSettled(): Promise<void> {
    return this.#connection.index.fullTextSettled?.() ?? Promise.resolve();
  }

  /** Drops the index's queued embeddings and stops its backfill (the window's repository is closing). */
  close(): void {
    this.#connection.index.close?.();
  }

  setActiveGroupKey(key: GroupKey | null): void {
    this.#connection.setActiveGroupKey(key);
  }
}

delegateToRoles(SqlStorage, {
  clips: SqlClipStore,
  collections: SqlCollectionStore,
  devices: SqlDeviceStore,
  documents: SqlDocumentStore,
  sync: SqlSyncStore,
  derived: SqlDerivedStore,
});
