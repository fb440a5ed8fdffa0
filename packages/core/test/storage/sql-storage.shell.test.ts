// The storage contract against `SqlStorage` over the real database commands. It runs only where
// the desktop shell's command function exists (a page inside the shell, on a library that may be
// emptied); elsewhere it is skipped.

import { describe, expect, it } from 'vitest';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import { LINK_NONE_MODEL, LINK_RETRY_MS, needsEnrichment } from '../../src/enrichment/library-enrichment.ts';
import type { SqlValue } from '../../src/database/sql.ts';
import { listClipsQuery } from '../../src/storage/list-query.ts';
import { SUMMARY_COLUMNS } from '../../src/storage/rows.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { duplicateHashesSql, SNIPPET_MARKED_SQL } from '../../src/storage/sql/clips.ts';
import { INLINE_PICTURES_SQL } from '../../src/storage/sql/derived.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { KEPT_INDEXED_SQL } from '../../src/storage/sql-vector-index.ts';
import { describeStorageContract } from './contract.ts';
import { clipRecord, fakeCodec, KEY } from './fixtures.ts';
import { emptyLibrary } from './empty-library.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('storage contract: SqlStorage on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describeStorageContract('SqlStorage on the back end', async () => {
    await emptyLibrary(invoke);
    return { storage: new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => KEY }) };
  });

  describe('SqlStorage on the back end: what each start reads', () => {
    // Each runs at every start of the capture owner; read through a list index (or the id index), each
    // read every clip of a large library (seconds at a million) while the windows' reads waited.
    const now = '2026-01-01T00:00:00.000Z';
    const blobWalk = { includeDeleted: true, includeExpired: true, blobsOnly: true, afterId: '', limit: 200 } as const;
    const pictureWalk = listClipsQuery(SUMMARY_COLUMNS.join(', '), { types: ['image'], afterId: '', limit: 500 }, now);
    const linkWalk = listClipsQuery(SUMMARY_COLUMNS.join(', '), { types: ['link'], afterId: '', limit: 200, enrichmentWrittenAfter: now }, now);
    const cases: readonly (readonly [string, string, readonly SqlValue[], string])[] = [
      ['the snippet clean-up', SNIPPET_MARKED_SQL, [], 'idx_clips_snippet'],
      ['the duplicate pass', duplicateHashesSql(true), [now], 'idx_clips_live_hash'],
      // (through either expiry index: the planner takes the one with deleted_at once it has statistics)
      ['the semantic index status', KEPT_INDEXED_SQL, [now], 'expires_at<?)'],
      ['the migration of inline link pictures', INLINE_PICTURES_SQL, [], 'idx_enrichment_inline_pictures'],
      ['the duplicate pass over pictures', pictureWalk.sql, pictureWalk.params, 'idx_clips_type_id (type=? AND id>?)'],
      ['the pending enrichment pass over links', linkWalk.sql, linkWalk.params, 'idx_clips_type_id (type=? AND id>?)'],
      ...[SUMMARY_COLUMNS.join(', '), '*'].map((columns) => {
        const walk = listClipsQuery(columns, blobWalk, now);
        return [`the blob walk over ${columns === '*' ? 'records' : 'summaries'}`, walk.sql, walk.params, 'idx_clips_blob_rows (id>?)'] as const;
      }),
    ];
    for (const [name, sql, params, index] of cases) {
      it(`${name} reads its clips through their index`, async () => {
        const db = makeDatabaseBridge(invoke);
        const plan = (await db.select(`EXPLAIN QUERY PLAN ${sql}`, params)).map((row) => String(row.detail)).join('\n');
        expect(plan, plan).toContain(index);
        expect(plan).not.toMatch(/TEMP B-TREE/);
      });
    }
  });

  describe('SqlStorage on the back end: the pending enrichment pass', () => {
    it('is given every clip whose enrichment is due, and of the others only those it must look at', async () => {
      await emptyLibrary(invoke);
      const storage = new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => KEY });
      storage.setActiveGroupKey(KEY);
      const now = Date.parse('2026-03-01T00:00:00.000Z');
      const old = '2026-02-01T00:00:00.000Z';
      const recent = '2026-02-28T00:00:00.000Z';
      const link = { url: 'https://a.example/' };
      // [clip, its type, its record (model, written at, link preview), the link preview column as stored]
      const cases: readonly (readonly [string, 'link' | 'image', readonly [string, string, typeof link?] | null, string?])[] = [
        ['image-bare', 'image', null],
        ['image-read', 'image', ['ocr', old]],
        ['link-bare', 'link', null],
        ['link-preview', 'link', ['link-preview', old, link]],
        ['link-none-recent', 'link', [LINK_NONE_MODEL, recent]],
        ['link-none-old', 'link', [LINK_NONE_MODEL, old]],
        ['link-none-unreadable-time', 'link', [LINK_NONE_MODEL, 'soon']],
        ['link-none-short-time', 'link', [LINK_NONE_MODEL, '2026-02-28']],
        ['link-preview-not-an-object', 'link', [LINK_NONE_MODEL, old], '["https://a.example/"]'],
        ['link-preview-not-json', 'link', [LINK_NONE_MODEL, recent], '{'],
      ];
      await storage.upsertClips(cases.map(([id, type]) => clipRecord({ id, type, text: id, hash: `sha256:${id}` })));
      const db = makeDatabaseBridge(invoke);
      for (const [clipId, , record, stored] of cases) {
        if (record === null) continue;
        const [model, updatedAt, preview] = record;
        await storage.saveClipAiEnrichment({ clipId, model, updatedAt, ...(preview === undefined ? {} : { link: preview }) });
        if (stored !== undefined) await db.execute('UPDATE clip_ai_enrichment SET link_preview = $1 WHERE clip_id = $2', [stored, clipId]);
      }
      const given = await storage.listClipSummaries({
        types: ['image', 'link'],
        afterId: '',
        limit: 100,
        enrichmentWrittenAfter: new Date(now - LINK_RETRY_MS).toISOString(),
      });
      const records = new Map((await storage.getClipAiEnrichments!(cases.map(([id]) => id))).map((record) => [record.clipId, record]));
      const due = cases.filter(([id, type]) => needsEnrichment({ type }, records.get(id), now)).map(([id]) => id);
      expect(due).toEqual(['image-bare', 'link-bare', 'link-none-old', 'link-none-unreadable-time', 'link-preview-not-an-object']);
      // A time in another form than the storage's own is left to the pass.
      expect(given.map((clip) => clip.id).sort()).toEqual([...due, 'link-none-short-time'].sort());

      // The walk over links alone, a page of two at a time: the same links, and a trashed or misshapen
      // link without a record is never given (the page's limit counts only what it gives).
      await storage.upsertClips([
        clipRecord({ id: 'link-trashed', type: 'link', text: 'trashed', hash: 'sha256:trashed', deletedAt: old }),
        clipRecord({ id: 'link-misshapen', type: 'link', text: 'misshapen', hash: 'sha256:misshapen' }),
      ]);
      await db.execute("UPDATE clips SET meta = '[' WHERE id = 'link-misshapen'");
      const walked: string[] = [];
      for (let afterId = ''; ; ) {
        const page = await storage.listClipSummaries({ types: ['link'], afterId, limit: 2, enrichmentWrittenAfter: new Date(now - LINK_RETRY_MS).toISOString() });
        walked.push(...page.map((clip) => clip.id));
        if (page.length < 2) break;
        afterId = page.at(-1)!.id;
      }
      expect(walked).toEqual(given.map((clip) => clip.id).filter((id) => id.startsWith('link-')).sort());
    });
  });
}
