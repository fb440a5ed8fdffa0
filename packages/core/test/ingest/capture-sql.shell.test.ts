// The capture write and the duplicate pass over the real database commands: one batch per clip with
// its outbox and full-text rows, the lookup by hash, blob reuse through the blob-id query and purges.
// Runs only inside the desktop shell; elsewhere it is skipped.

import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import type { CaptureContext } from '../../src/ingest/capture-write.ts';
import { ingestCapture } from '../../src/ingest/capture-write.ts';
import { dedupeClips } from '../../src/ingest/dedupe.ts';
import { openText } from '../../src/keys/envelope.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { LamportClock } from '../../src/records/clock.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import type { Envelope } from '../../src/records/types.ts';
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

    // A long text goes to the back end as bytes and is sealed there for the outbox; a short one goes
    // as JSON and is sealed here. Either way the row, the outbox entry and the search row must read
    // the same with the page's own code.
    it.each([
      { name: 'a short text as JSON', chars: 2_000, sent: 'json', withBytes: false },
      { name: 'a long text encoded in the page', chars: 70_000, sent: 'frame', withBytes: false },
      { name: 'a 1 MiB text from its capture bytes', chars: 1024 * 1024, sent: 'frame', withBytes: true },
    ])('stores $name byte for byte, its outbox envelope opening to it', async ({ chars, sent, withBytes }) => {
      const sends: string[] = [];
      const recording: InvokeCommand = (command, args, options) => {
        if (command === 'database_execute_batch') sends.push(args instanceof Uint8Array ? 'frame' : 'json');
        return invoke(command, args, options);
      };
      const real = new SqlStorage({ invoke: recording, groupKey: () => blobKey, fullTextBodies: () => true });
      const word = `marker${chars}`;
      // Every kind of UTF-8 sequence and JSON escape, filled up to exactly `chars` bytes.
      const head = `${word} "quoted" \\ back\nslash é € 😀 tab\t end\n${'line with é, € and 😀 "and" \\\n'.repeat(Math.floor(chars / 64))}`;
      const text = head + '.'.repeat(chars - new TextEncoder().encode(head).length);
      const input = { content: text, mime: 'text/plain', ...(withBytes ? { contentBytes: new TextEncoder().encode(text) } : {}) };
      const { sealText: _fake, ...realContext } = context();
      const clip = await ingestCapture(real, input, realContext);
      expect(clip).not.toBeNull();
      expect(clip!.blob).toBeUndefined();
      expect(sends).toEqual([sent]);

      const row = (await invoke('database_select', { sql: 'SELECT content FROM clips WHERE id = $1', params: [clip!.id] })) as Array<{ content: string }>;
      expect(row[0]?.content === text).toBe(true);
      const read = await real.getClip(clip!.id);
      expect(openText(blobKey, read!.content) === text).toBe(true);

      const outbox = (await invoke('database_select', { sql: 'SELECT body FROM outbox WHERE clip_id = $1', params: [clip!.id] })) as Array<{ body: string }>;
      const body = JSON.parse(outbox[0]!.body) as { kind: string; clip: Record<string, unknown> & { content: Envelope } };
      expect(openText(blobKey, body.clip.content) === text).toBe(true);
      expect(Object.keys(body.clip.content)).toEqual(['keyId', 'iv', 'ciphertext']);
      const { content: _sealed, ...rest } = body.clip;
      const { content: _own, ...expected } = JSON.parse(JSON.stringify(clip)) as Record<string, unknown>;
      expect({ kind: body.kind, clip: rest }).toEqual({ kind: 'clip', clip: expected });
      expect(Object.keys(body.clip)).toEqual(Object.keys(clip!));

      expect((await real.searchClips(word)).map((hit) => hit.id)).toContain(clip!.id);
    });
  });
}
