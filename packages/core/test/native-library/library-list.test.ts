import { describe, expect, it } from 'vitest';

import { HELD_BODY_CHARS, HELD_PREVIEW_CHARS } from '../../src/clips/clip-item.ts';
import { COUNTING_RECHECK_MS } from '../../src/native-library/library-list.ts';
import { NativeLibrary } from '../../src/native-library/native-library.ts';
import { FakeBackEnd, manyClips, settle } from './fake-back-end.ts';

function setUp(clips = manyClips(5)) {
  const back = new FakeBackEnd();
  back.clips = clips;
  const library = new NativeLibrary(back.port);
  return { back, library };
}

const ids = (items: readonly { id: string }[]) => items.map((item) => item.id);

describe('LibraryList start-up', () => {
  it('loads the start-up page, counters and collection counts', async () => {
    const { back, library } = setUp([...manyClips(3), { id: 'p', copiedAt: '2026-01-01T00:00:00.000Z', pinned: true, collectionIds: ['k'] }]);
    const list = library.list('main');
    await list.start();
    await settle();
    expect(ids(list.snapshot)).toEqual(['c0000', 'c0001', 'c0002', 'p']);
    expect(list).toMatchObject({ loaded: true, failed: false, started: true, hasMore: false, totalCount: 4 });
    expect(list.counts).toEqual({ total: 4, pinned: 1, concealed: 0, trash: 0 });
    expect(list.collectionCounts).toEqual({ k: 1 });
    expect(back.count('library_total_count')).toBe(1);
    expect(list.listening).toBe(true);
  });

  it('while the back end is counting, shows no count and reads the counters again until they are the library\'s', async () => {
    const { back, library } = setUp([...manyClips(3), { id: 'p', copiedAt: '2026-01-01T00:00:00.000Z', pinned: true, collectionIds: ['k'] }]);
    back.countingReplies = 3;
    const list = library.list('main');
    let sawCounting = false;
    list.subscribe(() => {
      if (list.counting) sawCounting ||= list.totalCount === undefined && list.counts === undefined;
    });
    await list.start();
    expect(ids(list.snapshot)).toHaveLength(4);
    for (let round = 0; round < 20 && list.counting; round += 1) await settle();
    expect(sawCounting).toBe(true);
    expect(list.counting).toBe(false);
    expect(list.counts).toEqual({ total: 4, pinned: 1, concealed: 0, trash: 0 });
    expect(list.totalCount).toBe(4);
    expect(list.collectionCounts).toEqual({ k: 1 });
    // The first bundle and two re-reads said "counting"; each re-read waited its interval.
    expect(back.count('app_bootstrap')).toBe(4);
    expect(back.sleeps).toEqual([COUNTING_RECHECK_MS, COUNTING_RECHECK_MS, COUNTING_RECHECK_MS]);
  });

  it('retries three times, 120, 240 and 360 ms apart, and loads on the fourth call', async () => {
    const { back, library } = setUp();
    back.failures.set('app_bootstrap', 3);
    const list = library.list('strip');
    await list.start();
    expect(back.sleeps).toEqual([120, 240, 360]);
    expect(list).toMatchObject({ loaded: true, failed: false, bootstrapAttempt: 0 });
    expect(list.snapshot).toHaveLength(5);
    expect(back.logs.filter((entry) => entry.event === 'library.native.bootstrap.retry').map((entry) => entry.fields)).toEqual([
      { surface: 'strip', attempt: 1, inMs: 120 },
      { surface: 'strip', attempt: 2, inMs: 240 },
      { surface: 'strip', attempt: 3, inMs: 360 },
    ]);
  });

  it('falls back after the third retry fails and can start again later', async () => {
    const { back, library } = setUp();
    back.failures.set('app_bootstrap', 4);
    const list = library.list('strip');
    await list.start();
    expect(back.sleeps).toEqual([120, 240, 360]);
    expect(list).toMatchObject({ failed: true, loaded: true, started: false, snapshot: [] });
    expect(library.isActive('strip')).toBe(false);
    const warning = back.logs.find((entry) => entry.event === 'library.native.bootstrap.failed');
    expect(warning).toMatchObject({ level: 'warn', fields: { surface: 'strip', fallback: 'legacy', attempts: 4 } });

    await list.start();
    expect(list.snapshot).toHaveLength(5);
    expect(list.started).toBe(true);
  });

  it.each([
    ['0', false],
    ['1', true],
    [undefined, true],
  ])('switch value %s: native list on is %s', async (value, on) => {
    const { back, library } = setUp();
    if (value !== undefined) back.switches.strip = value;
    expect(library.enabled('strip')).toBe(on);
    await library.list('strip').start();
    expect(back.count('app_bootstrap')).toBe(on ? 1 : 0);
  });

  it('shares one running start', async () => {
    const { back, library } = setUp();
    const list = library.list('tray');
    await Promise.all([list.start(), list.start()]);
    expect(back.count('app_bootstrap')).toBe(1);
  });
});

