import { describe, expect, it, vi } from 'vitest';
import { CONCEAL_INCOMPLETE_NOTE, CONCEALED_NOTE, REVEAL_REFUSED_NOTE } from '../../src/library/bulk.ts';
import { WINDOW_LIST_LIMIT } from '../../src/library/repository.ts';
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import { openEditWindow } from './edit-fixtures.ts';

describe('bulk pins and expiry', () => {
  it('a second pin of the same clips changes nothing and offers no undo', async () => {
    const w = await openEditWindow();
    const ids = await w.seed({ text: 'a' }, { text: 'b' });
    const first = await w.repo.bulk.bulkSetPinned([...ids, ids[0]!, 'missing'], true);
    expect(first).toMatchObject({ changed: 2, label: 'Pinned 2 clips' });
    expect(w.commits).toHaveBeenCalledTimes(1);
    const second = await w.repo.bulk.bulkSetPinned(ids, true);
    expect(second).toEqual({ changed: 0, label: 'Pinned 0 clips' });
    expect(w.commits).toHaveBeenCalledTimes(1);
    await first.revert!();
    expect(w.repo.lists.getSnapshot().every((item) => !item.pinned)).toBe(true);
    w.repo.close();
  });

  it('undo gives each clip its own earlier expiry and leaves one already back alone', async () => {
    const w = await openEditWindow();
    const soon = new Date(Date.now() + 3_600_000).toISOString();
    const later = new Date(Date.now() + 7_200_000).toISOString();
    const all = new Date(Date.now() + 86_400_000).toISOString();
    const [a, b, c] = await w.seed({ text: 'a', expiresAt: soon }, { text: 'b', expiresAt: later }, { text: 'c' });
    const result = await w.repo.bulk.bulkSetExpiry([a!, b!, c!], all);
    expect(result.label).toBe('3 clips set to expire');
    await w.repo.edits.setExpiry(b!, later);
    w.commits.mockClear();
    await result.revert!();
    expect(w.commits.mock.calls[0]![0].map((clip) => clip.id).sort()).toEqual([a, c].sort());
    expect((await w.stored(a!)).expiresAt).toBe(soon);
    expect((await w.stored(b!)).expiresAt).toBe(later);
    expect((await w.stored(c!)).expiresAt).toBeUndefined();
    expect((await w.repo.bulk.bulkSetExpiry([a!], null)).label).toBe('Expiry removed from 1 clip');
    w.repo.close();
  });
});

describe('bulk collections', () => {
  it('adding to a local-only collection makes clips local-only, and undo leaves them so', async () => {
    const w = await openEditWindow();
    const vault = await w.repo.collections.createCollection('Vault');
    await w.repo.collections.setCollectionLocalOnly(vault, true);
    const [open, already] = await w.seed({ text: 'a' }, { text: 'b', meta: { localOnly: true } });
    const added = await w.repo.bulk.bulkSetCollection([open!, already!], vault, true);
    expect(added).toMatchObject({
      changed: 2,
      label: 'Added 2 clips to Vault',
      note: '1 clip stayed marked "this device only". Undo does not put private content back into sync.',
    });
    expect(w.outboxClipIds()).toEqual([]);
    expect(w.library.bus.sentOf(WINDOW_EVENTS.libraryChange).at(-1)).toMatchObject({ operation: 'membership' });
    await added.revert!();
    const clip = await w.stored(open!);
    expect(clip.collectionIds).toEqual([]);
    expect(clip.meta.localOnly).toBe(true);
    expect((await w.repo.bulk.bulkSetCollection([open!], 'nowhere', false)).label).toBe('Removed 0 clips from collection');
    w.repo.close();
  });

  it('changes membership only: the fields clock stays', async () => {
    const w = await openEditWindow();
    const col = await w.repo.collections.createCollection('Work');
    const [id] = await w.seed({ text: 'a' });
    const before = await w.stored(id!);
    await w.repo.bulk.bulkSetCollection([id!], col, true);
    const after = await w.stored(id!);
    expect(after.fieldsClock).toEqual(before.fieldsClock);
    expect(after.members[col]?.present).toBe(true);
    w.repo.close();
  });
});

