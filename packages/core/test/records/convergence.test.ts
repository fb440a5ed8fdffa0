// Seeded simulation: three devices with two windows each edit clips and collections, exchange
// versions in random order (partly, repeatedly, out of order), and must end identical.

import { describe, expect, it } from 'vitest';
import { canonicalObject, canonicalText } from '../../src/records/canonical.ts';
import { compareStamps, LamportClock, nextStamp } from '../../src/records/clock.ts';
import { mergeClips, mergeCollections } from '../../src/records/merge.ts';
import { stampEdit, stampMembership, stampRestore, stampTrash } from '../../src/records/stamping.ts';
import type { ClipRecord, CollectionRecord, LamportStamp } from '../../src/records/types.ts';
import { sealed } from './fixtures.ts';

/** mulberry32: a small seeded generator, so a failing seed can be replayed. */
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T,>(items: readonly T[]): T => items[int(items.length)]!;
  const chance = (p: number) => next() < p;
  const shuffle = <T,>(items: readonly T[]): T[] => {
    const out = [...items];
    for (let i = out.length - 1; i > 0; i--) {
      const j = int(i + 1);
      [out[i], out[j]] = [out[j]!, out[i]!];
    }
    return out;
  };
  return { int, pick, chance, shuffle };
}

type Version = { kind: 'clip'; record: ClipRecord } | { kind: 'collection'; record: CollectionRecord };

const COLLECTION_IDS = ['col-a', 'col-b', 'col-c'];
const WORDS = ['alpha', 'beta', 'gamma', 'delta'];

class Device {
  readonly clips = new Map<string, ClipRecord>();
  readonly collections = new Map<string, CollectionRecord>();
  /** The version each record had before its last change here: what a lagging window still sees. */
  readonly stale = new Map<string, ClipRecord>();
  /** Every version this device made, as its outbox hands them to sync. */
  readonly outbox: Version[] = [];
  /** Two windows: one device id, separate counters, so equal stamps for different edits happen. */
  readonly windows: LamportClock[];

  constructor(readonly id: string, readonly skewMs: number) {
    this.windows = [new LamportClock(id), new LamportClock(id)];
  }

  receive(version: Version, observers: readonly boolean[]): void {
    const stamps: LamportStamp[] =
      version.kind === 'clip'
        ? [version.record.fieldsClock, ...Object.values(version.record.members).map((m) => m.clock)]
        : [version.record.clock];
    this.windows.forEach((clock, i) => {
      if (observers[i]) for (const s of stamps) clock.observe(s);
    });
    this.store(version);
  }

  store(version: Version): void {
    if (version.kind === 'clip') {
      const current = this.clips.get(version.record.id);
      if (current) this.stale.set(current.id, current);
      this.clips.set(version.record.id, current ? mergeClips(current, version.record) : version.record);
    } else {
      const current = this.collections.get(version.record.id);
      this.collections.set(version.record.id, current ? mergeCollections(current, version.record) : version.record);
    }
  }

  write(version: Version): void {
    this.outbox.push(version);
    this.store(version);
  }

  /** Every record as canonical text, in id order. */
  snapshot(): string {
    const clips = [...this.clips.values()].sort((a, b) => (a.id < b.id ? -1 : 1));
    const collections = [...this.collections.values()].sort((a, b) => (a.id < b.id ? -1 : 1));
    return canonicalText({ clips, collections });
  }
}

