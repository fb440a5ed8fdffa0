import { v7 as uuidv7 } from 'uuid';
import { sealText } from '../../src/keys/envelope.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipRecord, CollectionRecord, Envelope, LamportStamp } from '../../src/records/types.ts';

export const stamp = (counter: number, deviceId: string): LamportStamp => ({ counter, deviceId });

/** A stand-in for a sealed text: the same text always gives the same envelope. */
export const sealed = (text: string): Envelope => ({ iv: 'AAAAAAAAAAAAAAAA', ciphertext: `ct:${text}`, keyId: 'k1' });

export function clip(overrides: Partial<ClipRecord> = {}): ClipRecord {
  return {
    id: 'clip-1',
    type: 'text',
    content: sealed('hello'),
    preview: 'hello',
    title: 'hello',
    meta: { sourceDevice: 'Laptop' },
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    hash: 'sha256:00',
    fieldsClock: stamp(1, 'devA'),
    members: {},
    ...overrides,
  };
}

export function collection(overrides: Partial<CollectionRecord> = {}): CollectionRecord {
  return {
    id: 'col-1',
    name: 'Work',
    icon: '🗂',
    color: '#0d9488',
    order: 0,
    updatedAt: '2026-01-01T00:00:00.000Z',
    clock: stamp(1, 'devA'),
    ...overrides,
  };
}

/**
 * A text clip as the library writes one: its text sealed with the group key, its hash over the text,
 * a fresh stamp of the clock; made at `at` (now when absent). `fields` override any of it.
 */
export function sealedTextClip(
  key: { readonly group: GroupKey; readonly clock: { tick(): LamportStamp } },
  text: string,
  fields: Partial<ClipRecord> = {},
  at: string = new Date().toISOString(),
): ClipRecord {
  return {
    id: uuidv7(),
    type: 'text',
    content: sealText(key.group, text),
    preview: text,
    title: text,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: at,
    updatedAt: at,
    hash: clipHash(fields.type ?? 'text', text),
    fieldsClock: key.clock.tick(),
    members: {},
    ...fields,
  };
}
