// Bringing the full-text rows of a library to the current layout in the background, one bounded batch
// at a time, while captures and searches go on between the batches. Two passes, each resumable from
// its progress in kv (written in the same batch as the rows it describes):
//
// 1. Adopt: every full-text row that existed when the upgrade began (rowids up to `legacyMax`) gets
//    its mapping in `clips_fts_rows`, walked by rowid ranges. A row whose clip is gone or no longer
//    live is dropped; so is a second row of a clip that already has one (a write during the upgrade
//    gave it a new row). Until a row is adopted, search still finds it.
// 2. Rewrite: every live clip, in id order, gets its row written anew from the current rules (kind
//    words, snippet and enrichment words). A rewrite never overwrites a clip that a write changed
//    after the page was read (see `guardedFullTextReplace`).
//
// At the end the layout marker is written and the progress dropped.

import type { DatabaseBridge } from '../database/bridge.ts';
import type { SqlStatement, SqlValue } from '../database/sql.ts';
import { guardedFullTextReplace } from './fts-rows.ts';
import type { StorageLogger } from './seams.ts';
import { orElse } from './upkeep.ts';

/** Layout version of the full-text rows: 4 keys them by rowid and carries the kind words. */
export const FULL_TEXT_VERSION = 4;
export const ENRICHED_KEY = 'enrichedSearchIndex';
export const UPGRADE_KEY = 'fullTextUpgrade';
/** Rowids a batch of the adopt pass covers. */
export const ADOPT_RANGE = 2000;

export interface RewriteRow {
  readonly id: string;
  readonly updatedAt: string;
  /** id, title, preview, type, body. */
  readonly values: readonly SqlValue[];
}

export interface RewritePage {
  readonly rows: readonly RewriteRow[];
  /** The last clip id the page read; the next page starts after it. */
  readonly last: string | null;
  /** Whether the page was the last one. */
  readonly done: boolean;
}

export interface UpgradeSteps {
  /** One page of live clips after the id, in id order, as full-text values. */
  page(after: string): Promise<RewritePage>;
  /** Runs between batches: the time the upgrade leaves to captures and searches. */
  pause(): Promise<void>;
  now(): string;
  log: StorageLogger;
}

interface Progress {
  readonly version: number;
  readonly legacyMax: number;
  readonly adopted: number;
  readonly after: string;
}

const UPSERT_KV = 'INSERT INTO kv (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2';

function progressStatement(progress: Progress): SqlStatement {
  return { sql: UPSERT_KV, params: [UPGRADE_KEY, JSON.stringify(progress)] };
}

/** The layout marker of a finished upgrade (or rebuild). */
export function markerStatement(): SqlStatement {
  return { sql: UPSERT_KV, params: [ENRICHED_KEY, JSON.stringify({ version: FULL_TEXT_VERSION })] };
}

async function storedProgress(db: DatabaseBridge): Promise<Progress | null> {
  return orElse(async () => {
    const value = (await db.select('SELECT value FROM kv WHERE key = $1', [UPGRADE_KEY]))[0]?.value;
    const parsed = typeof value === 'string' ? (JSON.parse(value) as Partial<Progress>) : null;
    if (parsed === null || parsed.version !== FULL_TEXT_VERSION) return null;
    const { legacyMax, adopted, after } = parsed;
    if (typeof legacyMax !== 'number' || typeof adopted !== 'number' || typeof after !== 'string') return null;
    return { version: FULL_TEXT_VERSION, legacyMax, adopted, after };
  }, null);
}

/** Maps, or drops, the full-text rows with rowids in (from, to]. */
export function adoptStatements(from: number, to: number, now: string): SqlStatement[] {
  return [
    {
      sql: 'INSERT OR IGNORE INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts WHERE rowid > $1 AND rowid <= $2',
      params: [from, to],
    },
    {
      sql:
        'DELETE FROM clips_fts_rows WHERE fts_rowid > $1 AND fts_rowid <= $2 AND NOT EXISTS (SELECT 1 FROM clips c ' +
        'WHERE c.id = clips_fts_rows.clip_id AND c.deleted_at IS NULL AND (c.expires_at IS NULL OR c.expires_at > $3))',
      params: [from, to, now],
    },
    {
      sql:
        'DELETE FROM clips_fts WHERE rowid > $1 AND rowid <= $2 AND rowid NOT IN ' +
        '(SELECT fts_rowid FROM clips_fts_rows WHERE fts_rowid > $1 AND fts_rowid <= $2)',
      params: [from, to],
    },
  ];
}

/** Runs (or resumes) the upgrade to the end. Failures end it early; the next maintained start resumes. */
export async function upgradeFullTextRows(db: DatabaseBridge, steps: UpgradeSteps): Promise<void> {
  let progress = await storedProgress(db);
  if (progress === null) {
    const top = await db.select('SELECT rowid AS top FROM clips_fts ORDER BY rowid DESC LIMIT 1');
    const legacyMax = Number(top[0]?.top ?? 0) || 0;
    // Without full-text rows, mappings left over point nowhere.
    if (legacyMax === 0) await db.execute('DELETE FROM clips_fts_rows');
    progress = { version: FULL_TEXT_VERSION, legacyMax, adopted: 0, after: '' };
    steps.log('info', 'storage.fts.upgrade.begin', { legacyMax });
  }
  while (progress.adopted < progress.legacyMax) {
    const next: Progress = { ...progress, adopted: Math.min(progress.legacyMax, progress.adopted + ADOPT_RANGE) };
    await db.executeBatch([...adoptStatements(progress.adopted, next.adopted, steps.now()), progressStatement(next)]);
    progress = next;
    await steps.pause();
  }
  for (;;) {
    const page = await steps.page(progress.after);
    const next: Progress = { ...progress, after: page.last ?? progress.after };
    await db.executeBatch([
      ...page.rows.flatMap((row) => guardedFullTextReplace(row.id, row.updatedAt, row.values)),
      progressStatement(next),
    ]);
    progress = next;
    if (page.done) break;
    await steps.pause();
  }
  await db.executeBatch([markerStatement(), { sql: 'DELETE FROM kv WHERE key = $1', params: [UPGRADE_KEY] }]);
  steps.log('info', 'storage.fts.upgrade.done', {});
}
