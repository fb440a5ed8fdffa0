// Restoring archives by merge and by replace, over a library in memory: what is imported and skipped,
// re-sealing under the current key, and a failed or cancelled replace put back.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { sealManifest, writeArchivePrefix } from '../../src/backup/archive.ts';
import { IMPORT_CHUNK_BYTES } from '../../src/backup/commands.ts';
import type { ChosenFile, OpenedImport } from '../../src/backup/contract.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { header, snapshot } from './fixtures.ts';
import { BackupLibrary, openAny } from './manager-fixture.ts';

const plain = (e: { iv: string; ciphertext: string; keyId: string }) => ({ iv: e.iv, ciphertext: e.ciphertext, keyId: e.keyId });
const bytes = (seed: number, size: number) => Uint8Array.from({ length: size }, (_, i) => (seed + i * 13) & 0xff);

/** A chosen file over bytes, counting the slices read. */
function chosen(data: Uint8Array, onSlice: () => void = () => undefined): ChosenFile {
  return {
    size: data.length,
    slice: (start, end) => ({
      arrayBuffer: async () => {
        onSlice();
        return data.slice(start, end).buffer;
      },
    }),
    text: async () => new TextDecoder().decode(data),
  };
}

/** Exports the library and answers the saved file's bytes. */
async function exported(library: BackupLibrary): Promise<Uint8Array> {
  const result = await library.manager.exportToFile({ pictures: true });
  return library.backEnd.saved.get(result.path!.split('/').at(-1)!)!;
}

async function seeded(): Promise<BackupLibrary> {
  const library = new BackupLibrary();
  await library.addCollection('c1');
  await library.addText('a', 'alpha', { pinned: true });
  await library.addText('b', 'beta', { collectionIds: ['c1'], members: { c1: { present: true, clock: { counter: 9, deviceId: 'x' } } } });
  await library.addBlobClip('p', 'image', bytes(5, 400));
  return library;
}

/** A second library holding the same keys, empty. */
function sibling(library: BackupLibrary): BackupLibrary {
  return new BackupLibrary(library.group, library.retired);
}