describe('LibraryList paging', () => {
  it.each([
    ['strip', 1000],
    ['tray', 20],
  ] as const)('the %s list never holds more than %i items, and says it stopped there', async (surface, cap) => {
    const { library } = setUp(manyClips(2300));
    const list = library.list(surface);
    await list.start();
    for (let round = 0; round < 30 && list.hasMore; round += 1) await list.loadMore();
    await list.loadMore();
    expect(list.snapshot.length).toBeLessThanOrEqual(cap);
    expect(list.snapshot).toHaveLength(cap);
    expect(list.hasMore).toBe(false);
    expect(list.capped).toBe(true);
    await list.reload();
    await list.refreshItems(['c1299']);
    expect(list.snapshot.length).toBeLessThanOrEqual(cap);
  });

  it('the main list pages through everything in order without repeats, past any other list\'s cap', async () => {
    const { library } = setUp(manyClips(2300));
    const list = library.list('main');
    await list.start();
    while (list.hasMore) await list.loadMore();
    expect(ids(list.snapshot)).toEqual(manyClips(2300).map((clip) => clip.id));
    expect(list.capped).toBe(false);
  });

  it('a new query replaces the list, and an older answer is dropped', async () => {
    const { back, library } = setUp([...manyClips(3), { id: 'p', copiedAt: '2026-01-01T00:00:00.000Z', pinned: true }]);
    const list = library.list('main');
    await list.start();
    let release!: () => void;
    back.gates.set('library_page', new Promise<void>((resolve) => (release = resolve)));
    const stale = list.setQuery({ pinned: false });
    await settle();
    back.gates.delete('library_page');
    await list.setQuery({ pinned: true });
    release();
    await stale;
    expect(ids(list.snapshot)).toEqual(['p']);
    expect(list.loaded).toBe(true);
    const before = back.count('library_page');
    await list.setQuery({ pinned: true, limit: 5 });
    expect(back.count('library_page')).toBe(before);
  });

  it('a failed query keeps the items and logs a warning', async () => {
    const { back, library } = setUp();
    const list = library.list('main');
    await list.start();
    back.failures.set('library_page', 1);
    await list.setQuery({ types: ['code'] });
    expect(list).toMatchObject({ failed: true, loaded: true });
    expect(list.snapshot).toHaveLength(5);
    expect(back.logs.some((entry) => entry.event === 'library.native.query.failed' && entry.fields.surface === 'main')).toBe(true);
  });

  it('keeps an unchanged item object across a reload, and its fetched card preview', async () => {
    const { back, library } = setUp();
    const list = library.list('strip');
    await list.start();
    await settle();
    const first = list.snapshot[0];
    expect(first?.cardPreview).toBe('text of c0000');
    await list.reload();
    expect(list.snapshot[0]).toBe(first);
    back.clips[1] = { ...back.clips[1]!, pinned: true };
    await list.reload();
    expect(list.snapshot[1]).not.toBe(first);
    expect(list.snapshot[1]).toMatchObject({ pinned: true, cardPreview: 'text of c0001' });
  });

  it('runs one reload at a time and shares one queued run', async () => {
    const { back, library } = setUp();
    const list = library.list('main');
    await list.start();
    const before = back.count('library_page');
    await Promise.all([list.reload(), list.reload(), list.reload()]);
    expect(back.count('library_page') - before).toBe(2);
  });
});

