// The capture write and the duplicate pass over the real database commands: one batch per clip with
// its outbox and full-text rows, the lookup by hash, blob reuse through the blob-id query and purges.
// Runs only inside the desktop shell; elsewhere it is skipped.

import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import type { CaptureContext } from '../../src/ingest/capture-write.ts';
import { ingestCapture } from '../../src/ingest/capture-write.ts';
import { dedupeClips } from '../../src/ingest/dedupe.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { fakeCodec } from '../storage/fixtures.ts';
import { emptyLibrary } from '../storage/empty-library.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('capture over the real database', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('capture over the real database', () => {
    let storage: SqlStorage;
    let blobStore: MemoryBlobStore;
    const clock = new LamportClock('device-sql01');
    // Pictures are sealed for real, so they need a real key; text goes through the test codec.
    const blobKey = newGroupKey();
    const context = (settings: Partial<SettingsDocument> = {}): CaptureContext => ({
      group: blobKey,
      clock,
      settings: { ...SETTINGS_DEFAULTS, ...settings },
      blobStore,
      sealText: fakeCodec.sealText,
    });

    beforeEach(async () => {
      await emptyLibrary(invoke);
      storage = new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => blobKey, fullTextBodies: () => true });
      blobStore = new MemoryBlobStore();
    });

    it('stores one row with its outbox entry and search row, and bumps a repeat', async () => {
      const first = await ingestCapture(storage, { content: 'quarterly numbers', mime: 'text/plain' }, context());
      const second = await ingestCapture(storage, { content: 'quarterly numbers', mime: 'text/plain' }, context());
      expect(second?.id).toBe(first?.id);
      const rows = await storage.listClips();
      expect(rows).toHaveLength(1);
      expect(rows[0]?.meta.copyCount).toBe(2);
      const outbox = await invoke('database_select', { sql: 'SELECT COUNT(*) AS n FROM outbox', params: [] });
      expect((outbox as Array<{ n: number }>)[0]?.n).toBeGreaterThan(0);
      const found = await storage.searchClips('quarterly');
      expect(found.map((hit) => hit.id)).toContain(first!.id);
    });

    it('reuses the blob of a local-only clip as it is', async () => {
      const rules = [{ id: 'l', label: 'l', match: 'notes', kind: 'app', enabled: true, action: 'local-only' }];
      const settings = { duplicateBehavior: 'preserve' as const, ignoreRules: rules };
      const bytes = new Uint8Array([4, 5, 6]);
      const picture = { content: '', isImage: true, blobContent: bytes, bytes: 3, mime: 'image/png', pixelHash: 'px' };
      const local = await ingestCapture(storage, { ...picture, sourceApp: 'notes' }, context(settings));
      const again = await ingestCapture(storage, picture, context(settings));
      expect(again?.blob?.iv).toBe(local?.blob?.iv);
    });

    it('folds equal clips into the oldest and purges the rest', async () => {
      for (const content of ['dup', 'dup', 'dup']) await ingestCapture(storage, { content, mime: 'text/plain' }, context({ duplicateBehavior: 'preserve' }));
      const before = (await storage.listClips()).map((clip) => clip.id).sort();
      expect(before).toHaveLength(3);
      const stats = await dedupeClips({ storage, clock });
      expect(stats).toMatchObject({ groups: 1, removed: 2 });
      expect(await storage.purgedAmong(before)).toHaveLength(2);
    });
  });
}
