// Reads the search index makes beside its own tables: a clip row's summary (a row that breaks the
// record shape is skipped), and the AI enrichment of one clip or several (none when it cannot be read).

import type { DatabaseBridge, SqlRow } from '../database/bridge.ts';
import { jsonList } from '../database/sql.ts';
import { decodeClipSummary, decodeEnrichment, ENRICHMENT_COLUMNS_SQL, InvalidClipRowError } from './rows.ts';
import { orElse } from './upkeep.ts';
import type { ClipEnrichment, ClipSummary } from './types.ts';

/** Decodes a clip row's summary; a row that breaks the record shape is skipped. */
export function summaryOf(row: SqlRow): ClipSummary | undefined {
  try {
    return decodeClipSummary(row);
  } catch (error) {
    if (error instanceof InvalidClipRowError) return undefined;
    throw error;
  }
}

export async function readEnrichment(db: DatabaseBridge, id: string): Promise<ClipEnrichment | null> {
  return orElse(async () => {
    const rows = await db.select(`SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id = $1`, [id]);
    return rows[0] === undefined ? null : decodeEnrichment(rows[0]);
  }, null);
}

export async function readEnrichments(db: DatabaseBridge, ids: readonly string[]): Promise<Map<string, ClipEnrichment>> {
  return orElse(async () => {
    const rows = await db.select(
      `SELECT ${ENRICHMENT_COLUMNS_SQL} FROM clip_ai_enrichment WHERE clip_id IN (SELECT value FROM json_each($1))`,
      [jsonList([...new Set(ids)])],
    );
    return new Map(rows.map((row) => decodeEnrichment(row)).map((enrichment) => [enrichment.clipId, enrichment]));
  }, new Map<string, ClipEnrichment>());
}
