// Sync between a library on the real back end (SQLCipher rows, the native blob store) and one in
// memory: every message crosses as a sealed frame of bytes (v3, blob chunks as v4) and is opened at
// the other end, as on a link. Both ways: texts, pictures, an edit and a deletion. Skipped outside the
// desktop shell.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import { NativeBlobStore } from '../../src/blobs/store.ts';
import { openBlobBytes } from '../../src/keys/blob-bytes.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../../src/keys/identity.ts';
import { derivePairKey } from '../../src/keys/peers.ts';
import { canonicalText } from '../../src/records/canonical.ts';
import type { BlobRef, ClipRecord } from '../../src/records/types.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import type { Storage } from '../../src/storage/types.ts';
import type { BlobSeal, BlobSource } from '../../src/sync/blobs.ts';
import { directionLabel, FRAME_V3, FRAME_V4, openFrame, sealBlobFrame, sealFrame, type BlobDataMessage } from '../../src/sync/frames.ts';
import { SyncMesh } from '../../src/sync/mesh.ts';
import { SyncReplica } from '../../src/sync/replica.ts';
import { sealedTextClip } from '../records/fixtures.ts';
import { emptyLibrary } from '../storage/empty-library.ts';
import { Blobs } from './memory-blobs.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

/** The native blob store as the transfer sees it; the seals come from the records that name the blobs. */
class NativeBlobs implements BlobSource {
  readonly seals = new Map<string, BlobSeal>();
  constructor(
    readonly store: NativeBlobStore,
    readonly group: GroupKey,
  ) {}
  async read(id: string) {
    return this.store.get(id);
  }
  async seal(id: string) {
    return this.seals.get(id);
  }
  canOpen(keyId: string) {
    return keyId === this.group.id;
  }
  async namedKeyIds(id: string) {
    const seal = this.seals.get(id);
    return seal ? [seal.keyId] : [];
  }
  async expectedPlaintextBytes() {
    return undefined;
  }
  async write(id: string, bytes: Uint8Array, seal: BlobSeal | undefined) {
    if (!seal || !this.canOpen(seal.keyId)) return false;
    try {
      if (bytesToHex(sha256(openBlobBytes(this.group, seal, bytes))) !== id) return false;
    } catch {
      return false;
    }
    await this.store.put(id, bytes, { overwrite: true });
    this.seals.set(id, seal);
    return true;
  }
}

interface Side {
  readonly id: string;
  readonly storage: Storage;
  readonly mesh: SyncMesh;
  readonly blobs: BlobSource;
  counter: number;
}

function textClip(side: Side, group: GroupKey, id: string, text: string, extra: Partial<ClipRecord> = {}): ClipRecord {
  side.counter += 1;
  const clock = { tick: () => ({ counter: side.counter, deviceId: side.id }) };
  const updatedAt = `2026-03-01T10:00:${String(side.counter).padStart(2, '0')}.000Z`;
  return sealedTextClip({ group, clock }, text, { id, preview: text.slice(0, 80), title: '', createdAt: '2026-03-01T10:00:00.000Z', updatedAt, ...extra });
}

async function commit(side: Side, clip: ClipRecord): Promise<void> {
  await side.storage.commitClipMutations([clip], [{ kind: 'clip', clip }]);
  side.mesh.localChanged();
}

/** A picture clip naming its sealed blob. */
function pictureClip(side: Side, group: GroupKey, id: string, blob: BlobRef): ClipRecord {
  return { ...textClip(side, group, id, `picture ${id}`), type: 'image', blob };
}

/** `size` bytes standing in for a picture. */
const picture = (seed: number, size: number): Uint8Array => new Uint8Array(size).map((_, i) => (i * seed + (i >> 8)) % 251);

/** Every clip (trashed included), canonical, in id order. */
async function dump(storage: Storage): Promise<string> {
  const clips = await storage.listClips({ includeDeleted: true, includeExpired: true });
  return canonicalText({ clips: await storage.getClipRecords(clips.map((c) => c.id).sort()), collections: await storage.listCollections() });
}