describe('LibraryList failures and card previews', () => {
  it('a failed page reaches the loadMore caller; a failed reload keeps the items and logs', async () => {
    const { back, library } = setUp(manyClips(150));
    const list = library.list('main');
    await list.start();
    back.failures.set('library_page', 2);
    await expect(list.loadMore()).rejects.toThrow('library_page failed');
    expect(list.loadingMore).toBe(false);
    await list.reload();
    expect(list).toMatchObject({ failed: true });
    expect(list.snapshot).toHaveLength(100);
    expect(back.logs.some((entry) => entry.event === 'library.native.reload.failed')).toBe(true);
    await list.reload();
    expect(list.failed).toBe(false);
  });

  it('asks card previews in chunks of 400, skips concealed clips and marks clips without one', async () => {
    const clips = manyClips(900);
    clips[1] = { ...clips[1]!, sensitive: true };
    clips[2] = { ...clips[2]!, text: '' };
    const { back, library } = setUp(clips);
    const list = library.list('main');
    await list.start();
    while (list.hasMore) await list.loadMore();
    back.calls.length = 0;
    await library.previewMainCards(list.snapshot.map((item) => item.id));
    const asked = back.calls.filter((call) => call.command === 'clip_card_previews').map((call) => (call.args.ids as string[]).length);
    expect(asked).toEqual([400, 400, 99]);
    expect(list.snapshot[0]?.cardPreview).toBe('text of c0000');
    expect(list.snapshot[1]).not.toHaveProperty('cardPreview');
    expect(list.snapshot[2]?.cardPreview).toBe('');
    await library.previewMainCards(list.snapshot.map((item) => item.id));
    expect(back.count('clip_card_previews')).toBe(3);
  });
});

