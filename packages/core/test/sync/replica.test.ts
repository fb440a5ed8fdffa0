import { describe, expect, it } from 'vitest';
import { clipHash } from '../../src/records/hash.ts';
import type { SyncRecord } from '../../src/sync/records.ts';
import { device, write } from './replicas.ts';
import { restampRecords } from '../../src/sync/restamp.ts';
import { collectionRecord, plainClip, stamp } from '../storage/fixtures.ts';

const incomingClip = (id: string, text: string, seq: number, extra: Parameters<typeof plainClip>[0] = {}): SyncRecord => ({
  kind: 'clip',
  id,
  clip: plainClip({ id, text, preview: text, hash: clipHash('text', text), fieldsClock: stamp(seq, 'devB'), ...extra }),
  versions: { devB: seq },
});

describe('SyncReplica apply', () => {
  it('leaves a clip purged when its range also carries its purge, and drops it when it comes again', async () => {
    const a = await device('devA');
    const purge: SyncRecord = { kind: 'purge', id: 'x', versions: { devB: 2 } };
    const result = await a.replica.applyRange({ origin: 'devB', after: 0, upTo: 2, records: [incomingClip('x', 'one', 1), purge] });
    expect(result.advanced).toBe(true);
    expect(await a.storage.getClip('x')).toBeNull();
    expect(await a.storage.isPurged('x')).toBe(true);
    const again = await a.replica.applyRange({ origin: 'devB', after: 2, upTo: 3, records: [incomingClip('x', 'one', 3)] });
    expect(again.changedIds).toEqual([]);
    expect(await a.storage.getClip('x')).toBeNull();
  });

  it('changes nothing when the same range comes twice', async () => {
    const a = await device('devA');
    const range = { origin: 'devB', after: 0, upTo: 2, records: [incomingClip('p', 'one', 1), incomingClip('q', 'two', 2)] };
    const first = await a.replica.applyRange(range);
    expect(first).toMatchObject({ changed: true, advanced: true });
    expect(first.changedIds.map((c) => c.id)).toEqual(['p', 'q']);
    expect(await a.replica.applyRange(range)).toEqual({ changed: false, changedIds: [], advanced: false });
    expect(await a.replica.vector()).toEqual({ devB: 2 });
  });

  it('keeps the vector when a range starts beyond it, and still stores its records', async () => {
    const a = await device('devA');
    const result = await a.replica.applyRange({ origin: 'devB', after: 4, upTo: 5, records: [incomingClip('p', 'one', 5)] });
    expect(result).toMatchObject({ changed: true, advanced: false });
    expect(await a.replica.vector()).toEqual({});
    expect((await a.storage.getClipRecords(['p']))[0]?.text).toBe('one');
  });

  it.each([
    // behaviour, incoming created, local kept, incoming kept
    ['bump', '2026-01-03T00:00:00.000Z', true, false],
    ['bump', '2025-12-01T00:00:00.000Z', false, true],
    ['preserve', '2026-01-03T00:00:00.000Z', true, true],
    ['preserve', '2025-12-01T00:00:00.000Z', true, true],
  ])('under "%s" an incoming twin created %s keeps local %s, incoming %s', async (behaviour, createdAt, localKept, incomingKept) => {
    const collapses: unknown[] = [];
    const a = await device('devA', { settings: { duplicateBehavior: behaviour }, onTwinCollapsed: (c) => void collapses.push(c) });
    await write(a, 'local', 'same text', { createdAt: '2026-01-01T00:00:00.000Z' });
    await a.replica.applyRange({ origin: 'devB', after: 0, upTo: 1, records: [incomingClip('remote', 'same text', 1, { createdAt })] });
    expect((await a.storage.getClip('local')) !== null).toBe(localKept);
    expect((await a.storage.getClip('remote')) !== null).toBe(incomingKept);
    if (!localKept) expect(await a.storage.isPurged('local')).toBe(true);
  });

  it('keeps an older incoming twin beside a pinned local one', async () => {
    const a = await device('devA');
    await write(a, 'local', 'same text', { pinned: true });
    const older = incomingClip('remote', 'same text', 1, { createdAt: '2025-01-01T00:00:00.000Z' });
    await a.replica.applyRange({ origin: 'devB', after: 0, upTo: 1, records: [older] });
    expect(await a.storage.getClip('local')).not.toBeNull();
    expect(await a.storage.getClip('remote')).not.toBeNull();
  });

  it('fails the whole apply on a record it cannot merge, and runs the next apply', async () => {
    const a = await device('devA');
    await write(a, 'c', 'text');
    const bad: SyncRecord = { kind: 'clip', id: 'c', clip: plainClip({ id: 'other' }), versions: { devB: 2 } };
    const range = { origin: 'devB', after: 0, upTo: 2, records: [incomingClip('fine', 'fine', 1), bad] };
    await expect(a.replica.applyRange(range)).rejects.toThrow(/cannot merge different clips/);
    expect(await a.storage.getClip('fine')).toBeNull();
    expect(await a.replica.vector()).toEqual({ devA: 1 });
    await expect(a.replica.applyRange({ origin: 'devB', after: 0, upTo: 1, records: [incomingClip('fine', 'fine', 1)] })).resolves.toMatchObject({ advanced: true });
  });
});

