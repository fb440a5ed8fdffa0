// The blob store over the back end's real blob commands (inside the shell; skipped elsewhere).
import { describe, expect, it } from 'vitest';
import { blobIdOf } from '../../src/blobs/blob-helpers.ts';
import { collectUnreferencedBlobs } from '../../src/blobs/library-blobs.ts';
import { NativeBlobStore } from '../../src/blobs/store.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { sealBlobBytes } from '../../src/keys/blob-bytes.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('blob store on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('blob store on the back end', () => {
    const store = new NativeBlobStore(invoke);
    const text = new TextEncoder().encode('a picture, as far as the store knows');

    it('seals in the back end exactly as the front end does', async () => {
      const group = newGroupKey();
      const sealed = await store.sealPut!(text, group, { deterministicIv: true });
      const local = sealBlobBytes(group, text, { deterministicIv: true });
      expect(sealed.id).toBe(blobIdOf(text));
      expect(sealed.iv).toBe(local.iv);
      expect(Array.from((await store.get(sealed.id))!)).toEqual(Array.from(local.ciphertext));
      const opened = await store.getOpen!({ id: sealed.id, keyId: group.id, iv: sealed.iv, bytes: text.length, mime: 'text/plain' }, group);
      expect(new TextDecoder().decode(opened!)).toBe('a picture, as far as the store knows');
      expect(await store.list()).toContain(sealed.id);
      await store.delete(sealed.id);
      expect(await store.has(sealed.id)).toBe(false);
    });

    it('spares from collection a blob that another window wrote a moment ago, by the file\'s own time', async () => {
      const group = newGroupKey();
      const otherWindow = new NativeBlobStore(invoke);
      const written = await otherWindow.sealPut!(new TextEncoder().encode(`written in another window ${Date.now()}`), group);
      const listed = (await store.listModified!()).find((blob) => blob.id === written.id);
      expect(Math.abs(listed!.modifiedAt - Date.now())).toBeLessThan(60_000);
      // Nothing refers to it, and this store never wrote it.
      await collectUnreferencedBlobs({ listClipSummaries: async () => [] }, store);
      expect(await store.has(written.id)).toBe(true);
      await store.delete(written.id);
    });

    it('refuses ids that are not blob ids', async () => {
      await expect(invoke('blob_has', { id: '../../.bashrc' })).rejects.toBeTypeOf('string');
      await expect(invoke('blob_put', { id: 'x' })).rejects.toBe('blob_put takes a binary body');
    });
  });
}
