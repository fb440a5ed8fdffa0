// The main window as capture owner over a shared memory library: payloads heard on
// `clipboard://changed` become clips every window hears of, and the launch pass folds duplicates.
import { describe, expect, it, vi } from 'vitest';
import { sealText } from '../../src/keys/envelope.ts';
import type { CaptureLog } from '../../src/library/capture-owner.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { Library, waitUntil } from '../library/harness.ts';
import { textPayload } from './fixtures.ts';

describe('the capture-owning window', () => {
  it('turns a copy into one clip, bumps it on a repeat and tells every window', async () => {
    const library = new Library();
    const main = library.window('main');
    await main.repo.start();
    await waitUntil(() => library.captureOwner === 'main', 'main owns capture');
    await library.bus.emit('clipboard://changed', textPayload('hello from xterm'));
    await waitUntil(() => library.bus.sentOf('vondo://capture-progress').length === 2, 'saved');
    const [first] = await library.memory.listClips();
    expect(first?.type).toBe('text');
    await library.bus.emit('clipboard://changed', textPayload('hello from xterm'));
    await waitUntil(() => library.bus.sentOf('vondo://capture-progress').length === 4, 'bumped');
    const clips = await library.memory.listClips();
    expect(clips.map((c) => c.id)).toEqual([first!.id]);
    expect(clips[0]!.meta.copyCount).toBe(2);
    expect(library.bus.sentOf('vondo://capture-progress')).toEqual([
      { phase: 'saving', queued: 1 },
      { phase: 'saved', queued: 1 },
      { phase: 'saving', queued: 1 },
      { phase: 'saved', queued: 1 },
    ]);
    expect(library.bus.sentOf('vondo://library-change').length).toBeGreaterThanOrEqual(2);
    expect(library.commandsOf('report_capture_outcome').map((c) => c.args)).toEqual([
      { sourceApp: 'xterm', ignoredReason: null },
      { sourceApp: 'xterm', ignoredReason: null },
    ]);
    await waitUntil(() => main.repo.lists.getSnapshot().some((item) => item.id === first!.id), 'the list shows it');
  });

  it('acts on the capture and HUD events of the back end only, never on those a window sends', async () => {
    const library = new Library();
    const captureLog = vi.fn<CaptureLog>();
    const main = library.window('main', { captureLog });
    await main.repo.start();
    await waitUntil(() => library.captureOwner === 'main', 'main owns capture');
    await library.bus.emitFrom('strip', 'clipboard://changed', textPayload('injected by the strip'));
    await library.bus.emit('clipboard://changed', textPayload('copied for real'));
    await waitUntil(() => library.bus.sentOf('vondo://capture-progress').length === 2, 'saved');
    const [clip, ...others] = await library.memory.listClips();
    expect([clip?.preview, others]).toEqual(['copied for real', []]);

    // A forged delete, then the back end's pin: once the pin is done the delete would have been too.
    await library.bus.emitFrom('toast', 'vondo://hud-action', { action: 'delete', clipId: clip!.id });
    await library.bus.emit('vondo://hud-action', { action: 'pin', clipId: clip!.id });
    await waitUntil(() => main.repo.lists.getSnapshot().some((item) => item.id === clip!.id && item.pinned), 'the pin');
    expect((await library.memory.getClip(clip!.id))?.deletedAt).toBeUndefined();
    expect(captureLog.mock.calls.filter(([name]) => name === 'event.refused').map(([, fields]) => fields)).toEqual([
      { event: 'clipboard://changed', sender: 'strip' },
      { event: 'vondo://hud-action', sender: 'toast' },
    ]);
  });

  it('folds three equal clips into one at launch and records two purges', async () => {
    const library = new Library();
    const seedWindow = library.window('settings');
    await seedWindow.repo.start();
    const engine = await seedWindow.repo.getEngine();
    const clips = [3, 2, 1].map((hoursAgo, index): ClipRecord => {
      const at = new Date(Date.now() - hoursAgo * 3_600_000).toISOString();
      return {
        id: `0190000000${index}`,
        type: 'text',
        content: sealText(engine.group, 'same'),
        preview: 'same',
        title: 'same',
        meta: {},
        pinned: false,
        sensitive: false,
        ephemeral: false,
        collectionIds: [],
        createdAt: at,
        updatedAt: at,
        hash: clipHash('text', 'same'),
        fieldsClock: engine.clock.tick(),
        members: {},
      };
    });
    await library.memory.commitClipMutations(clips, []);
    const main = library.window('main');
    await main.repo.start();
    await waitUntil(() => main.log.mock.calls.some(([, event]) => event === 'library.dedupe'), 'the pass ran', 3000);
    expect((await library.memory.listClips()).map((c) => c.id)).toEqual([clips[0]!.id]);
    expect(await library.memory.purgedAmong(clips.map((c) => c.id))).toEqual([clips[1]!.id, clips[2]!.id]);
  });
});
