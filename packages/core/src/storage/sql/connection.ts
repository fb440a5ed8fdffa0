// What the roles of `SqlStorage` share: the database connection over the shell's commands, the busy
// retry, the content cipher under the active group key, the search index, and the projection of clip
// rows that remembers the rows that do not decode.

import { makeDatabaseBridge } from '../../database/bridge.ts';
import type { DatabaseBridge, SqlRow } from '../../database/bridge.ts';
import { chunked, distinct, ID_CHUNK, placeholderList } from '../../database/sql.ts';
import type { ClipRecord } from '../../records/types.ts';
import type { ClipSearchWords, KeywordScorer } from '../clip-rules.ts';
import { retryLocked } from '../retry.ts';
import { ContentCipher, decodeClipRecord, decodeClipSummary, InvalidClipRowError } from '../rows.ts';
import type { IndexedClip, SearchIndex } from '../search-index.ts';
import type { SemanticBlender } from '../search-rules.ts';
import { envelopeCodec, windowLogger } from '../seams.ts';
import type { ClipDecryptor, EnvelopeCodec, GroupKey, InvokeCommand, StorageLogger } from '../seams.ts';
import { createSqlSearchIndex } from '../sql-search-index.ts';
import type { ModelVersionSource, TextEmbedder } from '../sql-search-index.ts';
import type { ClipSummary, InvalidClipRow } from '../types.ts';

export interface SqlStorageOptions {
  readonly invoke: InvokeCommand;
  /** The embedding model (`embed_search_text`); no semantic index without it. */
  readonly embed?: TextEmbedder;
  /** The version of the embedding model in use. */
  readonly modelVersion?: ModelVersionSource;
  /** The envelope module; the key module's by default. */
  readonly codec?: EnvelopeCodec;
  /** The key store's current group key (used when no key was set with `setActiveGroupKey`). */
  readonly groupKey?: () => GroupKey | null;
  /** Opens envelopes under any known group key. */
  readonly decrypt?: ClipDecryptor;
  /** Whether full-text rows carry clip bodies (`fullTextSearchEnabled`). */
  readonly fullTextBodies?: () => boolean;
  /** Start-up maintenance of the search tables; on in the one window that maintains them. */
  readonly maintenance?: boolean;
  /** The search index; the full-text and vector index over this storage's connection by default. */
  readonly searchIndex?: SearchIndex;
  /** The search vocabulary of a clip's kind, the keyword scorer and the semantic blender of the library. */
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly blend?: SemanticBlender;
  /** The window's log by default. */
  readonly log?: StorageLogger;
  /** Pauses between busy retries; `setTimeout` by default. */
  readonly sleep?: (ms: number) => Promise<void>;
  readonly now?: () => Date;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A count column of the first row; 0 when absent or not a number. */
export function countOf(rows: readonly SqlRow[], column: string): number {
  const value = rows[0]?.[column];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export async function ignoreFailure<T>(action: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await action();
  } catch {
    return fallback;
  }
}

export class SqlConnection {
  readonly cipher: ContentCipher;
  readonly index: SearchIndex;
  /** Whether this window runs the start-up maintenance of the search tables. */
  readonly maintenance: boolean;
  readonly log: StorageLogger;
  readonly #invoke: InvokeCommand;
  readonly #sleep: ((ms: number) => Promise<void>) | undefined;
  readonly #now: () => Date;
  readonly #invalidRows = new Map<string, InvalidClipRow>();
  #activeKey: GroupKey | null = null;
  #connection: Promise<DatabaseBridge> | undefined;

