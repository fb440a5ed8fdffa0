import { describe, expect, it, vi } from 'vitest';
import { sealText } from '../../src/keys/envelope.ts';
import { clipHash } from '../../src/records/hash.ts';
import { openEditWindow } from './edit-fixtures.ts';
import { Library, waitUntil } from './harness.ts';

const PROSE = 'We should meet next week to talk about the plan.';
const MARKERS = ['codeTypesRechecked', 'lostContentRestored', 'lostBodiesRefetched', 'provenBodiesResent'] as const;

/** A main window that does not own capture, so its background work runs only when asked. */
async function mainWindow(library: Library) {
  library.failing.set('claim_capture_owner', 'not the owner');
  return openEditWindow(library, { label: 'main' });
}

async function markers(library: Library): Promise<Record<string, unknown>> {
  const stored = (await library.storage.getSettings()) ?? {};
  return Object.fromEntries(MARKERS.map((marker) => [marker, stored[marker]]));
}

describe('one-time repairs', () => {
  it('retype misread code, restore content the preview proves, rewind for empty bodies, resend proven ones; once', async () => {
    const library = new Library();
    const w = await mainWindow(library);
    const group = w.engine.group;
    const cut = `${'z'.repeat(139)}…`;
    const [misread, chosen, lost, clipped, healthy, local] = await w.seed(
      { type: 'code', text: PROSE, meta: { language: 'Python', aiTypeSuggested: true } },
      { type: 'code', text: PROSE, meta: { typeOverridden: true } },
      { text: '', preview: 'the whole text', hash: clipHash('text', 'the whole text') },
      { text: '', preview: cut, hash: clipHash('text', 'z'.repeat(300)) },
      { text: 'healthy' },
      { text: 'mine only', meta: { localOnly: true } },
    );
    const rewind = vi.spyOn(library.memory, 'rewindSyncVector');
    await w.repo.runBackgroundWork();

    expect(await w.stored(misread!)).toMatchObject({ type: 'text', hash: clipHash('text', PROSE), meta: { intentAction: 'search' } });
    expect((await w.stored(misread!)).meta.language).toBeUndefined();
    expect((await w.stored(chosen!)).type).toBe('code');
    expect(w.text(await w.stored(lost!))).toBe('the whole text');
    expect(w.text(await w.stored(clipped!))).toBe('');
    expect(rewind).toHaveBeenCalledTimes(1);
    expect(w.log).toHaveBeenCalledWith('debug', 'library.lostBodies', { empty: 1 });
    expect(w.log).toHaveBeenCalledWith('debug', 'library.contentRestore', { count: 1, retyped: 0 });
    const resent = w.outboxClipIds();
    for (const id of [misread, chosen, lost, healthy]) expect(resent).toContain(id);
    expect(resent).not.toContain(clipped);
    expect(resent).not.toContain(local);
    expect(await markers(library)).toEqual(Object.fromEntries(MARKERS.map((marker) => [marker, true])));
    w.repo.close();

    // A later launch does none of them again.
    await library.memory.commitClipMutations([{ ...(await w.stored(healthy!)), type: 'code', content: sealText(group, PROSE) }], []);
    const later = await mainWindow(library);
    const commits = vi.spyOn(library.memory, 'commitClipMutations');
    const queued = vi.spyOn(library.memory, 'enqueueOutboxMany');
    await later.repo.runBackgroundWork();
    expect((await later.stored(healthy!)).type).toBe('code');
    expect(rewind).toHaveBeenCalledTimes(1);
    expect(commits).not.toHaveBeenCalled();
    expect(queued).not.toHaveBeenCalled();
    later.repo.close();
  });

  it('leaves the marker of a failing repair absent while the others complete', async () => {
    const library = new Library();
    const w = await mainWindow(library);
    await w.seed({ text: '', preview: '', hash: clipHash('text', 'lost') });
    vi.spyOn(library.memory, 'rewindSyncVector').mockRejectedValue(new Error('database is locked'));
    await w.repo.runBackgroundWork();
    expect(await markers(library)).toEqual({
      codeTypesRechecked: true,
      lostContentRestored: true,
      lostBodiesRefetched: undefined,
      provenBodiesResent: true,
    });
    expect(w.log).toHaveBeenCalledWith('error', 'library.lostBodies.failed', expect.anything());
    w.repo.close();
  });

  it('runs no repair outside the desktop shell', async () => {
    const library = new Library();
    const dedupeLibrary = vi.fn(async () => undefined);
    const w = library.window('main', { desktop: false, dedupe: { dedupeLibrary } });
    await w.repo.start();
    await waitUntil(() => dedupeLibrary.mock.calls.length === 1, 'the background work ends');
    expect(await markers(library)).toEqual(Object.fromEntries(MARKERS.map((marker) => [marker, undefined])));
    w.repo.close();
  });
});
