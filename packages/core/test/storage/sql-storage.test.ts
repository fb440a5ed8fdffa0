import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sealText } from '../../src/keys/envelope.ts';
import { decryptorOver } from '../../src/storage/engine.ts';
import type { StorageLogger } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import type { SqlStorageOptions } from '../../src/storage/sql-storage.ts';
import { FakeDatabase } from './fake-database.ts';
import { clipRecord, clipRow, fakeCodec, KEY, OLD_KEY, seal, stamp } from './fixtures.ts';

function storageOver(db: FakeDatabase, options: Partial<SqlStorageOptions> = {}): SqlStorage {
  return new SqlStorage({ invoke: db.invoke, codec: fakeCodec, groupKey: () => KEY, ...options });
}

const rowsOfInsert = (sql: string): number => (sql.match(/\(\$/g) ?? []).length;

describe('SqlStorage statements', () => {
  let db: FakeDatabase;

  beforeEach(() => {
    db = new FakeDatabase();
  });

  it('opens the connection once, sending the row-producing pragmas through select', async () => {
    const storage = storageOver(db);
    await Promise.all([storage.getClip('a'), storage.listDevices()]);
    await storage.getClip('b');
    const pragmas = db.matching(/^PRAGMA/);
    expect(pragmas.map((s) => s.sql)).toEqual(['PRAGMA busy_timeout = 5000', 'PRAGMA journal_mode = WAL']);
    expect(db.callsOf('database_select').filter((c) => /^PRAGMA/.test(c.statements[0]!.sql)).length).toBe(2);
    expect(db.callsOf('database_execute')).toEqual([]);
  });

  it('pages a pass in id order through the id index: no term a list index could serve', async () => {
    const storage = storageOver(db);
    await storage.listClipSummaries({ types: ['link', 'image'], pinned: true, afterId: 'a', limit: 200 });
    const [page] = db.matching(/ORDER BY id LIMIT/);
    // With a bare column, SQLite picks a list index (deleted_at, type | pinned, …) and each page reads and
    // sorts every match again.
    expect(page!.sql).not.toMatch(/(?<![+\w])(deleted_at|expires_at|type|pinned|created_at)\s+(IS|IN|=|>|<)/);
    expect(page!.sql).toContain('+type IN ($2, $3)');
  });

  it('groups duplicate hashes without the live hashes index while it is still being built, and not on other errors', async () => {
    const storage = storageOver(db);
    db.onSelect(/GROUP BY hash/, [{ hash: 'sha256:x' }]).failWith('no such index: idx_clips_live_hash', 1, /INDEXED BY/);
    expect(await storage.duplicateContentHashes!()).toEqual(['sha256:x']);
    expect(db.matching(/GROUP BY hash/).map((s) => s.sql.includes('INDEXED BY'))).toEqual([true, false]);
    db.failWith('database disk image is malformed', 1, /INDEXED BY/);
    await expect(storage.duplicateContentHashes!()).rejects.toMatch(/malformed/);
  });

  it('sends 100 upserts as inserts of 47, 47 and 6 rows', async () => {
    const records = Array.from({ length: 100 }, (_, i) => clipRecord({ id: `c${i}` }));
    await storageOver(db).upsertClips(records);
    const inserts = db.matching(/^INSERT INTO clips /);
    expect(inserts.map((s) => rowsOfInsert(s.sql))).toEqual([47, 47, 6]);
    expect(inserts.map((s) => s.params.length)).toEqual([893, 893, 114]);
    expect(inserts[0]!.sql).toContain('ON CONFLICT(id) DO UPDATE SET type = excluded.type');
    // Separate statements, not one transaction (only the full-text rows go in batches).
    const batched = db.callsOf('database_execute_batch').flatMap((c) => c.statements.map((s) => s.sql));
    expect(batched.some((sql) => sql.startsWith('INSERT INTO clips '))).toBe(false);
  });

  it('writes a clip as plaintext in the 19 columns, nested values as JSON text', async () => {
    const record = clipRecord({
      id: 'a',
      text: 'secret text',
      html: seal('<b>x</b>'),
      pinned: true,
      collectionIds: ['c1'],
      members: { c1: { present: true, clock: stamp(3, 'devB') } },
    });
    await storageOver(db).upsertClip(record);
    const [write] = db.matching(/^INSERT INTO clips /);
    expect(write!.params).toEqual([
      'a',
      'text',
      'secret text',
      'secret text',
      'secret text',
      '{}',
      1,
      0,
      0,
      null,
      '["c1"]',
      record.createdAt,
      record.updatedAt,
      null,
      record.hash,
      '{"counter":1,"deviceId":"devA"}',
      '{"c1":{"present":true,"clock":{"counter":3,"deviceId":"devB"}}}',
      null,
      '<b>x</b>',
    ]);
    expect(write!.sql).toMatch(/ON CONFLICT\(id\) DO UPDATE SET type = \$2, content = \$3, .* html = \$19$/);
  });

  it('opens content sealed under a retired key through the decryptor, and names a key nobody holds', async () => {
    const storage = storageOver(db, { decrypt: decryptorOver(fakeCodec, () => [KEY, OLD_KEY]) });
    await storage.upsertClip(clipRecord({ id: 'a', content: seal('old text', OLD_KEY) }));
    expect(db.matching(/^INSERT INTO clips /)[0]!.params[2]).toBe('old text');
    const lost = clipRecord({ id: 'b', content: { iv: 'x', ciphertext: 'ct:y', keyId: 'k9' } });
    await expect(storage.upsertClip(lost)).rejects.toThrow('clip encrypted under unavailable group key k9');
  });

  it('reads plaintext rows sealed under the current key and older envelope rows as they are', async () => {
    const envelope = seal('from an older version', OLD_KEY);
    db.onSelect(/^SELECT \* FROM clips WHERE id = \$1/, (params) =>
      params[0] === 'old' ? [clipRow({ id: 'old', content: JSON.stringify(envelope) })] : [clipRow()],
    );
    const storage = storageOver(db);
    const plain = await storage.getClip('a');
    expect(fakeCodec.openText(KEY, plain!.content)).toBe('hello');
    expect((await storage.getClip('old'))!.content).toEqual(envelope);
    const keyless = storageOver(db, { groupKey: () => null });
    await expect(keyless.getClip('a')).rejects.toThrow('Database group key is unavailable.');
  });

  it('skips an invalid row, logs it once, and reports it until it decodes again', async () => {
    let members = 'not json';
    db.onSelect(/FROM clips/, () => [clipRow({ members, meta: '[]' })]);
    const log = vi.fn<StorageLogger>();
    let now = new Date('2026-02-01T00:00:00.000Z');
    const storage = storageOver(db, { log, now: () => now });
    expect(await storage.getClip('a')).toBeNull();
    now = new Date('2026-02-02T00:00:00.000Z');
    expect(await storage.listClips()).toEqual([]);
    const warnings = log.mock.calls.filter(([, event]) => event === 'storage.row.invalid');
    expect(warnings).toEqual([['warn', 'storage.row.invalid', { id: 'a', columns: ['meta', 'members'] }]]);
    expect(await storage.listInvalidClipRecords()).toEqual([
      { id: 'a', columns: ['meta', 'members'], detectedAt: '2026-02-01T00:00:00.000Z' },
    ]);
    members = '{}';
    db.onSelect(/FROM clips/, () => [clipRow({ members })]);
    expect(await storage.listInvalidClipRecords()).toEqual([]);
  });

  it('sends ids in chunks of 400 and outbox rows in chunks of 200', async () => {
    // A back end without the vector extension: no vector table among the deletes.
    db.failWith('no such function: vec_version', 1, /vec_version/);
    const storage = storageOver(db);
    const ids = Array.from({ length: 801 }, (_, i) => `id${i}`);
    await storage.getClips([...ids, 'id0']);
    expect(db.matching(/^SELECT \* FROM clips WHERE id IN/).map((s) => s.params.length)).toEqual([400, 400, 1]);
    await storage.deleteClips(ids.slice(0, 401));
    const deletes = db.callsOf('database_execute_batch').filter((c) => c.statements[0]!.sql.startsWith('DELETE FROM clips '));
    expect(deletes.map((c) => c.statements.length)).toEqual([5, 5]);
    expect(deletes.map((c) => c.statements[0]!.params.length)).toEqual([400, 1]);
    await storage.enqueueOutboxMany(Array.from({ length: 450 }, (_, i) => ({ kind: 'note', n: i })));
    expect(db.matching(/^INSERT INTO outbox/).map((s) => rowsOfInsert(s.sql))).toEqual([200, 200, 50]);
  });

  it('commits a capture in one batch: clip, outbox, full-text row', async () => {
    const record = clipRecord({ id: 'a', text: 'body' });
    await storageOver(db, { fullTextBodies: () => true }).commitCapture(record, [{ kind: 'clip', clip: record }]);
    const [batch] = db.callsOf('database_execute_batch');
    expect(batch!.statements.map((s) => s.sql.split(' (')[0])).toEqual([
      'INSERT INTO clips',
      'INSERT INTO outbox',
      'DELETE FROM clips_fts_rows WHERE clip_id = $1',
      'INSERT INTO clips_fts',
      'INSERT OR REPLACE INTO clips_fts_rows',
    ]);
    expect(batch!.statements[1]!.params.slice(1)).toEqual(['clip', 'a']);
    expect(batch!.statements[3]!.params).toEqual(['a', 'body', 'body', 'text', 'body']);
    db.calls.length = 0;
    await storageOver(db).commitCapture(clipRecord({ id: 'b', deletedAt: '2026-01-02T00:00:00.000Z' }), []);
    expect(db.callsOf('database_execute_batch')[0]!.statements.map((s) => s.sql.split(' (')[0])).toEqual([
      'INSERT INTO clips',
      'DELETE FROM clips_fts_rows WHERE clip_id = $1',
    ]);
  });

  it('sends a long capture once as bytes, and leaves the sealing of its outbox entry to the back end', async () => {
    const key = { id: 'key-long', key: 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=' };
    const text = 'long line of copied words\n'.repeat(4096);
    const content = sealText(key, text);
    const cipherRead = vi.fn();
    const sealedField = Object.getOwnPropertyDescriptor(content, 'ciphertext')!;
    Object.defineProperty(content, 'ciphertext', { ...sealedField, get: () => (cipherRead(), sealedField.get!()) });
    const record = clipRecord({ id: 'long', text, content, preview: 'preview', title: 'title', hash: 'sha256:0' });
    const frames: { statements: { sql: string; params: unknown[] }[]; body: string; sealKey: unknown }[] = [];
    const invoke = vi.fn(async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      if (command === 'database_execute_batch' && args instanceof Uint8Array) {
        const length = new DataView(args.buffer, args.byteOffset).getUint32(0, false);
        const head = JSON.parse(new TextDecoder().decode(args.subarray(4, 4 + length))) as (typeof frames)[number];
        frames.push({ statements: head.statements, body: new TextDecoder().decode(args.subarray(4 + length)), sealKey: options?.headers?.['vondo-seal-key'] });
        return { rowsAffected: head.statements.length, revision: 1 };
      }
      return command === 'database_select' ? [] : { rowsAffected: 0, revision: 1 };
    });
    const storage = new SqlStorage({ invoke: invoke as SqlStorageOptions['invoke'], groupKey: () => key, fullTextBodies: () => true });
    await storage.commitCapture(record, [{ kind: 'clip', clip: record }]);

    expect(cipherRead).not.toHaveBeenCalled();
    const [frame] = frames;
    expect(frames).toHaveLength(1);
    expect(frame!.body).toBe(text);
    expect(frame!.sealKey).toBe(key.key);
    const [clip, outbox, , fullText] = frame!.statements;
    expect(clip!.params[2]).toEqual({ $body: 'text' });
    expect(fullText!.params[4]).toEqual({ $body: 'text' });
    expect(outbox!.params.slice(1)).toEqual(['clip', 'long']);
    const sealed = (outbox!.params[0] as { $sealedBody: { json: string; at: string; keyId: string } }).$sealedBody;
    expect(sealed).toMatchObject({ at: '/clip/content', keyId: key.id });
    expect(JSON.parse(sealed.json)).toMatchObject({ kind: 'clip', clip: { id: 'long', content: null } });
    expect(JSON.stringify(frame!.statements).includes('copied words')).toBe(false);
  });

  it('sets up a first origin in one batch, switches a changed one, and leaves the same one alone', async () => {
    const storage = storageOver(db);
    await storage.ensureSyncOrigin('O');
    expect(db.callsOf('database_execute_batch')[0]!.statements[0]!.sql).toMatch(/^INSERT INTO sync_counter/);
    db.onSelect(/FROM sync_counter/, [{ origin: 'O', seq: 5, delivered: 5, seeded: 5 }]);
    db.calls.length = 0;
    await storage.ensureSyncOrigin('O');
    expect(db.callsOf('database_execute_batch')).toEqual([]);
    await storage.ensureSyncOrigin('P');
    expect(db.callsOf('database_execute_batch')[0]!.statements.map((s) => s.params)).toEqual([['P']]);
  });

  it('answers the number of versions the second compaction statement removed', async () => {
    db.onExecute(/^DELETE FROM sync_versions/, { rowsAffected: 7 });
    expect(await storageOver(db).compactSyncVersions(['p1'], ['p2'])).toBe(7);
  });

  it('writes a settings change in one statement against the stored document', async () => {
    db.onSelect(/SELECT value FROM kv/, [{ value: '{"theme":"dark","retentionDays":7}' }]);
    const stored = await storageOver(db).mergeSettings({ theme: 'dark', ignoreRules: [] }, { hudEnabled: false });
    const writes = db.callsOf('database_execute');
    expect(writes.length).toBe(1);
    const [write] = writes[0]!.statements;
    expect(write!.sql).toContain('json_patch($2,');
    expect(write!.sql).toContain('json_set(');
    expect(write!.params).toEqual(['settings', '{"hudEnabled":false}', '$."theme"', '"dark"', '$."ignoreRules"', '[]']);
    expect(stored).toEqual({ theme: 'dark', retentionDays: 7 });
    await expect(storageOver(db).mergeSettings({ 'a"b': 1 })).rejects.toThrow(RangeError);
  });

  it('refuses a revision that is not a contested value before sending anything', async () => {
    const revision = { id: 'r', clipId: 'a', title: 't', content: seal('x'), bytes: 1, reason: 'edit', createdAt: 'x' };
    await expect(storageOver(db).saveClipRevision(revision)).rejects.toThrow(
      'Only contested snippet safety values may be stored.',
    );
    expect(db.calls).toEqual([]);
  });
});

describe('SqlStorage busy retry', () => {
  let db: FakeDatabase;

  beforeEach(() => {
    vi.useFakeTimers();
    db = new FakeDatabase();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  const batches = () => db.callsOf('database_execute_batch').length;

  it('retries a commit that failed twice with "database is locked" after 40 and 80 ms', async () => {
    db.failWith('database is locked', 2, /^INSERT INTO clips/);
    const log = vi.fn<StorageLogger>();
    const record = clipRecord({ id: 'a' });
    const commit = storageOver(db, { log }).commitCapture(record, []);
    await vi.advanceTimersByTimeAsync(0);
    expect(batches()).toBe(1);
    await vi.advanceTimersByTimeAsync(39);
    expect(batches()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches()).toBe(2);
    await vi.advanceTimersByTimeAsync(79);
    expect(batches()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await commit;
    expect(batches()).toBe(3);
    const busy = log.mock.calls.filter(([, event]) => event === 'storage.sqlite.busy').map(([, , fields]) => fields);
    expect(busy).toEqual([
      { label: 'commitCapture', attempt: 1, delayMs: 40, locked: true, transactionError: false },
      { label: 'commitCapture', attempt: 2, delayMs: 80, locked: true, transactionError: false },
    ]);
  });

  it.each([
    ['database is locked', true],
    ['Database Table Is Locked', true],
    ['SQLITE_BUSY: busy', true],
    ['error code:5', true],
    ['(code: 5) database busy', true],
    ['cannot start a transaction within a transaction', true],
    ['no such table: clips', false],
    ['UNIQUE constraint failed: clips.id', false],
  ])('a failure "%s" is retried: %s', async (text, retried) => {
    db.failWith(text, 1, /^DELETE FROM outbox/);
    const discard = storageOver(db).discardOutbox();
    const settled = discard.then(
      () => 'ok',
      (error: unknown) => error,
    );
    await vi.advanceTimersByTimeAsync(40);
    expect(await settled).toBe(retried ? 'ok' : text);
    expect(db.matching(/^DELETE FROM outbox/).length).toBe(retried ? 2 : 1);
  });

  it('gives up after 8 retries, waiting 40, 80, 160, 320 and then 640 ms, and rethrows the text', async () => {
    db.failWith('database is locked', 100, /INTO sync_holes/);
    const adding = storageOver(db).addSyncHoles('P', [1], 0);
    const outcome = adding.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(40 + 80 + 160 + 320 + 640 * 4 - 1);
    expect(batches()).toBe(8);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('database is locked');
    expect(batches()).toBe(9);
  });

  it('does not retry operations outside the commits', async () => {
    db.failWith('database is locked', 1, /^UPDATE sync_counter SET delivered/);
    await expect(storageOver(db).markSyncDelivered('O', 1, 'p')).rejects.toBe('database is locked');
    expect(batches()).toBe(1);
  });

  it('gives up a hash lookup after 5,000 ms with a text that is not retried', async () => {
    const storage = storageOver(db);
    await storage.listDevices();
    const invoke = db.invoke;
    const hanging = new SqlStorage({
      codec: fakeCodec,
      groupKey: () => KEY,
      invoke: (command, args) =>
        (args as { sql?: string }).sql?.includes('WHERE hash') ? new Promise(() => undefined) : invoke(command, args),
    });
    const lookup = hanging.findByHash('sha256:abc').catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(5000);
    expect(String(await lookup)).toBe('Error: findByHash timed out after 5000ms');
  });
});