  constructor(options: SqlStorageOptions) {
    this.#invoke = options.invoke;
    const fallbackKey = options.groupKey ?? (() => null);
    this.cipher = new ContentCipher(options.codec ?? envelopeCodec, () => this.#activeKey ?? fallbackKey(), options.decrypt);
    this.maintenance = options.maintenance ?? true;
    this.log = options.log ?? windowLogger;
    this.index =
      options.searchIndex ??
      createSqlSearchIndex({
        embed: options.embed,
        modelVersion: options.modelVersion,
        fullTextBodies: options.fullTextBodies,
        searchWords: options.searchWords,
        scorer: options.scorer,
        blend: options.blend,
        log: this.log,
        now: options.now,
        sleep: options.sleep,
      });
    const decrypts = options.decrypt !== undefined;
    this.index.attach?.({
      plaintextOfStored: (stored) => this.cipher.plaintextOfStored(stored),
      canOpenStored: () => decrypts && this.cipher.currentKey() !== null,
    });
    this.#sleep = options.sleep;
    this.#now = options.now ?? (() => new Date());
  }

  setActiveGroupKey(key: GroupKey | null): void {
    this.#activeKey = key;
  }

  /** The bridge; the first call sets the connection's busy timeout and journal mode (failures ignored). */
  db(): Promise<DatabaseBridge> {
    this.#connection ??= (async () => {
      const db = makeDatabaseBridge(this.#invoke);
      // Both pragmas answer a row, so they go through select (execute refuses row-producing statements).
      await ignoreFailure(() => db.select('PRAGMA busy_timeout = 5000'), []);
      await ignoreFailure(() => db.select('PRAGMA journal_mode = WAL'), []);
      return db;
    })();
    return this.#connection;
  }

  retry<T>(label: string, action: () => Promise<T>): Promise<T> {
    return retryLocked(label, action, { log: this.log, ...(this.#sleep ? { sleep: this.#sleep } : {}) });
  }

  now(): Date {
    return this.#now();
  }

  nowIso(): string {
    return this.#now().toISOString();
  }

  // -------------------------------------------------------------------------------------------
  // Projection of clip rows

  /** Remembers an invalid clip row (first detection time kept) and logs it the first time. */
  #noteInvalid(error: InvalidClipRowError): void {
    const known = this.#invalidRows.get(error.id);
    if (known === undefined) this.log('warn', 'storage.row.invalid', { id: error.id, columns: error.columns });
    this.#invalidRows.set(error.id, { id: error.id, columns: error.columns, detectedAt: known?.detectedAt ?? this.nowIso() });
  }

  /** Decodes one clip row; an invalid row is remembered and answered as undefined. */
  project<T>(row: SqlRow, decode: (row: SqlRow) => T): T | undefined {
    try {
      const value = decode(row);
      this.#invalidRows.delete(String(row.id));
      return value;
    } catch (error) {
      if (!(error instanceof InvalidClipRowError)) throw error;
      this.#noteInvalid(error);
      return undefined;
    }
  }

  async projectAsync<T>(row: SqlRow, decode: (row: SqlRow) => Promise<T>): Promise<T | undefined> {
    try {
      const value = await decode(row);
      this.#invalidRows.delete(String(row.id));
      return value;
    } catch (error) {
      if (!(error instanceof InvalidClipRowError)) throw error;
      this.#noteInvalid(error);
      return undefined;
    }
  }

  records(rows: readonly SqlRow[]): ClipRecord[] {
    const records: ClipRecord[] = [];
    for (const row of rows) {
      const record = this.project(row, (r) => decodeClipRecord(r, this.cipher));
      if (record !== undefined) records.push(record);
    }
    return records;
  }

  summaries(rows: readonly SqlRow[]): ClipSummary[] {
    const summaries: ClipSummary[] = [];
    for (const row of rows) {
      const summary = this.project(row, decodeClipSummary);
      if (summary !== undefined) summaries.push(summary);
    }
    return summaries;
  }

  /** The invalid rows remembered, after forgetting those whose id is no longer among `present`. */
  invalidRowsAmong(present: ReadonlySet<string>): InvalidClipRow[] {
    for (const id of this.#invalidRows.keys()) if (!present.has(id)) this.#invalidRows.delete(id);
    return [...this.#invalidRows.values()];
  }

  async selectByIds(columns: string, table: string, idColumn: string, ids: readonly string[]): Promise<SqlRow[]> {
    const db = await this.db();
    const rows: SqlRow[] = [];
    for (const chunk of chunked(distinct(ids), ID_CHUNK)) {
      rows.push(
        ...(await db.select(`SELECT ${columns} FROM ${table} WHERE ${idColumn} IN (${placeholderList(chunk.length)})`, chunk)),
      );
    }
    return rows;
  }

  /** A clip with its opened text, as the search index takes it. */
  async indexed(record: ClipRecord): Promise<IndexedClip> {
    return { clip: record, text: await this.cipher.open(record.content) };
  }
}
