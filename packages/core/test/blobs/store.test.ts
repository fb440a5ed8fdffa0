import { describe, expect, it } from 'vitest';
import {
  blobIdOf,
  openBlob,
  openBlobText,
  shouldOffloadToBlob,
  storeBlob,
  storeBlobUnlessSame,
  utf8Length,
} from '../../src/blobs/blob-helpers.ts';
import { MemoryBlobStore, NativeBlobStore, createBlobStore, type BlobStore } from '../../src/blobs/store.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { FakeShell } from './fake-shell.ts';

const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);
const ID = 'a'.repeat(64);

describe('NativeBlobStore speaks the blob commands', () => {
  it.each([
    ['put', (s: BlobStore) => s.put(ID, bytes('x')), 'blob_put', bytes('x'), { 'vondo-blob-id': ID }],
    ['put with overwrite', (s: BlobStore) => s.put(ID, bytes('x'), { overwrite: true }), 'blob_put', bytes('x'), { 'vondo-blob-id': ID, 'vondo-blob-overwrite': '1' }],
    ['get', (s: BlobStore) => s.get(ID), 'blob_get', { id: ID }, undefined],
    ['has', (s: BlobStore) => s.has(ID), 'blob_has', { id: ID }, undefined],
    ['delete', (s: BlobStore) => s.delete(ID), 'blob_delete', { id: ID }, undefined],
    ['list', (s: BlobStore) => s.list(), 'blob_list', {}, undefined],
  ])('%s', async (_name, run, command, args, headers) => {
    const shell = new FakeShell();
    await run(new NativeBlobStore(shell.invoke));
    expect(shell.calls).toEqual([{ command, args, headers }]);
  });

  it('always sends the overwrite header with a seal, "0" when off', async () => {
    const shell = new FakeShell();
    const store = new NativeBlobStore(shell.invoke);
    const group = newGroupKey();
    await store.sealPut(bytes('p'), group);
    await store.sealPut(bytes('p'), group, { deterministicIv: true, overwrite: true });
    expect(shell.calls.map((c) => [c.command, c.args, c.headers])).toEqual([
      ['blob_seal', bytes('p'), { 'vondo-blob-key': group.key, 'vondo-blob-iv': 'random', 'vondo-blob-overwrite': '0' }],
      ['blob_seal', bytes('p'), { 'vondo-blob-key': group.key, 'vondo-blob-iv': 'deterministic', 'vondo-blob-overwrite': '1' }],
    ]);
  });

  it('reads binary replies: empty is absent, a leading 0 does not open', async () => {
    const replies: unknown[] = [new ArrayBuffer(0), new Uint8Array([7, 8]).buffer, new Uint8Array([0]).buffer, new Uint8Array([1, 9]).buffer, new Uint8Array([1]).buffer];
    const store = new NativeBlobStore(async () => replies.shift());
    const ref = { id: ID, keyId: 'k', iv: 'AAAAAAAAAAAAAAAA', bytes: 1 };
    expect(await store.get(ID)).toBeNull();
    expect(await store.get(ID)).toEqual(new Uint8Array([7, 8]));
    expect(await store.getOpen(ref, newGroupKey())).toBeNull();
    expect(await store.getOpen(ref, newGroupKey())).toEqual(new Uint8Array([9]));
    expect(await store.getOpen(ref, newGroupKey())).toEqual(new Uint8Array([]));
  });

  it('passes the back end\'s error texts on', async () => {
    const store = new NativeBlobStore(new FakeShell().invoke);
    await expect(store.put('ABC', bytes('x'))).rejects.toThrow('Not a blob id: ABC');
  });
});

describe('MemoryBlobStore', () => {
  it('keeps the first bytes unless told to overwrite', async () => {
    const store = new MemoryBlobStore();
    await store.put(ID, bytes('old'));
    await store.put(ID, bytes('new'));
    expect(await store.get(ID)).toEqual(bytes('old'));
    await store.put(ID, bytes('new'), { overwrite: true });
    expect(await store.get(ID)).toEqual(bytes('new'));
    expect(await store.list()).toEqual([ID]);
    await store.delete(ID);
    expect(await store.has(ID)).toBe(false);
    expect(await store.get(ID)).toBeNull();
  });

  it('is what a page outside the shell gets', () => {
    expect(createBlobStore(null)).toBeInstanceOf(MemoryBlobStore);
    expect(createBlobStore(new FakeShell().invoke)).toBeInstanceOf(NativeBlobStore);
  });
});

