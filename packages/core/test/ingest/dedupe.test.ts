import { describe, expect, it } from 'vitest';
import { aspectRatioOf, collapseTwin, DEDUPE_PAGE, dedupeClips, FINGERPRINT_BLOCK, fingerprintsMatch, mergeIntoSurvivor } from '../../src/ingest/dedupe.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { sealedTextClip } from '../records/fixtures.ts';
import { captureWorld } from './fixtures.ts';

type World = ReturnType<typeof captureWorld>;
let counter = 0;

function clip(world: World, fields: Partial<ClipRecord> & { text?: string } = {}): ClipRecord {
  const { text = 'same', ...rest } = fields;
  counter += 1;
  const at = rest.createdAt ?? `2026-03-01T09:${String(counter % 60).padStart(2, '0')}:00.000Z`;
  return sealedTextClip(world, text, { id: `0190000${String(counter).padStart(3, '0')}`, ...rest }, at);
}

async function seed(world: World, ...clips: ClipRecord[]) {
  await world.storage.commitClipMutations(clips, []);
  return clips;
}

const run = (world: World, extra: Partial<Parameters<typeof dedupeClips>[0]> = {}) =>
  dedupeClips({ storage: world.storage, clock: world.clock, now: () => '2026-03-01T12:00:00.000Z', ...extra });

describe('the duplicate pass', () => {
  it('keeps the oldest of three equal clips and purges the others', async () => {
    const world = captureWorld();
    const [oldest, second, third] = await seed(
      world,
      clip(world, { createdAt: '2026-03-01T08:00:00.000Z' }),
      clip(world, { createdAt: '2026-03-01T09:00:00.000Z' }),
      clip(world, { createdAt: '2026-03-01T09:30:00.000Z' }),
    );
    expect(await run(world)).toEqual({ groups: 1, removed: 2, merged: 1 });
    const left = await world.storage.listClips();
    expect(left.map((c) => c.id)).toEqual([oldest!.id]);
    expect(left[0]!.meta).toMatchObject({ copyCount: 3, lastCopiedAt: '2026-03-01T09:30:00.000Z' });
    expect(await world.storage.purgedAmong([oldest!.id, second!.id, third!.id])).toEqual([second!.id, third!.id]);
  });

  it.each(['preserve', 'ignore-window', undefined])('changes nothing when the stored behaviour is %s', async (behavior) => {
    const world = captureWorld();
    await world.storage.saveSettings(behavior === undefined ? {} : { duplicateBehavior: behavior });
    await seed(world, clip(world), clip(world));
    expect(await run(world)).toEqual({ groups: 0, removed: 0, merged: 0 });
  });

  it('folds pins and collections into the survivor and leaves trashed and expired clips alone', async () => {
    const world = captureWorld();
    const survivor = clip(world, { createdAt: '2026-03-01T08:00:00.000Z', meta: { lastCopiedAt: '2026-03-01T11:00:00.000Z', copyCount: 4 } });
    const pinned = clip(world, { pinned: true, collectionIds: ['c2'] });
    const trashed = clip(world, { deletedAt: '2026-03-01T10:00:00.000Z' });
    const expired = clip(world, { expiresAt: '2026-03-01T10:00:00.000Z', ephemeral: true });
    await seed(world, survivor, pinned, trashed, expired);
    expect(await run(world)).toMatchObject({ removed: 1 });
    const kept = (await world.storage.getClip(survivor.id))!;
    expect(kept).toMatchObject({ pinned: true, collectionIds: ['c2'] });
    expect(kept.meta.copyCount).toBe(4);
    expect(await world.storage.getClip(trashed.id)).not.toBeNull();
    expect(await world.storage.getClip(expired.id)).not.toBeNull();
  });

  it('keeps a lasting clip when the oldest is local-only, so no synced copy is lost', async () => {
    const world = captureWorld();
    const local = clip(world, { createdAt: '2026-03-01T08:00:00.000Z', meta: { localOnly: true } });
    const synced = clip(world, { createdAt: '2026-03-01T09:00:00.000Z' });
    await seed(world, local, synced);
    await run(world);
    expect((await world.storage.listClips()).map((c) => c.id)).toEqual([synced.id]);
  });

  it('joins pictures by pixels, and by likeness only across devices within an hour', async () => {
    const world = captureWorld();
    const print = new Uint8Array(FINGERPRINT_BLOCK).fill(100);
    const near = new Uint8Array(FINGERPRINT_BLOCK).fill(102);
    const picture = (device: string, at: string, size: string, pixels: string) =>
      clip(world, { type: 'image', text: pixels, createdAt: at, meta: { sourceDevice: device, dimensions: size, pixels } });
    const phone = picture('Phone', '2026-03-01T08:00:00.000Z', '300x600', 'p1');
    const desk = picture('Desk', '2026-03-01T08:20:00.000Z', '301 × 600', 'p2');
    const late = picture('Tablet', '2026-03-01T09:30:00.000Z', '300x600', 'p3');
    const sameDevice = picture('Phone', '2026-03-01T08:10:00.000Z', '300x600', 'p4');
    const reencoded = picture('Desk', '2026-03-01T07:00:00.000Z', '10x10', 'p5');
    const reencodedTwin = { ...picture('Desk', '2026-03-01T07:05:00.000Z', '10x10', 'p5-other-bytes'), meta: { sourceDevice: 'Desk', dimensions: '10x10', pixels: 'p5' } };
    await seed(world, phone, desk, late, sameDevice, reencoded, reencodedTwin);
    const stats = await run(world, {
      contentSummaryKey: async (c) => String(c.meta.pixels),
      imageFingerprint: async (c) => (c.id === phone.id ? print : near),
    });
    expect(stats.removed).toBe(2);
    const left = new Set((await world.storage.listClips()).map((c) => c.id));
    expect([...left].sort()).toEqual([phone.id, late.id, sameDevice.id, reencoded.id].sort());
  });
});