describe('LibraryList change events', () => {
  async function started(surface: 'main' | 'strip', clips = manyClips(5)) {
    const { back, library } = setUp(clips);
    const list = library.list(surface);
    await list.start();
    await settle();
    back.calls.length = 0;
    return { back, library, list };
  }

  it('a membership change is ignored by the list of the surface that made it and applied elsewhere', async () => {
    for (const [surface, applied] of [['main', false], ['strip', true]] as const) {
      const { back } = await started(surface);
      back.emit({ operation: 'membership', origin: 'main', ids: ['c0001'] });
      await settle();
      expect(back.count('clip_detail')).toBe(applied ? 1 : 0);
    }
  });

  it.each([
    ['delete', ['c0001']],
    ['reset', []],
    ['upsert', []],
  ])('"%s" reloads the list', async (operation, changed) => {
    const { back } = await started('main');
    back.emit({ operation, ids: changed });
    await settle();
    expect(back.count('library_page')).toBe(1);
    expect(back.count('clip_detail')).toBe(0);
  });

  it('an upsert of a long text brings only its start over, which the list holds as its preview', async () => {
    const { back, list } = await started('main');
    const text = `{{name}} ${'z'.repeat(HELD_BODY_CHARS)}`;
    back.clips.push(
      { id: 'long', text, copiedAt: '2026-04-30T10:00:00.000Z' },
      { id: 'short', text: 'short', copiedAt: '2026-04-30T09:00:00.000Z' },
      { id: 'secret', text, sensitive: true, copiedAt: '2026-04-30T08:00:00.000Z' },
    );
    back.emit({ operation: 'upsert', ids: ['long', 'short', 'secret'] });
    await settle();
    expect(back.calls.filter((call) => call.command === 'clip_detail').map((call) => call.args)).toEqual([
      { id: 'long', heldChars: HELD_BODY_CHARS },
      { id: 'short', heldChars: HELD_BODY_CHARS },
      { id: 'secret', heldChars: HELD_BODY_CHARS },
    ]);
    const [long, short, secret] = list.snapshot;
    // A concealed clip shows neither the start of its text nor its length.
    expect(secret).toMatchObject({ id: 'secret', concealed: true });
    expect(secret?.cardPreview).toBeUndefined();
    expect(secret?.charCount).toBeUndefined();
    expect(long?.body).toBeUndefined();
    // Still a template: the back end tells the placeholders of the whole text.
    expect(long).toMatchObject({ id: 'long', kind: 'template', cardPreview: text.slice(0, HELD_PREVIEW_CHARS), charCount: text.length });
    expect(short).toMatchObject({ id: 'short', body: 'short' });
  });

  it('an upsert with ids refreshes only those clips, then the counters', async () => {
    const { back, list, library } = await started('main');
    const seen: (readonly string[] | null)[] = [];
    library.onChange((changed) => seen.push(changed));
    const untouched = list.snapshot[0];
    back.clips.push({ id: 'new', copiedAt: '2026-04-30T10:00:00.000Z' });
    back.emit({ operation: 'upsert', ids: ['new', 'new'] });
    await settle();
    expect(back.calls.map((call) => call.command)).toEqual(['clip_detail', 'app_bootstrap']);
    expect(ids(list.snapshot)).toEqual(['new', 'c0000', 'c0001', 'c0002', 'c0003', 'c0004']);
    expect(list.snapshot[1]).toBe(untouched);
    expect(list.counts?.total).toBe(6);
    expect(seen).toEqual([['new', 'new']]);
  });

  it('drops a trashed clip unless deleted clips are asked for, and an unpinned one from a pinned list', async () => {
    const { back, list } = await started('main');
    back.clips[2] = { ...back.clips[2]!, deletedAt: '2026-05-01T00:00:00.000Z' };
    await list.refreshItems(['c0002']);
    expect(ids(list.snapshot)).not.toContain('c0002');
    await list.setQuery({ includeDeleted: true });
    await list.refreshItems(['c0002']);
    expect(ids(list.snapshot)).toContain('c0002');

    back.clips[0] = { ...back.clips[0]!, pinned: true };
    await list.setQuery({ pinned: true });
    expect(ids(list.snapshot)).toEqual(['c0000']);
    back.clips[0] = { ...back.clips[0]!, pinned: false };
    await list.refreshItems(['c0000']);
    expect(list.snapshot).toEqual([]);
  });

  it('moves a clip copied again to the top', async () => {
    const { back, list } = await started('main');
    back.clips[3] = { ...back.clips[3]!, copiedAt: '2026-04-30T11:00:00.000Z' };
    await list.refreshItems(['c0003']);
    expect(ids(list.snapshot)).toEqual(['c0003', 'c0000', 'c0001', 'c0002', 'c0004']);
  });

  it('an older clip waits for its page while more pages exist, and is appended when none do', async () => {
    const old = { id: 'old', copiedAt: '2020-01-01T00:00:00.000Z' };
    const paged = await started('main', manyClips(150));
    paged.back.clips.push(old);
    await paged.list.refreshItems(['old']);
    expect(ids(paged.list.snapshot)).not.toContain('old');

    const whole = await started('main', manyClips(3));
    whole.back.clips.push(old);
    await whole.list.refreshItems(['old']);
    expect(ids(whole.list.snapshot)).toEqual(['c0000', 'c0001', 'c0002', 'old']);
  });
});

describe('LibraryList counters', () => {
  it('keeps a local collection count until the back end agrees with it', async () => {
    const { back, library } = setUp([{ id: 'a', copiedAt: '2026-04-01T00:00:00.000Z', collectionIds: ['k'] }]);
    const list = library.list('main');
    await list.start();
    library.adjustCollectionCount('k', 2);
    library.adjustCollectionCount('k', -5);
    expect(list.collectionCounts.k).toBe(0);
    library.adjustCollectionCount('k', 1);
    await list.reloadCounts();
    expect(list.collectionCounts.k).toBe(1);
    back.clips.push({ id: 'b', copiedAt: '2026-04-02T00:00:00.000Z', collectionIds: ['k'] });
    await list.reloadCounts();
    expect(list.collectionCounts.k).toBe(2);
  });

  it('an optimistic pin changes every list holding the clip and the pinned count', async () => {
    const { library } = setUp();
    const main = library.list('main');
    const strip = library.list('strip');
    await Promise.all([main.start(), strip.start()]);
    library.optimisticPinned('c0001', true);
    library.optimisticPinned('c0001', true);
    for (const list of [main, strip]) {
      expect(list.snapshot[1]).toMatchObject({ pinned: true, favorite: true });
      expect(list.counts?.pinned).toBe(1);
    }
  });
});
