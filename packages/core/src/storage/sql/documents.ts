// The document role of `SqlStorage`: JSON documents in the `kv` table, the settings document merged
// key by key inside the database so that a near-simultaneous change of another window survives.

import type { SqlValue } from '../../database/sql.ts';
import { AI_FEEDBACK_KEEP } from '../types.ts';
import type { AiFeedbackEntry, DocumentStore, StoredSettings } from '../types.ts';
import { isPlainObject } from './connection.ts';
import type { SqlConnection } from './connection.ts';

const SETTINGS_KEY_PATTERN = /^[A-Za-z_][A-Za-z0-9_]*$/;

export class SqlDocumentStore implements Required<DocumentStore> {
  readonly #c: SqlConnection;

  constructor(connection: SqlConnection) {
    this.#c = connection;
  }

  async #getKv(key: string): Promise<unknown> {
    const db = await this.#c.db();
    const rows = await db.select('SELECT value FROM kv WHERE key = $1', [key]);
    const value = rows[0]?.value;
    if (typeof value !== 'string') return null;
    try {
      return JSON.parse(value) as unknown;
    } catch {
      this.#c.log('warn', 'storage.kv.invalid', { key });
      return null;
    }
  }

  async #setKv(key: string, value: unknown): Promise<void> {
    const db = await this.#c.db();
    await db.execute('INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2', [
      key,
      JSON.stringify(value ?? null),
    ]);
  }

  async #getList(key: string): Promise<unknown[]> {
    const value = await this.#getKv(key);
    return Array.isArray(value) ? value : [];
  }

  // -------------------------------------------------------------------------------------------
  // Settings

  async getSettings(): Promise<StoredSettings | null> {
    const value = await this.#getKv('settings');
    return isPlainObject(value) ? value : null;
  }

  async saveSettings(document: StoredSettings): Promise<void> {
    await this.#setKv('settings', document);
  }

  async mergeSettings(changes: StoredSettings, base: StoredSettings = {}): Promise<StoredSettings> {
    const db = await this.#c.db();
    const params: SqlValue[] = ['settings', JSON.stringify(base)];
    const setters: string[] = [];
    for (const [key, value] of Object.entries(changes)) {
      if (!SETTINGS_KEY_PATTERN.test(key)) throw new RangeError(`invalid settings key ${JSON.stringify(key)}`);
      if (value === undefined) continue;
      params.push(`$."${key}"`, JSON.stringify(value));
      setters.push(`$${params.length - 1}, json($${params.length})`);
    }
    const stored = "CASE WHEN json_valid(kv.value) THEN CASE WHEN json_type(kv.value) = 'object' THEN kv.value END END";
    const apply = (document: string): string => (setters.length === 0 ? document : `json_set(${document}, ${setters.join(', ')})`);
    await db.execute(
      `INSERT INTO kv (key, value) VALUES ($1, ${apply('json($2)')}) ` +
        `ON CONFLICT(key) DO UPDATE SET value = ${apply(`json_patch($2, COALESCE(${stored}, '{}'))`)}`,
      params,
    );
    return (await this.getSettings()) ?? {};
  }

  // -------------------------------------------------------------------------------------------
  // Paste stack, AI feedback, picture hashes

  async getPasteStack(): Promise<unknown[]> {
    return this.#getList('pasteStack');
  }

  async savePasteStack(stack: readonly unknown[]): Promise<void> {
    await this.#setKv('pasteStack', stack);
  }

  async getPasteStackSession(): Promise<unknown> {
    return this.#getKv('pasteStackSession');
  }

  async savePasteStackSession(session: unknown): Promise<void> {
    await this.#setKv('pasteStackSession', session);
  }

  async getPasteStackHistory(): Promise<unknown[]> {
    return this.#getList('pasteStackHistory');
  }

  async savePasteStackHistory(history: readonly unknown[]): Promise<void> {
    await this.#setKv('pasteStackHistory', history);
  }

  async listAiFeedback(): Promise<AiFeedbackEntry[]> {
    return (await this.#getList('aiFeedback')).filter(isPlainObject) as unknown as AiFeedbackEntry[];
  }

  async saveAiFeedback(entry: AiFeedbackEntry): Promise<void> {
    const old = await this.listAiFeedback();
    const kept = old.filter((item) => item.clipId !== entry.clipId || item.kind !== entry.kind);
    await this.#setKv('aiFeedback', [entry, ...kept].slice(0, AI_FEEDBACK_KEEP));
  }

  async loadImagePixelHashes(): Promise<Record<string, unknown>> {
    const value = await this.#getKv('imagePixelHashes');
    return isPlainObject(value) ? value : {};
  }

  async saveImagePixelHashes(hashes: Readonly<Record<string, unknown>>): Promise<void> {
    await this.#setKv('imagePixelHashes', hashes);
  }
}
