// The backup manager's writing side and its cloud backups, over a library in memory and a back end
// that keeps archives in memory.

import { describe, expect, it } from 'vitest';
import { archiveReader } from '../../src/backup/archive-files.ts';
import { openArchive } from '../../src/backup/archive.ts';
import { backupDeviceId, exportFileName } from '../../src/backup/write.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { BackupLibrary, NOW, openAny } from './manager-fixture.ts';

const bytes = (seed: number, size: number) => Uint8Array.from({ length: size }, (_, i) => (seed + i * 13) & 0xff);
const plain = (e: { iv: string; ciphertext: string; keyId: string }) => ({ iv: e.iv, ciphertext: e.ciphertext, keyId: e.keyId });

async function openWritten(library: BackupLibrary, name: string) {
  const size = library.backEnd.archives.get(name)?.length ?? library.backEnd.saved.get(name)?.length ?? 0;
  const invoke = library.backEnd.invoke as Parameters<typeof archiveReader>[0];
  return openArchive(archiveReader(invoke, { name, size }), library.engine.groups);
}

describe('writing a backup', () => {
  it('leaves out sensitive clips, pictures when asked and clips whose blob is missing, and counts them', async () => {
    const library = new BackupLibrary();
    await library.addText('text-1', 'hello');
    await library.addText('secret', 'hunter2', { sensitive: true });
    await library.addBlobClip('picture', 'image', bytes(1, 300));
    await library.addBlobClip('file', 'file', bytes(2, 200));
    const lost = await library.addBlobClip('lost-file', 'file', bytes(3, 100));
    await library.blobStore.delete(lost.blob!.id);

    const written = await library.manager.writeArchive({ pictures: false });
    expect(written.result).toMatchObject({ clips: 2, pictures: 0, skippedSensitive: 1, skippedPictures: 2, skippedUnreadable: 0 });
    const opened = await openWritten(library, written.archive.name);
    expect((opened.manifest.clips as ClipRecord[]).map((clip) => clip.id).sort()).toEqual(['file', 'text-1']);
    expect(opened.manifest.blobs.map((blob) => blob.size)).toEqual([(await library.blobStore.get((await library.storage.getClip('file'))!.blob!.id))!.length]);
    expect(opened.header).toMatchObject({ clips: 2, skippedSensitive: 1, skippedPictures: 2, platform: 'desktop' });
    expect(opened.manifest.skippedSensitive).toBe(opened.header.skippedSensitive);
    expect(opened.manifest.skippedPictures).toBe(opened.header.skippedPictures);
    expect(opened.header.deviceId).toBe(backupDeviceId(library.publicKey));
    expect(opened.header.deviceName).toBe('This computer');

    const withPictures = await library.manager.writeArchive({ pictures: true });
    expect(withPictures.result).toMatchObject({ clips: 3, pictures: 1, skippedPictures: 1 });
  });

  it('seals content and rich text under a retired key again under the current key; an unknown key counts as unreadable', async () => {
    const retired = newGroupKey();
    const library = new BackupLibrary(newGroupKey(), [retired]);
    await library.addText('old', 'from before', { html: plain(sealText(retired, '<b>from before</b>')) }, retired);
    await library.addText('stranger', 'unknown', {}, newGroupKey());

    const written = await library.manager.writeArchive({ pictures: true });
    expect(written.result).toMatchObject({ clips: 1, skippedUnreadable: 1 });
    const [clip] = (await openWritten(library, written.archive.name)).manifest.clips as ClipRecord[];
    expect(clip!.content.keyId).toBe(library.group.id);
    expect(clip!.html!.keyId).toBe(library.group.id);
    expect(openAny([library.group], clip!.html!)).toBe('<b>from before</b>');
  });

  it('discards the archive when appending the pictures fails, and after an export', async () => {
    const library = new BackupLibrary();
    await library.addBlobClip('picture', 'image', bytes(1, 64));
    library.backEnd.failing.set('backup_archive_append_blobs', 'The backups folder is full.');
    await expect(library.manager.exportToFile({ pictures: true })).rejects.toThrow('The backups folder is full.');
    expect(library.backEnd.archives.size).toBe(0);

    library.backEnd.failing.clear();
    const phases: string[] = [];
    const result = await library.manager.exportToFile({ pictures: true }, { onPhase: (phase) => phases.push(phase) });
    expect(phases).toEqual(['preparing', 'saving']);
    expect(result.path).toBe(`/home/user/Downloads/${exportFileName(NOW)}`);
    expect(library.backEnd.archives.size).toBe(0);
  });

  it('names an export by its local date and time', () => {
    const at = new Date(2026, 1, 3, 9, 5, 7).toISOString();
    expect(exportFileName(at)).toBe('vondo-backup-2026-02-03-09-05-07.vondo');
  });
});

