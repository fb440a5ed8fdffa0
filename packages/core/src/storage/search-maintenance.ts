// The maintenance a library gets at start in the one window that maintains it: the full-text table in
// its current layout, revisions trimmed to the contested values kept, envelopes that older versions
// stored in content columns replaced by their plaintext, and the full-text rows rebuilt when they are
// missing or of an older layout. That last step runs in the background, in bounded batches
// (fts-upgrade.ts): captures and searches go on while it works. Every step is safe to run again, in any
// window.

import type { DatabaseBridge } from '../database/bridge.ts';
import type { SearchIndexHost } from './search-index.ts';
import { ENRICHED_KEY, FULL_TEXT_VERSION, markerStatement } from './fts-upgrade.ts';
import type { StorageLogger } from './seams.ts';
import type { SqlStatement } from '../database/sql.ts';
import { ignoring, orElse } from './upkeep.ts';

/** The back end's tokenizer: words folded as the search folds them, each CJK character a word. */
export const FTS_CREATE_SQL =
  "CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview, type UNINDEXED, body, tokenize = 'vondo_words')";
export { ENRICHED_KEY } from './fts-upgrade.ts';
const INLINE_PAGE = 200;
/** Content that is a stored envelope: a JSON object with a text `ciphertext`. */
const ENVELOPE_CONTENT = "CASE WHEN json_valid(content) THEN json_type(content, '$.ciphertext') = 'text' ELSE 0 END";

export interface MaintenanceSteps {
  readonly host: SearchIndexHost | undefined;
  readonly log: StorageLogger;
  /** Learns whether the vector extension is loaded. */
  detectVectors(): Promise<unknown>;
  /** Starts bringing the full-text rows to the current layout in the background (fts-upgrade.ts). */
  upgradeFullText(): void;
}

export async function runSearchMaintenance(db: DatabaseBridge, steps: MaintenanceSteps): Promise<void> {
  await upgradeFullTextLayout(db, steps.log);
  await ignoring(() =>
    db.execute(
      'DELETE FROM clip_revisions WHERE id NOT IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER ' +
        '(PARTITION BY clip_id ORDER BY created_at DESC, id DESC) AS n FROM clip_revisions) WHERE n = 1)',
    ),
  );
  await ignoring(() => db.execute("DELETE FROM clip_revisions WHERE reason <> 'conflict'"));
  if (steps.host?.canOpenStored()) {
    // Without its index (a large library builds it in the background after an upgrade) the clips' pass
    // would read every clip: it waits for a later start.
    const clips = (await envelopeIndexBuilding(db)) ? 0 : await inlineEnvelopes(db, steps.host, 'clips', true);
    const skipped = clips + (await inlineEnvelopes(db, steps.host, 'clip_revisions', false));
    if (skipped > 0) steps.log('warn', 'storage.init.envelopeUnreadable', { rows: skipped });
  }
  await steps.detectVectors();
  if (await fullTextStale(db)) steps.upgradeFullText();
}

/** Drops and makes again a `clips_fts` of an older layout (without `body`); a missing table is the back end's. */
async function upgradeFullTextLayout(db: DatabaseBridge, log: StorageLogger): Promise<void> {
  const columns = await db.select('PRAGMA table_info(clips_fts)');
  if (columns.length === 0 || columns.some((column) => column.name === 'body')) return;
  log('info', 'storage.fts.upgrade', {});
  await db.execute('DROP TABLE IF EXISTS clips_fts');
  await db.execute(FTS_CREATE_SQL);
  await ignoring(() => db.execute('DELETE FROM clips_fts_rows'));
}

async function envelopeIndexBuilding(db: DatabaseBridge): Promise<boolean> {
  return orElse(
    async () => (await db.select("SELECT 1 FROM library_fills WHERE name = 'idx_clips_envelope'")).length > 0,
    false,
  );
}

/**
 * Replaces stored envelopes in `content` (and `html`) of a table by their plaintext, 200 rows at a
 * time in id order, one batch per page. A row that no known key opens is left as it is; answers how
 * many were.
 */
async function inlineEnvelopes(db: DatabaseBridge, host: SearchIndexHost, table: string, withHtml: boolean): Promise<number> {
  const open = async (stored: unknown): Promise<string | null | undefined> => {
    if (stored === null || stored === undefined) return null;
    return orElse(() => host.plaintextOfStored(String(stored)), undefined);
  };
  const columns = withHtml ? 'id, content, html' : 'id, content';
  let skipped = 0;
  let after = '';
  for (;;) {
    const rows = await db.select(`SELECT ${columns} FROM ${table} WHERE id > $1 AND ${ENVELOPE_CONTENT} ORDER BY id LIMIT $2`, [
      after,
      INLINE_PAGE,
    ]);
    if (rows.length === 0) break;
    after = String(rows[rows.length - 1]!.id);
    const updates: SqlStatement[] = [];
    for (const row of rows) {
      const content = await open(row.content);
      const html = withHtml ? await open(row.html) : null;
      if (typeof content !== 'string' || html === undefined) {
        skipped += 1;
        continue;
      }
      updates.push(
        withHtml
          ? { sql: `UPDATE ${table} SET content = $1, html = $2 WHERE id = $3`, params: [content, html, String(row.id)] }
          : { sql: `UPDATE ${table} SET content = $1 WHERE id = $2`, params: [content, String(row.id)] },
      );
    }
    if (updates.length > 0) await db.executeBatch(updates);
    if (rows.length < INLINE_PAGE) break;
  }
  return skipped;
}

/** Whether a library with clips has no full-text rows (or they cannot be read) or rows of an older layout. */
async function fullTextStale(db: DatabaseBridge): Promise<boolean> {
  if ((await db.select('SELECT id FROM clips LIMIT 1')).length === 0) {
    // Rows written from now on are of the current layout.
    await ignoring(() => db.executeBatch([markerStatement()]));
    return false;
  }
  const empty = await orElse(async () => (await db.select('SELECT id FROM clips_fts LIMIT 1')).length === 0, true);
  const marker = await orElse(async () => {
    const value = (await db.select('SELECT value FROM kv WHERE key = $1', [ENRICHED_KEY]))[0]?.value;
    return typeof value === 'string' ? (JSON.parse(value) as unknown) : null;
  }, null);
  const current =
    typeof marker === 'object' && marker !== null && (marker as { version?: unknown }).version === FULL_TEXT_VERSION;
  return empty || !current;
}