describe('restoring an archive', () => {
  it('merges everything into an empty library, then nothing the second time', async () => {
    const source = await seeded();
    const file = await exported(source);
    const target = sibling(source);

    const first = await target.manager.import(await target.manager.openImport(chosen(file)), 'merge');
    expect(first).toEqual({ imported: 3, skipped: 0, collections: 1, skippedPictures: 0, outsideRetention: 0 });
    expect(await target.texts()).toEqual(await source.texts());
    expect((await target.storage.getClip('a'))!.pinned).toBe(true);
    expect((await target.storage.getClip('b'))!.collectionIds).toEqual(['c1']);
    const picture = (await target.storage.getClip('p'))!.blob!;
    expect(await target.blobStore.get(picture.id)).toEqual(await source.blobStore.get(picture.id));
    expect(target.backEnd.archives.size).toBe(0);

    const again = await target.manager.import(await target.manager.openImport(chosen(file)), 'merge');
    expect(again).toMatchObject({ imported: 0, skipped: 3, collections: 0 });
  });

  it('restores a retired-key archive with every content and rich text under the current key', async () => {
    const golden = JSON.parse(readFileSync(new URL('../../../../testdata/backup/golden.json', import.meta.url), 'utf8')) as {
      keys: GroupKey[];
    };
    const [current, retired] = golden.keys as [GroupKey, GroupKey];
    const file = new Uint8Array(readFileSync(new URL('../../../../testdata/backup/retired-key.vondo', import.meta.url)));
    const rotated = newGroupKey();
    const target = new BackupLibrary(rotated, [current, retired]);
    const result = await target.manager.import(await target.manager.openImport(chosen(file)), 'replace');
    expect(result.imported).toBeGreaterThan(0);
    for (const clip of await target.storage.listClips()) {
      expect(clip.content.keyId).toBe(rotated.id);
      expect(() => openAny([rotated], clip.content)).not.toThrow();
    }

    // An archive of this computer from before the key changed, with rich text.
    const before = new BackupLibrary();
    await before.addText('rich', 'bold', { html: plain(sealText(before.group, '<b>bold</b>')) });
    const older = await exported(before);
    const after = new BackupLibrary(newGroupKey(), [before.group]);
    await after.manager.import(await after.manager.openImport(chosen(older)), 'merge');
    const rich = (await after.storage.getClip('rich'))!;
    expect([rich.content.keyId, rich.html!.keyId]).toEqual([after.group.id, after.group.id]);
    expect(openAny([after.group], rich.html!)).toBe('<b>bold</b>');
  });

  it('in a replace imports two clips of one hash once and never brings back a clip purged here', async () => {
    const source = new BackupLibrary();
    await source.addText('twin-1', 'same');
    await source.addText('twin-2', 'same');
    await source.addText('gone', 'purged here');
    const file = await exported(source);
    const target = sibling(source);
    await target.addText('mine', 'my own clip');
    await target.storage.recordPurged(['gone']);

    const result = await target.manager.import(await target.manager.openImport(chosen(file)), 'replace');
    expect(result).toMatchObject({ imported: 1, skipped: 2 });
    expect([...(await target.texts()).keys()]).toEqual(['twin-1']);
    expect((await target.storage.getClip('mine'))!.deletedAt).toBeDefined();
  });

  it('puts the library back when a replace fails after clearing, or is cancelled there', async () => {
    const source = await seeded();
    const file = await exported(source);

    // A damaged picture fails the restore after the library was cleared.
    const damaged = sibling(source);
    await damaged.addCollection('mine-c');
    await damaged.addText('mine', 'my own clip');
    const opened = await damaged.manager.openImport(chosen(file));
    const archive = damaged.backEnd.archives.get((opened as Extract<OpenedImport, { kind: 'archive' }>).archive.name)!;
    archive[archive.length - 1]! ^= 0xff;
    await expect(damaged.manager.import(opened, 'replace')).rejects.toThrow('A picture in this backup is damaged.');
    expect((await damaged.storage.getClip('mine'))!.deletedAt).toBeUndefined();
    expect((await damaged.storage.listCollections()).map((c) => c.id)).toContain('mine-c');
    expect(damaged.manager.replaced).toBeNull();
    expect(damaged.backEnd.archives.size).toBe(0);

    // Cancelled once the library was cleared: put back, and the cancel is what the caller hears.
    const cancelled = sibling(source);
    await cancelled.addText('mine', 'my own clip');
    const abort = new AbortController();
    const clearAll = cancelled.manager.host.clearAll;
    (cancelled.manager.host as { clearAll: typeof clearAll }).clearAll = async () => {
      const ids = await clearAll();
      abort.abort();
      return ids;
    };
    const failure = await cancelled.manager.import(await cancelled.manager.openImport(chosen(file)), 'replace', abort.signal).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: 'AbortError', message: 'Restore cancelled' });
    expect((await cancelled.storage.getClip('mine'))!.deletedAt).toBeUndefined();
    expect(await cancelled.storage.getClip('a')).toBeNull();

    // When putting back fails too, the user is told where the clips are.
    const stuck = sibling(source);
    await stuck.addText('mine', 'my own clip');
    stuck.restoreFails = true;
    const broken = await stuck.manager.openImport(chosen(file));
    const bytesOf = stuck.backEnd.archives.get((broken as Extract<OpenedImport, { kind: 'archive' }>).archive.name)!;
    bytesOf[bytesOf.length - 1]! ^= 0xff;
    await expect(stuck.manager.import(broken, 'replace')).rejects.toThrow(
      'Restore failed and the library could not be put back. Your clips are in Trash: restore them from there.',
    );
  });

  it('restamps records in a replace and keeps their stamps in a merge', async () => {
    const source = await seeded();
    const file = await exported(source);
    const merged = sibling(source);
    await merged.manager.import(await merged.manager.openImport(chosen(file)), 'merge');
    const original = (await source.storage.getClip('b'))!;
    expect((await merged.storage.getClip('b'))!.fieldsClock).toEqual(original.fieldsClock);
    const replaced = sibling(source);
    await replaced.manager.import(await replaced.manager.openImport(chosen(file)), 'replace');
    const restamped = (await replaced.storage.getClip('b')) as ClipRecord;
    expect(restamped.fieldsClock.deviceId).toBe('device-a');
    expect(restamped.members.c1!.clock).not.toEqual(original.members.c1!.clock);
    expect(restamped.members.c1!.present).toBe(true);
  });
});

describe('opening a backup file', () => {
  it('stops copying before the next chunk when cancelled, and discards the partial copy', async () => {
    const source = new BackupLibrary();
    for (const n of [1, 2, 3]) await source.addText(`big-${n}`, String(n).repeat(3 * 1024 * 1024), { preview: 'big' });
    const file = await exported(source);
    expect(file.length).toBeGreaterThan(IMPORT_CHUNK_BYTES);
    const target = sibling(source);
    const abort = new AbortController();
    let slices = 0;
    const failure = await target.manager
      .openImport(
        chosen(file, () => {
          slices += 1;
          if (slices === 2) abort.abort();
        }),
        abort.signal,
      )
      .catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: 'AbortError', message: 'Restore cancelled' });
    expect(slices).toBe(2);
    expect(target.backEnd.archives.size).toBe(0);
  });

  it('refuses a non-archive over 256 MiB without reading it, and a phone archive', async () => {
    const library = new BackupLibrary();
    let read = false;
    const huge: ChosenFile = {
      size: 268_435_457,
      slice: () => ({ arrayBuffer: async () => new Uint8Array(8).buffer }),
      text: async () => {
        read = true;
        return '';
      },
    };
    await expect(library.manager.openImport(huge)).rejects.toThrow('This file is not a Vondo backup.');
    expect(read).toBe(false);

    const manifest = snapshot(library.group);
    const phone = writeArchivePrefix({ ...header(manifest), platform: 'ios' }, sealManifest(manifest, library.group));
    await expect(library.manager.openImport(chosen(phone))).rejects.toThrow('This backup was made on a phone. Restore it from Vondo on your phone.');
    expect(library.backEnd.archives.size).toBe(0);
  });
});