describe('cloud backups', () => {
  const entry = (id: string, deviceId: string, createdAt: string, extra: Record<string, unknown> = {}) => ({
    id,
    platform: 'desktop',
    deviceId,
    deviceName: 'Desk',
    clips: 1,
    collections: 0,
    createdAt,
    legacy: false,
    ...extra,
  });

  it('keeps the three newest of this computer after a backup, leaving other computers and legacy entries', async () => {
    const library = new BackupLibrary();
    const own = backupDeviceId(library.publicKey);
    await library.storage.saveSettings({ retentionDays: 90 });
    library.cloud.entries = [
      ...[1, 2, 3, 4, 5].map((n) => entry(`own-${n}`, own, `2026-01-0${n}T00:00:00.000Z`, { groupKeyId: library.group.id })),
      entry('other', 'ffffffffffffffff', '2025-01-01T00:00:00.000Z', { groupKeyId: library.group.id }),
      entry('legacy', own, '2024-01-01T00:00:00.000Z', { platform: undefined, legacy: true }),
    ];
    await library.addText('text-1', 'hello');
    const phases: string[] = [];
    await library.manager.backupTo('googleDrive', { pictures: true }, { onPhase: (phase) => phases.push(phase) });
    expect(phases).toEqual(['connecting', 'preparing', 'uploading']);
    expect(library.cloud.entries.map((e) => e.id).sort()).toEqual(['file-1', 'legacy', 'other', 'own-4', 'own-5']);
    expect(library.settings.googleDriveBackupEnabled).toBe(true);
    expect(library.backEnd.archives.size).toBe(0);
  });

  it('lists archives under a held key, legacy entries by computer, and never phone backups', async () => {
    const library = new BackupLibrary();
    const own = backupDeviceId(library.publicKey);
    library.cloud.entries = [
      entry('mine', own, '2026-01-05T00:00:00.000Z', { groupKeyId: library.group.id }),
      entry('other-held', 'ffffffffffffffff', '2026-01-04T00:00:00.000Z', { groupKeyId: library.group.id, deviceName: undefined }),
      entry('other-foreign', 'ffffffffffffffff', '2026-01-03T00:00:00.000Z', { groupKeyId: 'someone-else' }),
      entry('phone', 'eeeeeeeeeeeeeeee', '2026-01-02T00:00:00.000Z', { platform: 'ios', groupKeyId: library.group.id }),
      entry('old-mine', own, '2025-01-01T00:00:00.000Z', { platform: undefined, legacy: true }),
      entry('old-other', 'dddddddddddddddd', '2025-01-02T00:00:00.000Z', { platform: undefined, legacy: true }),
    ];
    const listed = await library.manager.listBackups('googleDrive');
    expect(listed.map((e) => [e.id, e.deviceName, e.thisDevice, e.legacy])).toEqual([
      ['mine', 'Desk', true, false],
      ['other-held', 'Another computer', false, false],
      ['old-other', 'Older backup', false, true],
      ['old-mine', 'This computer', true, true],
    ]);
  });

  it('restores a cloud backup by merge, an archive or a legacy document, and discards the download', async () => {
    const source = new BackupLibrary();
    await source.addText('from-cloud', 'kept in the cloud');
    await source.manager.backupTo('googleDrive', { pictures: true });
    const target = new BackupLibrary(source.group);
    target.cloud.files.set('file-1', source.cloud.files.get('file-1')!);
    const legacy = { version: 2, exportedAt: NOW, collections: [], clips: [{ id: 'old', type: 'text', content: 'older backup', createdAt: NOW, collectionIds: [] }] };
    target.cloud.files.set('legacy-1', new TextEncoder().encode(JSON.stringify(legacy)));
    const listed = { provider: 'googleDrive' as const, createdAt: NOW, deviceName: 'Desk', clips: null, collections: null, thisDevice: true };
    const phases: string[] = [];
    const restored = await target.manager.restoreFromCloudBackup({ ...listed, id: 'file-1', legacy: false }, { onPhase: (phase) => phases.push(phase) });
    expect(phases).toEqual(['downloading', 'restoring']);
    expect(restored).toMatchObject({ imported: 1 });
    expect(await target.manager.restoreFromCloudBackup({ ...listed, id: 'legacy-1', legacy: true })).toMatchObject({ imported: 1 });
    expect([...(await target.texts()).values()].sort()).toEqual(['kept in the cloud', 'older backup']);
    expect(target.backEnd.archives.size).toBe(0);
  });

  it('refuses iCloud on this platform before anything is written', async () => {
    const library = new BackupLibrary();
    await expect(library.manager.backupTo('icloud', { pictures: true })).rejects.toThrow('iCloud backup is available only on a Mac.');
    expect(library.backEnd.calls).toEqual([]);
  });
});
