// The row writes more than one role of `SqlStorage` makes: a clip upsert (clip edits and received
// sync batches), a collection upsert (collection edits and sync batches) and an outbox entry (every
// committed change that leaves this device).

import { placeholderList } from '../../database/sql.ts';
import type { SqlStatement, SqlValue } from '../../database/sql.ts';
import { CLIP_COLUMNS, COLLECTION_COLUMNS_SQL } from '../rows.ts';
import type { OutboxBody } from '../types.ts';

export const CLIP_UPSERT_SQL =
  `INSERT INTO clips (${CLIP_COLUMNS.join(', ')}) VALUES (${placeholderList(CLIP_COLUMNS.length)}) ` +
  `ON CONFLICT(id) DO UPDATE SET ${CLIP_COLUMNS.slice(1)
    .map((column, i) => `${column} = $${i + 2}`)
    .join(', ')}`;

export const COLLECTION_UPSERT_SQL =
  `INSERT INTO collections (${COLLECTION_COLUMNS_SQL}) VALUES (${placeholderList(10)}) ON CONFLICT(id) DO UPDATE SET ` +
  'name = $2, icon = $3, color = $4, "order" = $5, updated_at = $6, deleted_at = $7, clock = $8, local_only = $9, description = $10';

export const OUTBOX_INSERT_SQL = 'INSERT INTO outbox (body, kind, clip_id) VALUES ($1, $2, $3)';

/** The outbox row's `kind` and `clip_id` columns of an entry. */
export function outboxColumns(body: OutboxBody): [kind: string | null, clipId: string | null] {
  const kind = typeof body.kind === 'string' ? body.kind : null;
  const clip = (body as { clip?: { id?: unknown } }).clip;
  return [kind, kind === 'clip' && typeof clip?.id === 'string' ? clip.id : null];
}

export function outboxParams(body: OutboxBody): SqlValue[] {
  return [JSON.stringify(body), ...outboxColumns(body)];
}

export function outboxStatement(body: OutboxBody): SqlStatement {
  return { sql: OUTBOX_INSERT_SQL, params: outboxParams(body) };
}
