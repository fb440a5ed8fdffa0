// In-shell suites share one real library; each case starts by emptying every table the library keeps.
import type { InvokeCommand } from '../../src/storage/seams.ts';
import type { SqlStatement } from '../../src/database/sql.ts';

export const LIBRARY_TABLES = [
  'clips',
  'collections',
  'devices',
  'kv',
  'outbox',
  'sync_counter',
  'sync_delivered',
  'sync_vector',
  'sync_versions',
  'sync_peer_vector',
  'sync_holes',
  'clip_purge',
  'clips_fts_rows',
  'clip_vector_rows',
  'clips_fts',
  'clip_ai_enrichment',
  'clip_thumbnails',
  'clip_revisions',
  'clock_high',
  'derived_sweep_queue',
] as const;

/** One delete per library table. */
export const emptyingStatements = (): SqlStatement[] => LIBRARY_TABLES.map((table) => ({ sql: `DELETE FROM ${table}`, params: [] }));

/** Empties the library behind the database commands in one batch. */
export async function emptyLibrary(invoke: InvokeCommand): Promise<void> {
  await invoke('database_execute_batch', { statements: emptyingStatements() });
}