if (invoke === undefined) {
  describe('sync between the back end and memory', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('sync between the back end and memory', () => {
    it('converges both ways over sealed frames, with pictures, an edit and a deletion', async () => {
      await emptyLibrary(invoke);
      const group = newGroupKey();
      const [identitySql, identityMem] = [newIdentity(), newIdentity()];
      const [sqlId, memId] = [deviceIdOf(identitySql.publicKey), deviceIdOf(identityMem.publicKey)];
      const pairKey = { [sqlId]: derivePairKey(identitySql, identityMem.publicKey, group), [memId]: derivePairKey(identityMem, identitySql.publicKey, group) };

      const sqlStorage = new SqlStorage({ invoke, groupKey: () => group });
      sqlStorage.setActiveGroupKey(group);
      await sqlStorage.ensureSyncOrigin(sqlId);
      const memStorage = new MemoryStorage();
      memStorage.setActiveGroupKey(group);
      await memStorage.ensureSyncOrigin(memId);
      const store = new NativeBlobStore(invoke);
      const nativeBlobs = new NativeBlobs(store, group);
      const memBlobs = new Blobs([group]);

      const sides: Record<string, Side> = {};
      const queue: (() => Promise<void>)[] = [];
      const versions = new Set<number>();
      for (const [id, storage, blobs] of [
        [sqlId, sqlStorage, nativeBlobs],
        [memId, memStorage, memBlobs],
      ] as const) {
        const replica = new SyncReplica(id, storage, { observeClock: () => undefined, ...(storage === sqlStorage ? { blobStore: store } : {}) });
        sides[id] = { id, storage, blobs, counter: 0, mesh: new SyncMesh({ replica, blobs }) };
      }
      const sql = sides[sqlId]!;
      const mem = sides[memId]!;

      // The link: each message is sealed for its recipient, passed as bytes and opened there.
      const send = (from: Side, to: Side) => (message: Readonly<Record<string, unknown>>) => {
        const label = directionLabel(from.id, to.id);
        const frame = message.t === 'blobData' ? sealBlobFrame(pairKey[from.id]!, message as unknown as BlobDataMessage, label) : sealFrame(pairKey[from.id]!, message, label);
        versions.add(frame[0]!);
        const bytes = frame.slice();
        queue.push(() => to.mesh.receive(from.id, openFrame((keyId) => (keyId === group.id ? pairKey[from.id] : undefined), bytes, label)));
      };
      const drain = async (): Promise<void> => {
        for (let steps = 0; steps < 20_000; steps += 1) {
          const next = queue.shift();
          if (next) {
            await next();
            continue;
          }
          for (let i = 0; i < 5 && queue.length === 0; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
          if (queue.length === 0) return;
        }
        throw new Error('the link was still busy after 20,000 frames');
      };
      const fetch = async (side: Side, id: string): Promise<boolean> => {
        let done: boolean | undefined;
        void side.mesh.requestBlob(id).then((ok) => (done = ok));
        for (let i = 0; i < 200 && done === undefined; i += 1) {
          await drain();
          await new Promise((resolve) => setTimeout(resolve, 5));
        }
        return done === true;
      };

      // Each side's own clips, a picture on each.
      const sqlPixels = picture(7, 600_000);
      const sealedSql = await store.sealPut!(sqlPixels, group);
      nativeBlobs.seals.set(sealedSql.id, { keyId: group.id, iv: sealedSql.iv });
      const memPixels = picture(11, 300_000);
      const memBlobId = memBlobs.add(memPixels, group);
      await commit(sql, textClip(sql, group, 'clip-sql-1', 'written on the back end'));
      await commit(sql, textClip(sql, group, 'clip-sql-2', 'to be deleted'));
      await commit(sql, pictureClip(sql, group, 'clip-sql-picture', { id: sealedSql.id, keyId: group.id, iv: sealedSql.iv, bytes: sqlPixels.length, mime: 'image/png' }));
      await commit(mem, textClip(mem, group, 'clip-mem-1', 'written in memory', { pinned: true }));
      await commit(mem, pictureClip(mem, group, 'clip-mem-picture', { id: memBlobId, keyId: group.id, iv: (await memBlobs.seal(memBlobId))!.iv, bytes: memPixels.length, mime: 'image/png' }));

      await sql.mesh.connect(memId, send(sql, mem));
      await mem.mesh.connect(sqlId, send(mem, sql));
      await drain();
      expect(await fetch(mem, sealedSql.id)).toBe(true);
      expect(await fetch(sql, memBlobId)).toBe(true);

      // An edit on the memory side of a clip the back end wrote; a deletion on the back end.
      const written = await memStorage.getClip('clip-sql-1');
      expect(written).not.toBeNull();
      await commit(mem, textClip(mem, group, 'clip-sql-1', 'edited in memory', { createdAt: written!.createdAt, fieldsClock: { counter: written!.fieldsClock.counter + 1, deviceId: memId } }));
      await sqlStorage.deleteClips(['clip-sql-2']);
      sql.mesh.localChanged();
      await drain();

      expect(await sqlStorage.syncVector()).toEqual(await memStorage.syncVector());
      expect(await dump(sqlStorage)).toBe(await dump(memStorage));
      expect(versions).toEqual(new Set([FRAME_V3, FRAME_V4]));
      // What the database holds, read back directly.
      const rows = (await invoke('database_select', { sql: 'SELECT id, pinned, deleted_at FROM clips ORDER BY id', params: [] })) as { id: string; pinned: number; deleted_at: string | null }[];
      const memClips = (await memStorage.listClips({ includeDeleted: true, includeExpired: true })).sort((a, b) => (a.id < b.id ? -1 : 1));
      expect(rows.map((row) => [row.id, Boolean(row.pinned), row.deleted_at ?? undefined])).toEqual(memClips.map((clip) => [clip.id, clip.pinned, clip.deletedAt]));
      expect(rows.map((row) => row.id)).toEqual(['clip-mem-1', 'clip-mem-picture', 'clip-sql-1', 'clip-sql-picture']);
      const edited = await sqlStorage.getClipRecords(['clip-sql-1']);
      expect(edited[0]?.text).toBe('edited in memory');
      expect(await memBlobs.read(sealedSql.id)).toEqual(await store.get(sealedSql.id));
      expect(Array.from((await store.getOpen!({ id: memBlobId, keyId: group.id, iv: (await memBlobs.seal(memBlobId))!.iv, bytes: memPixels.length }, group))!)).toEqual(Array.from(memPixels));
      await store.delete(sealedSql.id);
      await store.delete(memBlobId);
    });
  });
}