describe('SyncReplica reads', () => {
  it('reads 300 clips 200 at a time, ending at the 200th version', async () => {
    const a = await device('devA');
    for (let i = 0; i < 300; i += 1) await write(a, `c${String(i).padStart(3, '0')}`, `text ${i}`);
    const first = await a.replica.readRange('devA', 0, 300, 200);
    expect(first.records).toHaveLength(200);
    expect(first.lastSeq).toBe(200);
    const rest = await a.replica.readRange('devA', first.lastSeq, 300, 200);
    expect(rest.records).toHaveLength(100);
    expect(rest.lastSeq).toBe(300);
  });

  it('stops at about 256 KiB but always carries the first record', async () => {
    const a = await device('devA');
    await write(a, 'big', 'x'.repeat(300_000));
    await write(a, 'small', 'y');
    const read = await a.replica.readRange('devA', 0, 2, 200);
    expect(read.records.map((r) => r.id)).toEqual(['big']);
    expect(read.lastSeq).toBe(1);
  });

  it('reports a version whose row is missing and that has no purge as unserved', async () => {
    const a = await device('devA');
    await a.storage.commitSyncBatch({
      clips: [],
      collections: [],
      purges: [],
      versions: [
        { kind: 'clip', id: 'ghost', origin: 'devB', seq: 1 },
        { kind: 'clip', id: 'gone', origin: 'devB', seq: 2 },
        { kind: 'purge', id: 'gone', origin: 'devB', seq: 3 },
      ],
      vector: { devB: 3 },
    });
    await a.storage.recordPurged(['gone']);
    const read = await a.replica.readRange('devB', 0, 3, 200);
    expect(read.unserved).toEqual([1]);
    expect(read.records.map((r) => r.kind)).toEqual(['purge']);
  });

  it('gives its records new numbers when its own origin comes back beyond its counter', async () => {
    const a = await device('devA');
    await write(a, 'mine1', 'one');
    await write(a, 'mine2', 'two');
    const reused = (id: string, seq: number): SyncRecord => ({ ...incomingClip(id, id, seq), versions: { devA: seq } });
    const result = await a.replica.applyRange({ origin: 'devA', after: 2, upTo: 4, records: [reused('old3', 3), reused('old4', 4)] });
    expect(result).toMatchObject({ advanced: true, restamped: true });
    const versions = await a.storage.getSyncVersions([{ kind: 'clip', id: 'mine1' }, { kind: 'clip', id: 'mine2' }]);
    expect(versions.every((v) => v.seq > 4)).toBe(true);
    expect(await a.replica.holesFor('anyone', 10)).toEqual([
      { origin: 'devA', seq: 1 },
      { origin: 'devA', seq: 2 },
    ]);
  });
});

describe('restampRecords', () => {
  it('numbers the given syncable clips afresh and leaves collections and ephemeral clips alone', async () => {
    const a = await device('devA');
    await write(a, 'keep', 'one');
    await write(a, 'flash', 'two', { ephemeral: true });
    await a.storage.commitCollectionMutation(collectionRecord(), [{ kind: 'collection', collection: collectionRecord() }]);
    const counts = await restampRecords(a.storage, { clipIds: ['keep', 'flash', 'keep'], collectionIds: [] });
    expect(counts).toEqual({ clips: 1, collections: 0 });
    const versions = await a.storage.getSyncVersions([
      { kind: 'clip', id: 'keep' },
      { kind: 'collection', id: 'col-1' },
    ]);
    expect(Object.fromEntries(versions.map((v) => [v.id, v.seq]))).toEqual({ keep: 4, 'col-1': 3 });
    expect(a.storage.pendingChanges().length).toBe(0);
  });
});