describe('conceal and reveal in bulk', () => {
  it('with the reveal check refused, a reveal changes nothing', async () => {
    const w = await openEditWindow(undefined, { revealAllowed: false });
    const ids = await w.seed({ text: 'pin 1234', sensitive: true, title: 'Concealed', preview: '' }, { text: 'pin 5678', sensitive: true, title: 'Concealed', preview: '' });
    const result = await w.repo.bulk.bulkSetSensitive(ids, false);
    expect(result).toEqual({ changed: 0, label: '2 clips stayed concealed', note: REVEAL_REFUSED_NOTE });
    expect(w.commits).not.toHaveBeenCalled();
    expect(w.library.commandsOf('authenticate_sensitive')).toHaveLength(1);
    expect((await w.stored(ids[0]!)).sensitive).toBe(true);
    w.repo.close();
  });

  it('reveals after the check, bringing the preview back', async () => {
    const w = await openEditWindow(undefined, { revealAllowed: true });
    const [id] = await w.seed({ text: 'pin 1234', sensitive: true, title: 'Concealed', preview: '' });
    expect(await w.repo.bulk.bulkSetSensitive([id!], false)).toEqual({ changed: 1, label: 'Revealed 1 clip' });
    expect(await w.stored(id!)).toMatchObject({ sensitive: false, preview: 'pin 1234', title: 'pin 1234' });
    w.repo.close();
  });

  it('a failed reveal check counts as refused', async () => {
    const w = await openEditWindow(undefined, { revealAllowed: true });
    const [id] = await w.seed({ text: 'x', sensitive: true });
    const failing = w.library.window('other', { invoke: async () => Promise.reject('polkit gone') });
    await failing.repo.start();
    expect(await failing.repo.authorizeReveal()).toBe(false);
    expect((await failing.repo.bulk.bulkSetSensitive([id!], false)).changed).toBe(0);
    failing.repo.close();
    w.repo.close();
  });

  it('conceals: the record is masked and synced, conflict backups go', async () => {
    const w = await openEditWindow();
    const [id, other] = await w.seed({ text: 'Dear {{name}}', title: 'Letter', meta: { originalTitle: 'x', url: 'u' } }, { text: 'y', sensitive: true });
    const local = await w.stored(id!);
    await w.repo.syncHooks.concurrentEdit({ merged: local, local, localText: 'Dear {{name}}' });
    expect(await w.repo.edits.listRevisions(id!)).toHaveLength(1);
    const result = await w.repo.bulk.bulkSetSensitive([id!, other!], true);
    expect(result).toEqual({ changed: 1, label: 'Concealed 1 clip', note: CONCEALED_NOTE });
    expect(await w.stored(id!)).toMatchObject({ sensitive: true, title: 'Concealed', preview: '', meta: {} });
    expect(w.text(await w.stored(id!))).toBe('Dear {{name}}');
    expect(w.outboxClipIds()).toEqual([id]);
    expect(await w.repo.edits.listRevisions(id!)).toEqual([]);
    w.repo.close();
  });

  it('marks a conceal incomplete when derived data cannot be deleted, and sweeps instead', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'secret words' });
    vi.spyOn(w.library.memory, 'deleteClipAiEnrichment').mockRejectedValue(new Error('locked'));
    const sweep = vi.spyOn(w.library.memory, 'garbageCollectDerived');
    const result = await w.repo.bulk.bulkSetSensitive([id!], true);
    expect(result).toMatchObject({ changed: 1, incomplete: true, note: CONCEAL_INCOMPLETE_NOTE });
    expect(sweep).toHaveBeenCalled();
    expect((await w.stored(id!)).sensitive).toBe(true);
    w.repo.close();
  });
});

describe('local-only and trash in bulk', () => {
  it('notes clips that had likely synced; none when no other device is paired', async () => {
    const w = await openEditWindow();
    const [a, b] = await w.seed({ text: 'a' }, { text: 'b' });
    expect(await w.repo.bulk.bulkSetLocalOnly([a!])).toEqual({ changed: 1, label: '1 clip kept on this device only' });
    await w.library.memory.upsertDevice({
      id: 'peer',
      name: 'Laptop',
      platform: 'linux',
      lastSeenAt: new Date().toISOString(),
      publicKey: 'pk',
      paired: true,
      online: false,
      isCurrent: false,
      trustState: 'trusted',
    });
    await w.repo.devices.refresh();
    expect(w.repo.bulk.hasLikelySynced(b!)).toBe(true);
    const result = await w.repo.bulk.bulkSetLocalOnly([a!, b!]);
    expect(result).toEqual({
      changed: 1,
      label: '1 clip kept on this device only',
      note: '1 clip had already synced. This stops future changes leaving; it does not recall what already did.',
    });
    expect(w.outboxClipIds()).toEqual([]);
    w.repo.close();
  });

  it('moves 1,500 clips to the trash with a grouped count, and undo restores them all', async () => {
    const w = await openEditWindow();
    const ids = await w.seed(...Array.from({ length: 1500 }, (_, i) => ({ text: `n${i}` })));
    const result = await w.repo.bulk.bulkRemove(ids);
    expect(result.label).toBe(`${(1500).toLocaleString()} clips moved to Trash`);
    expect(result.changed).toBe(1500);
    expect(w.repo.lists.getSnapshot()).toEqual([]);
    await result.revert!();
    expect(await w.library.memory.listClipSummaries()).toHaveLength(1500);
    expect(w.repo.lists.getSnapshot()).toHaveLength(WINDOW_LIST_LIMIT);
    expect(w.repo.lists.getTrashSnapshot()).toEqual([]);
    expect((await w.repo.bulk.bulkRemove([ids[0]!])).label).toBe('Clip moved to Trash');
    w.repo.close();
  });
});