function simulate(seed: number, steps: number) {
  const rng = random(seed);
  const devices = ['dev-A', 'dev-B', 'dev-C'].map((id) => new Device(id, rng.int(120_000) - 60_000));
  let created = 0;
  const now = (device: Device, step: number) =>
    new Date(Date.UTC(2026, 0, 1) + step * 1_000 + device.skewMs).toISOString();

  const deliver = (to: Device, versions: readonly Version[]) => {
    for (const version of rng.shuffle(versions)) to.receive(version, [rng.chance(0.6), rng.chance(0.6)]);
  };

  for (let step = 0; step < steps; step++) {
    const device = rng.pick(devices);
    const clock = rng.pick(device.windows);
    const at = now(device, step);
    const known = [...device.clips.values()];
    const roll = rng.int(100);

    if (roll < 15) {
      // Sync: part of another device's outbox, shuffled, possibly again.
      const from = rng.pick(devices.filter((d) => d !== device));
      deliver(device, from.outbox.filter(() => rng.chance(0.5)));
    } else if (roll < 22 || known.length === 0) {
      created += 1;
      const text = rng.pick(WORDS);
      device.write({
        kind: 'clip',
        record: {
          id: `clip-${seed}-${created}`,
          type: 'text',
          content: sealed(text),
          preview: text,
          title: text,
          meta: { sourceDevice: device.id },
          pinned: false,
          sensitive: false,
          ephemeral: false,
          collectionIds: [],
          createdAt: at,
          updatedAt: at,
          hash: `sha256:${text}`,
          fieldsClock: clock.tick(),
          members: {},
        },
      });
    } else if (roll < 40) {
      // Both windows change the same clip at once, often after observing the same stamp, so that
      // they issue equal stamps for different values.
      const base = rng.pick(known);
      if (rng.chance(0.6)) {
        const top = Math.max(...device.windows.map((w) => w.value()));
        for (const w of device.windows) w.observe({ counter: top, deviceId: device.id });
      }
      const collectionId = rng.pick(COLLECTION_IDS);
      const membership = rng.chance(0.5);
      for (const window of device.windows) {
        const record = membership
          ? stampMembership(base, collectionId, rng.chance(0.5), window.tick(), at)
          : stampEdit(base, { title: rng.pick(WORDS) }, window.tick(), at);
        device.write({ kind: 'clip', record });
      }
    } else if (roll < 85) {
      const current = rng.pick(known);
      // A window that has not seen the latest write edits the version before it.
      const base = rng.chance(0.35) ? (device.stale.get(current.id) ?? current) : current;
      const action = rng.int(6);
      let record: ClipRecord;
      if (action === 0) record = stampTrash(base, clock.tick(), at);
      else if (action === 1) record = stampRestore(base, clock.tick(), at);
      else if (action <= 3) {
        record = stampMembership(base, rng.pick(COLLECTION_IDS), rng.chance(0.6), clock.tick(), at);
      } else {
        const word = rng.pick(WORDS);
        record = stampEdit(
          base,
          rng.pick([
            { title: word },
            { pinned: rng.chance(0.5) },
            { content: sealed(word), preview: word, hash: `sha256:${word}` },
            { meta: { ...base.meta, language: word } },
            { expiresAt: rng.chance(0.5) ? at : undefined },
          ]),
          clock.tick(),
          at,
        );
      }
      device.write({ kind: 'clip', record });
    } else {
      const id = rng.pick(COLLECTION_IDS);
      const current = device.collections.get(id);
      device.write({
        kind: 'collection',
        record: {
          id,
          name: rng.pick(WORDS),
          icon: '🗂',
          color: rng.pick(['#0d9488', '#2563eb']),
          order: rng.int(3),
          ...(rng.chance(0.2) ? { deletedAt: at } : {}),
          updatedAt: at,
          clock: nextStamp(clock.tick(), current?.clock),
        },
      });
    }
  }

  // In the end every device receives every version, in its own random order.
  const everything = devices.flatMap((d) => d.outbox);
  for (const device of devices) deliver(device, everything);
  return { devices, everything, rng };
}

const NOT_FIELDS = new Set(['members', 'collectionIds', 'createdAt', 'updatedAt']);
const fieldsText = (clip: ClipRecord) => canonicalObject(clip as unknown as Record<string, unknown>, NOT_FIELDS);

function canonicalMerge(a: Version, b: Version): string {
  return a.kind === 'clip' && b.kind === 'clip'
    ? canonicalText(mergeClips(a.record, b.record))
    : canonicalText(mergeCollections(a.record as CollectionRecord, b.record as CollectionRecord));
}

function merge(a: Version, b: Version): Version {
  return a.kind === 'clip' && b.kind === 'clip'
    ? { kind: 'clip', record: mergeClips(a.record, b.record) }
    : { kind: 'collection', record: mergeCollections(a.record as CollectionRecord, b.record as CollectionRecord) };
}

describe('merging random edit histories', () => {
  const seeds = Array.from({ length: 150 }, (_, i) => 1000 + i);

  it('leaves every device with byte-identical canonical records', () => {
    let fieldTies = 0;
    let memberTies = 0;
    for (const seed of seeds) {
      const { devices, everything } = simulate(seed, 80);
      const [first, ...others] = devices.map((d) => d.snapshot());
      for (const other of others) expect(other, `seed ${seed}`).toBe(first);

      // Make sure the histories exercised the tie-breaks, not only ordered stamps.
      const clips = everything.flatMap((v) => (v.kind === 'clip' ? [v.record] : []));
      for (let i = 0; i < clips.length; i++) {
        for (let j = i + 1; j < clips.length; j++) {
          const a = clips[i]!;
          const b = clips[j]!;
          if (a.id !== b.id) continue;
          if (compareStamps(a.fieldsClock, b.fieldsClock) === 0 && fieldsText(a) !== fieldsText(b)) fieldTies += 1;
          for (const [col, entry] of Object.entries(a.members)) {
            const other = b.members[col];
            if (other && compareStamps(entry.clock, other.clock) === 0 && entry.present !== other.present) memberTies += 1;
          }
        }
      }
    }
    expect(fieldTies).toBeGreaterThan(0);
    expect(memberTies).toBeGreaterThan(0);
  });

  it('gives the same result for swapped inputs, any grouping, and repeated merges', () => {
    for (const seed of seeds.slice(0, 20)) {
      const { everything, rng } = simulate(seed, 60);
      const byId = new Map<string, Version[]>();
      for (const v of everything) {
        const key = `${v.kind}:${v.record.id}`;
        byId.set(key, [...(byId.get(key) ?? []), v]);
      }
      for (const versions of byId.values()) {
        for (const a of versions) {
          for (const b of versions) {
            const ab = merge(a, b);
            const where = `seed ${seed}, ${a.record.id}`;
            expect(canonicalMerge(b, a), where).toBe(canonicalText(ab.record));
            expect(canonicalMerge(ab, b), where).toBe(canonicalText(ab.record));
            const c = rng.pick(versions);
            expect(canonicalMerge(a, merge(b, c)), where).toBe(canonicalMerge(ab, c));
          }
        }
      }
    }
  });
});
