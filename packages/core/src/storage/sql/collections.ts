// The collection role of `SqlStorage`.

import type { SqlRow } from '../../database/bridge.ts';
import type { CollectionRecord } from '../../records/types.ts';
import { COLLECTION_COLUMNS_SQL, collectionParams, decodeCollection } from '../rows.ts';
import type { CollectionStore, OutboxBody } from '../types.ts';
import type { SqlConnection } from './connection.ts';
import { COLLECTION_UPSERT_SQL, outboxStatement } from './writes.ts';

export class SqlCollectionStore implements Required<CollectionStore> {
  readonly #c: SqlConnection;

  constructor(connection: SqlConnection) {
    this.#c = connection;
  }

  async upsertCollection(collection: CollectionRecord): Promise<void> {
    const db = await this.#c.db();
    await db.execute(COLLECTION_UPSERT_SQL, collectionParams(collection));
  }

  async commitCollectionMutation(collection: CollectionRecord, outboxBodies: readonly OutboxBody[]): Promise<void> {
    const db = await this.#c.db();
    await db.executeBatch([
      { sql: COLLECTION_UPSERT_SQL, params: collectionParams(collection) },
      ...outboxBodies.map(outboxStatement),
    ]);
  }

  async getCollection(id: string): Promise<CollectionRecord | null> {
    const db = await this.#c.db();
    const rows = await db.select(`SELECT ${COLLECTION_COLUMNS_SQL} FROM collections WHERE id = $1`, [id]);
    return rows[0] === undefined ? null : this.#collection(rows[0]);
  }

  async listCollections(): Promise<CollectionRecord[]> {
    const db = await this.#c.db();
    const rows = await db.select(
      `SELECT ${COLLECTION_COLUMNS_SQL} FROM collections WHERE deleted_at IS NULL ORDER BY "order" ASC`,
    );
    return rows.map((row) => this.#collection(row)).filter((record): record is CollectionRecord => record !== null);
  }

  #collection(row: SqlRow): CollectionRecord | null {
    const record = decodeCollection(row);
    if (record === null) this.#c.log('warn', 'storage.collection.invalid', { id: String(row.id) });
    return record;
  }
}