describe('the duplicate pass over a library of many pages', () => {
  it('folds every group whatever batch or page its clips fall in', async () => {
    const world = captureWorld();
    const minute = (n: number) => new Date(Date.parse('2026-02-01T00:00:00.000Z') + n * 60_000).toISOString();
    const texts = DEDUPE_PAGE + 10;
    const kept: string[] = [];
    const all: ClipRecord[] = [];
    for (let n = 0; n < texts; n += 1) {
      const older = clip(world, { text: `t${n}`, id: `t-${n}-a`, createdAt: minute(n) });
      all.push(older, clip(world, { text: `t${n}`, id: `t-${n}-b`, createdAt: minute(n + 1) }));
      kept.push(older.id);
    }
    const pictures = DEDUPE_PAGE + 10;
    for (let n = 0; n < pictures; n += 1) {
      // Three pixel groups; distinct bytes, so only the pixels join them.
      const picture = clip(world, { type: 'image', text: `bytes-${n}`, id: `p-${String(n).padStart(4, '0')}`, createdAt: minute(n), meta: { pixels: `p${n % 3}` } });
      all.push(picture);
      if (n < 3) kept.push(picture.id);
    }
    all.push(clip(world, { text: 'alone', id: 'alone', createdAt: minute(0) }));
    kept.push('alone');
    await seed(world, ...all);
    const stats = await run(world, { contentSummaryKey: async (c) => String(c.meta.pixels) });
    expect(stats).toEqual({ groups: texts + 3, removed: texts + pictures - 3, merged: texts + 3 });
    expect((await world.storage.listClips()).map((c) => c.id).sort()).toEqual(kept.sort());
  });
});

describe('fingerprints and ratios', () => {
  it.each([
    ['equal', 10, 10, true],
    ['12 apart everywhere', 10, 22, false],
    ['2 apart everywhere', 10, 12, true],
  ])('%s', (_name, a, b, expected) => {
    expect(fingerprintsMatch(new Uint8Array(FINGERPRINT_BLOCK).fill(a), new Uint8Array(FINGERPRINT_BLOCK).fill(b))).toBe(expected);
  });

  it('matches nothing of an empty or odd length', () => {
    expect(fingerprintsMatch(new Uint8Array(0), new Uint8Array(0))).toBe(false);
    expect(fingerprintsMatch(new Uint8Array(100), new Uint8Array(100))).toBe(false);
    expect(aspectRatioOf(' 300 × 600 ')).toBe(0.5);
    expect(aspectRatioOf('0x5')).toBeUndefined();
  });
});

describe('copy history', () => {
  it('does not add counts when the survivor was copied last', () => {
    const world = captureWorld();
    const survivor = clip(world, { meta: { lastCopiedAt: '2026-03-01T11:00:00.000Z', copyCount: 2 } });
    const other = clip(world, { createdAt: '2026-03-01T10:00:00.000Z' });
    expect(mergeIntoSurvivor(survivor, [other], world.clock, '2026-03-01T12:00:00.000Z')).toBeUndefined();
  });

  it('collapses a twin into a live survivor and ignores a trashed one', async () => {
    const world = captureWorld();
    const survivor = clip(world, { createdAt: '2026-03-01T10:00:00.000Z' });
    const twin = clip(world, { createdAt: '2026-03-01T10:05:00.000Z' });
    const trashed = clip(world, { createdAt: '2026-03-01T09:00:00.000Z', deletedAt: '2026-03-01T09:30:00.000Z' });
    await seed(world, survivor, trashed);
    const written = await collapseTwin(world.storage, world.clock, survivor.id, twin, '2026-03-01T12:00:00.000Z');
    expect(written?.meta).toMatchObject({ copyCount: 2, lastCopiedAt: '2026-03-01T10:05:00.000Z' });
    expect(world.storage.pendingChanges()).toHaveLength(1);
    expect(await collapseTwin(world.storage, world.clock, trashed.id, twin)).toBeUndefined();
    expect(await collapseTwin(world.storage, world.clock, 'missing', twin)).toBeUndefined();
  });
});
