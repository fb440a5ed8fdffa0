// The adapter over the four database commands. It calls the shell's command function directly (not
// the native-call wrapper), so a failed command rejects with the back end's error text unchanged.

import type { InvokeCommand } from '../transport/shell.ts';
import type { SqlStatement, SqlValue } from './sql.ts';

/** A selected row: column name to value (null, number, text, or byte values for a BLOB). */
export type SqlRow = Readonly<Record<string, unknown>>;

export interface DatabaseExecuteResult {
  readonly rowsAffected: number;
  readonly lastInsertId: number;
  readonly revision: number;
}

/**
 * A parameter that stands for the body of `executeBatchWithBody`: the body as text, or a JSON text with
 * the body's envelope (sealed by the back end under the key given with the batch) at the JSON pointer
 * `at`. Both are written as TEXT.
 */
export type BodyParam =
  | { readonly $body: 'text' }
  | { readonly $sealedBody: { readonly json: string; readonly at: string; readonly keyId: string } };

export interface BodyStatement {
  readonly sql: string;
  readonly params: readonly (SqlValue | BodyParam)[];
}

export interface DatabaseBridge {
  select(sql: string, params?: readonly SqlValue[]): Promise<SqlRow[]>;
  execute(sql: string, params?: readonly SqlValue[]): Promise<DatabaseExecuteResult>;
  /** Runs the statements in one transaction; answers the summed change count. */
  executeBatch(statements: readonly SqlStatement[]): Promise<number>;
  /**
   * `executeBatch` with one long body sent as bytes beside the statements (never quoted into JSON);
   * `sealKey` is the base64 group key a `$sealedBody` parameter seals under.
   */
  executeBatchWithBody?(statements: readonly BodyStatement[], body: Uint8Array, sealKey: string): Promise<number>;
  /** The writer's revision: successful writes and closes since launch. */
  revision(): Promise<number>;
  /**
   * The k rows of `clip_search_vectors` nearest to the vector, nearest first ({clip_id, clip_type,
   * pinned, distance}, as the table's `MATCH … AND k = ?` query answers), without scanning every
   * embedding. Absent where the back end cannot answer it (the caller queries the table instead).
   */
  nearestVectors?(vector: readonly number[], k: number): Promise<SqlRow[]>;
}

function malformed(command: string): Error {
  return new Error(`${command} answered an unexpected reply`);
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** The statements as JSON after their 32-bit big-endian length, then the body. */
export function batchFrame(statements: readonly BodyStatement[], body: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(JSON.stringify({ statements: statements.map(({ sql, params }) => ({ sql, params })) }));
  const frame = new Uint8Array(4 + head.length + body.length);
  new DataView(frame.buffer).setUint32(0, head.length, false);
  frame.set(head, 4);
  frame.set(body, 4 + head.length);
  return frame;
}

export function makeDatabaseBridge(invoke: InvokeCommand): DatabaseBridge {
  return {
    async select(sql, params = []) {
      const rows = await invoke('database_select', { sql, params });
      if (!Array.isArray(rows)) throw malformed('database_select');
      return rows.filter((row): row is SqlRow => typeof row === 'object' && row !== null);
    },
    async execute(sql, params = []) {
      const reply = (await invoke('database_execute', { sql, params })) as Record<string, unknown> | null;
      if (typeof reply !== 'object' || reply === null) throw malformed('database_execute');
      return {
        rowsAffected: numberOr(reply.rowsAffected, 0),
        lastInsertId: numberOr(reply.lastInsertId, 0),
        revision: numberOr(reply.revision, 0),
      };
    },
    async executeBatch(statements) {
      const reply = (await invoke('database_execute_batch', {
        statements: statements.map(({ sql, params }) => ({ sql, params })),
      })) as Record<string, unknown> | null;
      if (typeof reply !== 'object' || reply === null) throw malformed('database_execute_batch');
      return numberOr(reply.rowsAffected, 0);
    },
    async executeBatchWithBody(statements, body, sealKey) {
      const reply = (await invoke('database_execute_batch', batchFrame(statements, body), {
        headers: { 'vondo-seal-key': sealKey },
      })) as Record<string, unknown> | null;
      if (typeof reply !== 'object' || reply === null) throw malformed('database_execute_batch');
      return numberOr(reply.rowsAffected, 0);
    },
    async nearestVectors(vector, k) {
      const rows = await invoke('database_nearest_vectors', { vector, k });
      if (!Array.isArray(rows)) throw malformed('database_nearest_vectors');
      return rows.filter((row): row is SqlRow => typeof row === 'object' && row !== null);
    },
    async revision() {
      const reply = await invoke('database_revision', {});
      if (typeof reply !== 'number') throw malformed('database_revision');
      return reply;
    },
  };
}