describe('blob helpers', () => {
  it.each([
    ['text', 1048576, false],
    ['text', 1048577, true],
    ['code', 2_000_000, true],
    ['image', 0, true],
    ['file', 10, true],
  ])('offloads a %s clip of %i bytes: %s', (type, size, offload) => {
    expect(shouldOffloadToBlob(type, size)).toBe(offload);
  });

  it('counts UTF-8 bytes and names blobs by their SHA-256', () => {
    expect(utf8Length('aé🙂')).toBe(7);
    expect(blobIdOf(new Uint8Array())).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  });

  describe.each([
    ['in the shell', () => new NativeBlobStore(new FakeShell().invoke)],
    ['in memory', () => new MemoryBlobStore()],
  ])('%s', (_name, makeStore) => {
    const group = newGroupKey();

    it('stores and opens, with the current key or a list that holds it', async () => {
      const store = makeStore();
      const ref = await storeBlob(store, group, bytes('picture'), 'image/png');
      expect(ref).toEqual({ id: blobIdOf(bytes('picture')), keyId: group.id, iv: expect.any(String), bytes: 7, mime: 'image/png' });
      expect(await openBlob(store, group, ref)).toEqual(bytes('picture'));
      expect(await openBlob(store, [newGroupKey(), group], ref)).toEqual(bytes('picture'));
      expect(await openBlobText(store, group, ref)).toBe('picture');
      expect(await openBlob(store, newGroupKey(), ref)).toBeNull();
      expect(await openBlob(store, { ...newGroupKey(), id: group.id }, ref)).toBeNull(); // wrong key bytes
      expect(await openBlob(store, group, { ...ref, id: 'b'.repeat(64) })).toBeNull(); // no file
    });

    it('gives the same reference twice with the deterministic IV, and replaces the file on overwrite', async () => {
      const store = makeStore();
      const first = await storeBlob(store, group, bytes('thumb'), undefined, { deterministicIv: true });
      expect(first).not.toHaveProperty('mime');
      expect(await storeBlob(store, group, bytes('thumb'), undefined, { deterministicIv: true })).toEqual(first);
      const random = await storeBlob(store, group, bytes('thumb'), undefined, { overwrite: true });
      expect(await openBlob(store, group, random)).toEqual(bytes('thumb'));
      expect(await openBlob(store, group, first)).toBeNull(); // the file now carries the new sealing
    });

    it('reuses a reference that already names the bytes', async () => {
      const store = makeStore();
      const picture = await storeBlob(store, group, bytes('same'), 'image/png');
      expect(await storeBlobUnlessSame(store, group, bytes('same'), 'image/png', picture)).toBe(picture);
      const other = await storeBlobUnlessSame(store, group, bytes('same'), 'image/png', { ...picture, bytes: 99 });
      expect(other).not.toBe(picture);
      expect(await openBlob(store, group, other)).toEqual(bytes('same'));
    });
  });

  it('does not call the store without the reference\'s key', async () => {
    const shell = new FakeShell();
    const ref = { id: ID, keyId: 'retired', iv: 'AAAAAAAAAAAAAAAA', bytes: 1 };
    expect(await openBlob(new NativeBlobStore(shell.invoke), [newGroupKey()], ref)).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  it('answers null when the command fails', async () => {
    const shell = new FakeShell();
    const group = newGroupKey();
    const store = new NativeBlobStore(shell.invoke);
    const ref = await storeBlob(store, group, bytes('x'), undefined);
    shell.failing.set('blob_open', 'Unable to read blob: Permission denied (os error 13)');
    expect(await openBlob(store, group, ref)).toBeNull();
  });

  it('in memory, overwriting deletes and rewrites the bytes', async () => {
    const store = new MemoryBlobStore();
    const group = newGroupKey();
    await store.put(blobIdOf(bytes('x')), bytes('garbage'));
    const ref = await storeBlob(store, group, bytes('x'), undefined, { overwrite: true });
    expect(await openBlob(store, group, ref)).toEqual(bytes('x'));
  });
});
