import { describe, expect, it } from 'vitest';

import { HELD_PREVIEW_CHARS } from '../../src/clips/clip-item.ts';
import { DETAIL_CACHE_CHARS, NativeLibrary } from '../../src/native-library/native-library.ts';
import { FakeBackEnd, manyClips, settle } from './fake-back-end.ts';

function setUp(clips = manyClips(5)) {
  const back = new FakeBackEnd();
  back.clips = clips;
  return { back, library: new NativeLibrary(back.port) };
}

describe('NativeLibrary.search', () => {
  it('pages until the wanted number, never asking more than 200 or more than it still wants', async () => {
    const { back, library } = setUp(manyClips(500));
    const items = await library.search('text', { limit: 450, pinned: false });
    expect(items).toHaveLength(450);
    const asked = back.calls.filter((call) => call.command === 'library_search').map((call) => call.args.query as Record<string, unknown>);
    expect(asked.map((query) => [query.limit, query.offset])).toEqual([
      [200, 0],
      [200, 200],
      [50, 400],
    ]);
    expect(asked[0]).toMatchObject({ requestId: 'renderer-1', text: 'text', pinned: false });
    expect(items[0]).toMatchObject({ id: 'c0000', cardPreview: 'text of c0000' });
  });

  it('passes on that only the newest matches were ranked', async () => {
    const { back, library } = setUp(manyClips(300));
    expect(await library.searchWithRanking('text', { limit: 10 })).toMatchObject({ recentOnly: false });
    back.rankedMatches = 250;
    const bounded = await library.searchWithRanking('text', { limit: 10 });
    expect(bounded.recentOnly).toBe(true);
    expect(bounded.items).toHaveLength(10);
  });

  it('wants 80 by default and at least one', async () => {
    const { library } = setUp(manyClips(100));
    expect(await library.search('text')).toHaveLength(80);
    expect(await library.search('text', { limit: 0 })).toHaveLength(1);
  });

  it('a second search cancels the first: from the back end while its statement runs', async () => {
    const { back, library } = setUp(manyClips(10));
    let release!: () => void;
    back.gates.set('library_search', new Promise<void>((resolve) => (release = resolve)));
    const first = library.search('text');
    await settle();
    back.gates.delete('library_search');
    const second = library.search('text');
    release();
    await expect(first).rejects.toThrow('search cancelled');
    await expect(second).resolves.toHaveLength(10);
    expect(back.calls.find((call) => call.command === 'cancel_search')?.args).toEqual({ requestId: 'renderer-1' });
  });

  it('a second search cancels the first: from the front end before its next page', async () => {
    const { back, library } = setUp(manyClips(300));
    let release!: () => void;
    back.gates.set('library_search', new Promise<void>((resolve) => (release = resolve)));
    const first = library.search('text', { limit: 300 });
    await settle();
    back.gates.delete('library_search');
    // The back end has not marked the first search: only the front end can stop it.
    back.gates.set('cancel_search', new Promise<void>(() => undefined));
    const second = library.search('text', { limit: 5 });
    const cancel = back.calls.findIndex((call) => call.command === 'cancel_search');
    expect(cancel).toBeGreaterThan(0);
    release();
    await expect(first).rejects.toThrow('search cancelled');
    await expect(second).resolves.toHaveLength(5);
    expect(back.calls.filter((call) => call.command === 'library_search' && (call.args.query as { requestId: string }).requestId === 'renderer-1')).toHaveLength(1);
  });
});

describe('NativeLibrary details', () => {
  it('the 201st detail drops the first from the cache', async () => {
    const { library } = setUp(manyClips(201));
    for (const clip of manyClips(201)) await library.detail(clip.id);
    expect(library.hydratedClip('c0000')).toBeUndefined();
    expect(library.hydratedClip('c0001')?.body).toBe('text of c0001');
    expect(library.hydratedClip('c0200')).toBeDefined();
  });

  it('holds at most DETAIL_CACHE_CHARS of text, and a list keeps a long text as a preview only', async () => {
    const long = 'x'.repeat(DETAIL_CACHE_CHARS / 3);
    const clips = [0, 1, 2, 3].map((n) => ({ id: `l${n}`, type: 'text', text: `${n}${long}`, copiedAt: `2026-01-0${n + 1}T00:00:00.000Z` }));
    const { library } = setUp([...clips, { id: 'huge', type: 'text', text: 'y'.repeat(DETAIL_CACHE_CHARS + 1), copiedAt: '2026-02-01T00:00:00.000Z' }]);
    const list = library.list('main');
    await list.start();
    for (const clip of clips) await library.detail(clip.id);
    // Four texts of a third each: the oldest left; the other three are held in full.
    expect(library.hydratedClip('l0')).toBeUndefined();
    expect(library.hydratedClip('l3')?.body).toBe(`3${long}`);
    // A text over the whole bound is answered but not cached; the list holds its preview, not its text.
    expect((await library.detail('huge'))?.body).toHaveLength(DETAIL_CACHE_CHARS + 1);
    expect(library.hydratedClip('huge')).toBeUndefined();
    expect(library.hydratedClip('l3')).toBeDefined();
    const held = list.snapshot.find((item) => item.id === 'huge');
    expect(held?.body).toBeUndefined();
    expect(held).toMatchObject({ cardPreview: 'y'.repeat(HELD_PREVIEW_CHARS), charCount: DETAIL_CACHE_CHARS + 1 });
  });

  it('a detail reaches every list holding the clip; a file or a long text without content reads its blob', async () => {
    const { library } = setUp([
      ...manyClips(2),
      { id: 'f', type: 'file', text: '', copiedAt: '2026-01-01T00:00:00.000Z', blob: { hash: 'ab' } },
      { id: 't', type: 'text', text: '', copiedAt: '2026-01-01T00:00:00.000Z', blob: { hash: 'cd' } },
      { id: 'p', type: 'image', text: '', copiedAt: '2026-01-01T00:00:00.000Z', blob: { hash: 'ef' } },
    ]);
    const blobTexts: Record<string, string> = { f: '/home/me/report.pdf', t: 'a long text', p: 'picture bytes' };
    library.setBlobTextReader(async (id) => blobTexts[id]);
    const list = library.list('main');
    await list.start();
    await library.detail('c0001');
    expect(list.hydrated('c0001')).toBe(true);
    expect(await library.detail('f')).toMatchObject({ body: '/home/me/report.pdf', filePath: '/home/me/report.pdf' });
    expect(await library.detail('t')).toMatchObject({ body: 'a long text' });
    expect((await library.detail('p'))?.body).toBe('');
    expect(await library.detail('missing')).toBeNull();
  });

  it('prefetch answers the cache, shares a load in flight, and skips clips already held with text', async () => {
    const { back, library } = setUp();
    const list = library.list('main');
    await list.start();
    const [a, b] = await Promise.all([library.prefetch('c0002'), library.prefetch('c0002')]);
    expect(a).toBe(b);
    expect(back.count('clip_detail')).toBe(1);
    expect(await library.prefetch('c0002')).toBe(a);
    back.emit({ operation: 'upsert', ids: ['c0004'] });
    await settle();
    expect(library.hydratedClip('c0002')).toBeUndefined();
    expect(await library.prefetch('c0002')).toBeNull();
    back.failures.set('clip_detail', 1);
    expect(await library.prefetch('c0003')).toBeNull();
  });
});
