import type { ClipRecord, CollectionRecord, DeviceRecord, Envelope } from '../../src/records/types.ts';
import type { EnvelopeCodec, GroupKey } from '../../src/storage/seams.ts';
import type { PlainClip } from '../../src/storage/types.ts';
import { stamp } from '../records/fixtures.ts';

export { stamp };

export const KEY: GroupKey = { id: 'key-1', key: 'a2V5LW9uZQ==' };
export const OLD_KEY: GroupKey = { id: 'key-0', key: 'a2V5LXplcm8=' };

/**
 * A stand-in for the envelope module: the "ciphertext" is the text behind a marker, and opening
 * checks the key id the way the real module does.
 */
export const fakeCodec: EnvelopeCodec = {
  sealText(key: GroupKey, text: string): Envelope {
    return { iv: 'AAAAAAAAAAAAAAAA', ciphertext: `ct:${text}`, keyId: key.id };
  },
  openText(key: GroupKey, envelope: Envelope): string {
    if (envelope.keyId !== key.id) throw new Error(`clip encrypted under key ${envelope.keyId}, have ${key.id}`);
    if (!envelope.ciphertext.startsWith('ct:')) throw new Error('authentication failed');
    return envelope.ciphertext.slice(3);
  },
};

export const seal = (text: string, key: GroupKey = KEY): Envelope => fakeCodec.sealText(key, text);

export function clipRecord(overrides: Partial<ClipRecord> & { text?: string } = {}): ClipRecord {
  const { text = 'hello', ...rest } = overrides;
  return {
    id: 'clip-1',
    type: 'text',
    content: seal(text),
    preview: text,
    title: text,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    hash: `sha256:${text}`,
    fieldsClock: stamp(1, 'devA'),
    members: {},
    ...rest,
  };
}

export function plainClip(overrides: Partial<PlainClip> = {}): PlainClip {
  const { content: _content, ...record } = clipRecord({ id: overrides.id ?? 'clip-1' });
  return { ...record, text: 'hello', ...overrides };
}

export function collectionRecord(overrides: Partial<CollectionRecord> = {}): CollectionRecord {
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

export function deviceRecord(overrides: Partial<DeviceRecord> = {}): DeviceRecord {
  return {
    id: 'devB',
    name: 'Vondo linux',
    platform: 'linux',
    lastSeenAt: '2026-01-01T00:00:00.000Z',
    publicKey: 'devBpublickeyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=',
    paired: true,
    online: false,
    isCurrent: false,
    trustState: 'trusted',
    ...overrides,
  };
}

/** ISO time `days` days after the fixtures' base date. */
export const day = (days: number): string => new Date(Date.UTC(2026, 0, 1) + days * 86_400_000).toISOString();

/** A stored clip row as `database_select` answers it. */
export function clipRow(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'a',
    type: 'text',
    content: 'hello',
    preview: 'hello',
    title: 'hello',
    meta: '{}',
    pinned: 0,
    sensitive: 0,
    ephemeral: 0,
    expires_at: null,
    collection_ids: '[]',
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    deleted_at: null,
    hash: 'sha256:hello',
    fields_clock: '{"counter":1,"deviceId":"devA"}',
    members: '{}',
    blob: null,
    html: null,
    ...overrides,
  };
}
