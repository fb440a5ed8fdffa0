import { afterEach, describe, expect, it, vi } from 'vitest';
import { CaptureQueue } from '../../src/ingest/capture-queue.ts';
import type { CaptureHooks } from '../../src/ingest/capture-queue.ts';
import { captureInputFromPayload, dataUrlByteLength, payloadSummary, readCaptureBytes, splitBytesFrame } from '../../src/ingest/capture-payload.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import { openBlobText } from '../../src/blobs/blob-helpers.ts';
import { openText } from '../../src/keys/envelope.ts';
import { captureWorld, textPayload } from './fixtures.ts';

/** A capture-bytes frame: each buffer as a 32-bit big-endian length and its bytes. */
function frame(...buffers: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(buffers.reduce((sum, b) => sum + 4 + b.length, 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const buffer of buffers) {
    view.setUint32(at, buffer.length, false);
    out.set(buffer, at + 4);
    at += 4 + buffer.length;
  }
  return out;
}

/** The back end's capture commands as the owner meets them, recording every call. */
function fakeBackEnd() {
  const tickets = new Map<number, Uint8Array>();
  const calls: { command: string; args: unknown }[] = [];
  let failBytes = false;
  const invoke = async (command: string, args?: unknown): Promise<unknown> => {
    calls.push({ command, args });
    if (command === 'take_capture_bytes') {
      if (failBytes) throw new Error('connection refused');
      const { ticket } = args as { ticket: number };
      const bytes = tickets.get(ticket) ?? new Uint8Array(0);
      tickets.delete(ticket);
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    }
    if (command === 'report_capture_outcome') return { lastCaptureAt: null };
    return null;
  };
  return {
    invoke,
    calls,
    park: (ticket: number, bytes: Uint8Array) => tickets.set(ticket, bytes),
    failBytes: () => {
      failBytes = true;
    },
    reports: () => calls.filter((c) => c.command === 'report_capture_outcome').map((c) => (c.args as { ignoredReason: unknown }).ignoredReason),
    huds: () => calls.filter((c) => c.command === 'show_hud').map((c) => (c.args as { message: { title: string; timeoutMs: number } }).message),
  };
}

function owner(settings: Partial<SettingsDocument> = {}) {
  const world = captureWorld(settings);
  const backEnd = fakeBackEnd();
  const progress: { phase: string; queued: number }[] = [];
  const events = { refreshed: [] as string[], broadcast: [] as string[], pushes: 0, enriched: [] as string[], thumbs: [] as string[] };
  const engine = { storage: world.storage, blobStore: world.blobStore, group: world.group, groups: [world.group], clock: world.clock } as unknown as StorageEngine;
  const pinned = new Set<string>();
  const steps: [string, Readonly<Record<string, unknown>>][] = [];
  const hooks: CaptureHooks = {
    desktop: true,
    invoke: backEnd.invoke as CaptureHooks['invoke'],
    emit: (event, payload) => {
      if (event === 'vondo://capture-progress') progress.push(payload as { phase: string; queued: number });
    },
    engine: async () => engine,
    reloadGroupKey: async () => undefined,
    settings: () => world.context().settings,
    ownDeviceName: () => 'Desk',
    refreshClipIds: async (ids) => void events.refreshed.push(...ids),
    broadcastClips: async (ids) => void events.broadcast.push(...ids),
    pushSync: () => void (events.pushes += 1),
    queueEnrichment: (id) => void events.enriched.push(id),
    thumbnailUrl: async () => 'blob:thumb',
    notifyThumbnails: (id) => void events.thumbs.push(id),
    togglePin: async (id) => void (pinned.has(id) ? pinned.delete(id) : pinned.add(id)),
    isPinned: (id) => pinned.has(id),
    remove: async () => undefined,
    log: (step, fields) => void steps.push([step, fields ?? {}]),
    warn: () => undefined,
    nowIso: () => new Date(world.time.ms).toISOString(),
  };
  return { world, backEnd, progress, events, steps, queue: new CaptureQueue(hooks), hooks };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('reading a payload', () => {
  it('splits the bytes frame, tolerating missing and cut buffers', () => {
    const [full, list, card] = splitBytesFrame(frame(new Uint8Array([1, 2]), new Uint8Array(0), new Uint8Array([3])));
    expect([full, list, card]).toEqual([new Uint8Array([1, 2]), undefined, new Uint8Array([3])]);
    const cut = frame(new Uint8Array([7, 7, 7])).slice(0, 6);
    expect(splitBytesFrame(cut)).toEqual([new Uint8Array([7, 7])]);
    expect(splitBytesFrame(new Uint8Array(0))).toEqual([]);
  });

  it('fetches the bytes of a ticket and drops the ticket', async () => {
    const parsed = await readCaptureBytes({ bytesTicket: 4, imageDimensions: '2x1' }, async () => frame(new Uint8Array([9]), new Uint8Array([8])));
    expect(parsed).toEqual({ imageDimensions: '2x1', blobContent: new Uint8Array([9]), thumbList: new Uint8Array([8]) });
  });

  it('converts payloads to capture inputs', () => {
    expect(captureInputFromPayload({ text: 'hi', html: '<b>hi</b>', mime: 'text/html' })).toMatchObject({ content: 'hi', mime: 'text/plain', isImage: false });
    expect(captureInputFromPayload({ files: ['/a', '/b'] })).toMatchObject({ content: '/a\n/b', isFile: true });
    expect(captureInputFromPayload({ text: 'data:image/png;BASE64,AA==' }).bytes).toBe(1);
    expect(dataUrlByteLength('data:text/plain,AAAA')).toBe(0);
  });

  it('summarises without content', () => {
    const summary = payloadSummary(textPayload('secret words'));
    expect(JSON.stringify(summary)).not.toContain('secret');
    expect(summary).toMatchObject({ kind: 'text', textChars: 12, hasText: true });
  });
});

describe('the capture queue', () => {
  it('saves a text, reports, refreshes, broadcasts, pushes and queues enrichment', async () => {
    const { queue, backEnd, events, world } = owner();
    expect(await queue.enqueuePayload(textPayload('hello'))).toBe('saved');
    const [clip] = await world.storage.listClips();
    expect(clip?.meta).toMatchObject({ sourceApp: 'xterm', sourceDevice: 'Desk' });
    expect(backEnd.reports()).toEqual([null]);
    expect(events).toMatchObject({ refreshed: [clip!.id], broadcast: [clip!.id], pushes: 1, enriched: [clip!.id] });
    expect(backEnd.huds().map((m) => m.title)).toEqual(['Saving clip…', 'Clip saved']);
  });

  it('announces two fast copies as 1, 2, 2, 1 with the HUD texts in order', async () => {
    const { queue, progress, backEnd } = owner();
    await Promise.all([queue.enqueuePayload(textPayload('one')), queue.enqueuePayload(textPayload('two'))]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(progress).toEqual([
      { phase: 'saving', queued: 1 },
      { phase: 'saving', queued: 2 },
      { phase: 'saved', queued: 2 },
      { phase: 'saved', queued: 1 },
    ]);
    expect(backEnd.huds().map((m) => [m.title, m.timeoutMs])).toEqual([
      ['Saving clip…', 0],
      ['Saving 2 clips…', 0],
      ['Clip saved. Saving next…', 0],
      ['Clip saved', 20_000],
    ]);
  });

  it('refuses one byte over 8 MiB with the size sentence and saves exactly 8 MiB', async () => {
    const { queue, backEnd } = owner();
    expect(await queue.enqueuePayload(textPayload('a'.repeat(8 * 1024 * 1024 + 1)))).toBe('ignored');
    expect(await queue.enqueuePayload(textPayload('a'.repeat(8 * 1024 * 1024)))).toBe('saved');
    expect(backEnd.reports()).toEqual(['content is too large to save or sync (9 MB; 8 MB limit)', null]);
    expect(backEnd.huds().map((m) => m.title)).toContain('Not saved');
  });

  it('reports a repeat in "ignore-window" mode', async () => {
    const { queue, backEnd } = owner({ duplicateBehavior: 'ignore-window' });
    await queue.enqueuePayload(textPayload('again'));
    expect(await queue.enqueuePayload(textPayload('again'))).toBe('duplicate');
    expect(backEnd.reports()).toEqual([null, 'duplicate ignored within the configured window']);
    expect(backEnd.huds().at(-1)?.title).toBe('Already saved');
  });

  it('stores a picture from its bytes frame with both thumbnails', async () => {
    const { queue, backEnd, world, events } = owner();
    backEnd.park(7, frame(new Uint8Array([1, 2, 3]), new Uint8Array([4]), new Uint8Array([5])));
    const payload = { ...textPayload(''), text: null, imageDimensions: '2x2', pixelHash: 'px', bytesTicket: 7, mime: 'image/png' };
    expect(await queue.enqueuePayload(payload)).toBe('saved');
    const [clip] = await world.storage.listClips();
    expect(clip).toMatchObject({ type: 'image', title: 'Image 2×2' });
    const thumbs = await world.storage.getClipThumbnails(clip!.id);
    expect(thumbs?.list?.bytes).toBe(1);
    expect(thumbs?.card?.bytes).toBe(1);
    expect(events.thumbs).toEqual([clip!.id, clip!.id]);
  });

  it('stores long texts that came in the frame exactly as the same texts sent inline', async () => {
    // A text over the offload size (a blob) and one under it (sealed in the row), with a rich text.
    const long = `  first line ${'über café 😀 '.repeat(90_000)}\n`;
    const medium = `const value = 1;\n${'x = über(1);\n'.repeat(2_000)}`;
    for (const [text, html] of [[long, null], [medium, `<pre>${medium}</pre>`]] as const) {
      const inline = owner();
      const framed = owner();
      expect(await inline.queue.enqueuePayload({ ...textPayload(text), html })).toBe('saved');
      const encode = (value: string | null) => (value === null ? new Uint8Array(0) : new TextEncoder().encode(value));
      framed.backEnd.park(3, frame(new Uint8Array(0), new Uint8Array(0), new Uint8Array(0), encode(text), encode(html)));
      expect(await framed.queue.enqueuePayload({ ...textPayload(''), text: null, html: null, bytesTicket: 3 })).toBe('saved');
      const [expected] = await inline.world.storage.listClips();
      const [got] = await framed.world.storage.listClips();
      const shape = (clip: typeof got, world: typeof framed.world) => ({
        type: clip?.type,
        hash: clip?.hash,
        title: clip?.title,
        preview: clip?.preview,
        meta: { ...clip?.meta, sourceDevice: undefined },
        blob: clip?.blob === undefined ? undefined : { id: clip.blob.id, bytes: clip.blob.bytes },
        content: clip && openText(world.group, clip.content),
        html: clip?.html && openText(world.group, clip.html),
      });
      expect(shape(got, framed.world)).toEqual(shape(expected, inline.world));
      expect(got?.html === undefined).toBe(html === null);
      if (got?.blob !== undefined) expect(await openBlobText(framed.world.blobStore, framed.world.group, got.blob)).toBe(text);
    }
  });

  it('fails a capture whose bytes were lost rather than storing an empty picture or text', async () => {
    for (const lost of [
      { text: null, imageDimensions: '2x2', pixelHash: 'px', mime: 'image/png' },
      { text: null, html: null },
      { text: null, html: null, mime: 'text/html' },
    ]) {
      const { queue, backEnd, world } = owner();
      expect(await queue.enqueuePayload({ ...textPayload(''), ...lost, bytesTicket: 99 })).toBe('failed');
      expect(await world.storage.listClips()).toEqual([]);
      expect(backEnd.reports()).toEqual(['capture failed (unknown)']);
    }
  });

  it('ends a payload whose bytes cannot be fetched as failed without a report, and goes on', async () => {
    const { queue, backEnd, progress } = owner();
    backEnd.failBytes();
    const failing = queue.enqueuePayload({ ...textPayload(''), bytesTicket: 1, imageDimensions: '1x1' });
    const next = queue.enqueuePayload(textPayload('after'));
    expect(await failing).toBe('failed');
    expect(await next).toBe('saved');
    expect(backEnd.reports()).toEqual([null]);
    expect(progress.map((p) => p.phase)).toEqual(['saving', 'saving', 'failed', 'saved']);
    expect(backEnd.huds().find((m) => m.title === 'Couldn’t save that')).toBeDefined();
  });

  it('reports a failed write with its category and keeps the queue depth at 0 after', async () => {
    const { queue, backEnd, world } = owner();
    world.storage.commitCapture = async () => {
      throw new Error('database is locked');
    };
    expect(await queue.enqueuePayload(textPayload('x'))).toBe('failed');
    expect(backEnd.reports()[0]).toMatch(/^capture failed \(.+\)$/u);
    expect(queue.depth).toBe(0);
  });

  it('reports a full disk as a storage failure with its reason, without the clip text', async () => {
    const { queue, backEnd, world } = owner();
    world.storage.commitCapture = async () => {
      throw 'storage failure: disk full (database or disk is full)';
    };
    expect(await queue.enqueuePayload(textPayload('a private note'))).toBe('failed');
    expect(backEnd.reports()).toEqual(['capture failed (storage: disk full)']);
  });

  it('lets a quit wait until the copies queued are written, saying so on the HUD, and no longer than its bound', async () => {
    const { queue, backEnd, world, hooks } = owner();
    await queue.finishBeforeQuit(10_000);
    expect(backEnd.huds()).toEqual([]);

    const copies = ['one', 'two', 'three'].map((text) => queue.enqueuePayload(textPayload(`queued ${text}`)));
    await queue.finishBeforeQuit(10_000);
    await Promise.all(copies);
    expect((await world.storage.listClips({})).length).toBe(3);
    expect(backEnd.huds().map((m) => m.title)).toContain('Saving 3 clips before quitting…');

    // A copy whose write never ends (the library never opens): the quit goes on after the bound.
    vi.useFakeTimers();
    const stuck = new CaptureQueue({ ...hooks, engine: () => new Promise(() => undefined) });
    void stuck.enqueuePayload(textPayload('never written'));
    const waited = stuck.finishBeforeQuit(10_000);
    let done = false;
    void waited.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(backEnd.huds().at(-1)?.title).toBe('Saving a clip before quitting…');
  });

  it('marks a payload slow once, counted from its own start', async () => {
    vi.useFakeTimers();
    const { queue, progress, hooks } = owner();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    (hooks as { reloadGroupKey: () => Promise<void> }).reloadGroupKey = () => gate;
    const running = queue.enqueuePayload(textPayload('slow'));
    await vi.advanceTimersByTimeAsync(14_000);
    expect(progress.map((p) => p.phase)).toEqual(['saving']);
    await vi.advanceTimersByTimeAsync(2_000);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(progress.map((p) => p.phase)).toEqual(['saving', 'slow']);
    release();
    await running;
  });

  it('looks the content up while the key is read, and writes nothing when the key cannot be read', async () => {
    const { queue, hooks, world, backEnd } = owner();
    let release!: (failure?: Error) => void;
    const mutable = hooks as { reloadGroupKey: () => Promise<void> };
    mutable.reloadGroupKey = () => new Promise<void>((resolve, reject) => (release = (failure) => (failure ? reject(failure) : resolve())));
    const lookups: string[] = [];
    const findByHash = world.storage.findByHash.bind(world.storage);
    world.storage.findByHash = (hash) => (lookups.push(hash), findByHash(hash));

    const saved = queue.enqueuePayload(textPayload('while the key loads'));
    await vi.waitFor(() => expect(lookups).toHaveLength(1));
    expect(await world.storage.listClips()).toHaveLength(0);
    release();
    expect(await saved).toBe('saved');

    const failed = queue.enqueuePayload(textPayload('without a key'));
    await vi.waitFor(() => expect(lookups).toHaveLength(2));
    release(new Error("Vondo's encryption key is missing."));
    expect(await failed).toBe('failed');
    expect((await world.storage.listClips()).map((clip) => clip.preview)).toEqual(['while the key loads']);
    expect(backEnd.reports().at(-1)).toMatch(/^capture failed/u);
  });

  it('runs explicit saves on the same queue, without announcing them', async () => {
    const { queue, world, progress } = owner({ captureImages: false });
    const order: string[] = [];
    const first = queue.enqueuePayload(textPayload('first')).then(() => order.push('payload'));
    const save = queue
      .capture({ content: '', isImage: true, explicit: true, blobContent: new Uint8Array([3]), bytes: 1, mime: 'image/png', pixelHash: 'p' })
      .then((result) => order.push(`save:${result}`));
    await Promise.all([first, save]);
    expect(order).toEqual(['payload', 'save:saved']);
    expect(await world.storage.listClips({ types: ['image'] })).toHaveLength(1);
    expect(progress.map((p) => p.phase)).toEqual(['saving', 'saved']);
  });

  it('logs its steps in order without the content', async () => {
    const { queue, steps } = owner();
    await queue.enqueuePayload(textPayload('private words here'));
    expect(steps.map(([step]) => step)).toEqual([
      'progress',
      'queue.enqueue',
      'queue.start',
      'payload.convert',
      'start',
      'build',
      'ingest.start',
      'ingest.done',
      'stored',
      'refresh.start',
      'refresh.done',
      'progress',
      'queue.done',
    ]);
    expect(steps.filter(([step]) => step === 'progress').map(([, fields]) => fields)).toEqual([
      { phase: 'saving', queued: 1 },
      { phase: 'saved', queued: 1 },
    ]);
    expect(JSON.stringify(steps)).not.toContain('private');
  });

  it('shows the concealed summary of a sensitive clip', async () => {
    const { queue, backEnd } = owner();
    await queue.enqueuePayload(textPayload('4111 1111 1111 1111'));
    const saved = backEnd.calls.filter((c) => c.command === 'show_hud').at(-1)?.args as { message: { clip: { title: string; preview: string } } };
    expect(saved.message.clip).toMatchObject({ title: 'Sensitive clip', preview: '' });
  });

  it('confirms HUD actions and says when one fails', async () => {
    const { queue, backEnd, hooks } = owner();
    await queue.runHudAction('pin', 'c1');
    (hooks as { remove: CaptureHooks['remove'] }).remove = async () => {
      throw new Error('database is locked');
    };
    await queue.runHudAction('delete', 'c1');
    expect(backEnd.huds().map((m) => m.title)).toEqual(['Pinned', 'That didn’t work']);
  });
});
