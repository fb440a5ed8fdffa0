import { describe, expect, it } from 'vitest';
import { openBlob, storeBlob } from '../../src/blobs/blob-helpers.ts';
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import { openText, sealText } from '../../src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { KeyStore, ROTATION_CHECKPOINT_ITEM } from '../../src/keys/key-store.ts';
import {
  KeyRotationError,
  resumeGroupKeyRotation,
  rotateGroupKey,
  RotationRollbackError,
  type RotateGroupKeyOptions,
  type RotationProgress,
  type RotationStorage,
} from '../../src/keys/rotation.ts';
import type { ClipRecord, DeviceRecord } from '../../src/records/types.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';
import type { ClipThumbnails } from '../../src/storage/types.ts';
import { MemoryLocalStorage } from '../blobs/fake-shell.ts';
import { clipRecord, deviceRecord } from '../storage/fixtures.ts';

const STARTED = '2026-03-01T12:00:00.000Z';
const enc = (text: string): Uint8Array => new TextEncoder().encode(text);

/** A never-settling promise: the window died here. */
const killed = (): Promise<never> => new Promise<never>(() => undefined);

/** One installation: its secret items (local storage), its library and blob files; windows come and go. */
class Installation {
  readonly secrets = new MemoryLocalStorage();
  readonly library = new MemoryStorage();
  readonly blobs = new MemoryBlobStore();
  thumbnails: ClipThumbnails[] = [];

  /** A window starting: a key store loaded from the secret items, the storage told the key. */
  async start(): Promise<KeyStore> {
    const keys = new KeyStore({ insideShell: false, localStorage: this.secrets });
    await keys.hydrateKeys();
    this.library.setActiveGroupKey(keys.getGroupKey());
    return keys;
  }

  storage(overrides: Partial<RotationStorage> = {}): RotationStorage {
    const library = this.library;
    return {
      listDevices: () => library.listDevices(),
      listClips: (filter) => library.listClips(filter),
      listClipThumbnails: async () => this.thumbnails,
      upsertClips: (records) => library.upsertClips(records),
      upsertDevice: (device) => library.upsertDevice(device),
      setActiveGroupKey: (key) => library.setActiveGroupKey(key),
      discardOutbox: () => library.discardOutbox(),
      ...overrides,
    };
  }

  rotation(keys: KeyStore, overrides: Partial<RotateGroupKeyOptions> = {}): RotateGroupKeyOptions & Required<Pick<RotateGroupKeyOptions, 'saveCheckpoint'>> {
    return {
      saveCheckpoint: (checkpoint) => keys.saveRotationCheckpoint(checkpoint),
      storage: this.storage(),
      blobStore: this.blobs,
      currentGroup: keys.getGroupKey(),
      groups: keys.allGroupKeys(),
      revokedDeviceId: 'lost',
      retainGroup: (group) => keys.retainGroupKey(group),
      installGroup: (group) => keys.installGroupKey(group),
      now: () => STARTED,
      ...overrides,
    };
  }

  async device(id: string): Promise<DeviceRecord | undefined> {
    return (await this.library.listDevices()).find((device) => device.id === id);
  }
}

const DEVICES: DeviceRecord[] = [
  deviceRecord({ id: 'me', isCurrent: true, online: false, trustState: 'recovery-required', revokedAt: '2025-01-01T00:00:00.000Z' }),
  deviceRecord({ id: 'lost', online: true }),
  deviceRecord({ id: 'laptop', online: true }),
  deviceRecord({ id: 'gone', paired: false, trustState: 'revoked', revokedAt: '2025-06-01T00:00:00.000Z' }),
];

/**
 * A library sealed under the window's key: a plain clip, one with html, a trashed and an expired one
 * with blobs, and one whose html is under a key nobody has.
 */
async function populate(home: Installation, key: GroupKey): Promise<{ picture: Awaited<ReturnType<typeof storeBlob>> }> {
  const foreign = newGroupKey();
  const picture = await storeBlob(home.blobs, key, enc('picture bytes'), 'image/png');
  const thumb = await storeBlob(home.blobs, key, enc('thumb bytes'), 'image/png', { deterministicIv: true });
  const missing = { ...picture, id: 'e'.repeat(64) };
  const strange = { ...picture, id: 'd'.repeat(64), keyId: foreign.id };
  await home.library.upsertClips([
    clipRecord({ id: 'plain', content: sealText(key, 'alpha') }),
    clipRecord({ id: 'rich', content: sealText(key, 'beta'), html: sealText(key, '<b>beta</b>') }),
    clipRecord({ id: 'trashed', content: sealText(key, ''), deletedAt: '2026-02-01T00:00:00.000Z', blob: picture }),
    clipRecord({ id: 'expired', content: sealText(key, 'gamma'), expiresAt: '2020-01-01T00:00:00.000Z', blob: missing }),
    clipRecord({ id: 'odd', content: sealText(key, 'delta'), html: sealText(foreign, '<i>delta</i>'), blob: strange }),
  ]);
  home.thumbnails = [{ clipId: 'trashed', list: thumb, card: picture }];
  for (const device of DEVICES) await home.library.upsertDevice(device);
  await home.library.enqueueOutbox({ kind: 'note' });
  return { picture };
}

/** The state a finished rotation leaves, whatever way it got there. */
async function expectRotated(home: Installation, oldKey: GroupKey, newKey: GroupKey): Promise<void> {
  const keys = await home.start();
  expect(keys.getGroupKey().id).toBe(newKey.id);
  expect(keys.allGroupKeys().map((key) => key.id)).toContain(oldKey.id);
  expect(await keys.loadRotationCheckpoint()).toBeNull();
  const clips = new Map((await home.library.listClips({ includeDeleted: true, includeExpired: true })).map((c) => [c.id, c]));
  for (const [id, text] of [['plain', 'alpha'], ['rich', 'beta'], ['trashed', ''], ['expired', 'gamma']] as const) {
    const clip = clips.get(id)!;
    expect(clip.content.keyId).toBe(newKey.id);
    expect(openText(newKey, clip.content)).toBe(text);
  }
  expect(openText(newKey, clips.get('rich')!.html!)).toBe('<b>beta</b>');
  // Unreadable: both envelopes as they were.
  expect(clips.get('odd')!.content.keyId).toBe(oldKey.id);
  expect(clips.get('odd')!.html!.keyId).not.toBe(newKey.id);
  expect(await home.device('me')).toMatchObject({ paired: true, online: true, trustState: 'trusted' });
  expect((await home.device('me'))!.revokedAt).toBeUndefined();
  expect(await home.device('lost')).toMatchObject({ paired: false, online: false, trustState: 'revoked', revokedAt: STARTED });
  expect(await home.device('laptop')).toMatchObject({ paired: true, online: false, trustState: 'recovery-required' });
  expect(await home.device('gone')).toEqual(DEVICES[3]);
  expect(home.library.pendingChanges()).toEqual([]);
}

describe('rotateGroupKey', () => {
  it('re-seals every readable clip, updates the devices, retires the old key and installs the new one', async () => {
    const home = new Installation();
    const keys = await home.start();
    const oldKey = keys.getGroupKey();
    const { picture } = await populate(home, oldKey);
    const progress: RotationProgress[] = [];
    const nextGroup = newGroupKey();

    const result = await rotateGroupKey(home.rotation(keys, { nextGroup, onProgress: (p) => progress.push(p) }));

    expect(result).toEqual({
      oldKeyId: oldKey.id,
      newKeyId: nextGroup.id,
      revokedDeviceId: 'lost',
      recoveryRequiredDeviceIds: ['laptop'],
      clips: 5,
      retainedBlobs: 4,
      unreadableBlobs: 2,
      unreadableClips: 1,
    });
    await expectRotated(home, oldKey, nextGroup);
    // Blobs stay under the old key, which is retained.
    expect(await openBlob(home.blobs, keys.allGroupKeys(), picture)).toEqual(enc('picture bytes'));
    const phases = progress.map((p) => `${p.phase} ${p.completed}/${p.total}`);
    expect(phases[0]).toBe('preparing 0/1');
    expect(phases).toContain('verifying 0/9');
    expect(phases).toContain('verifying 9/9');
    expect(phases.slice(-6)).toEqual([
      'committing 0/5',
      'committing 1/5',
      'committing 2/5',
      'committing 3/5',
      'committing 4/5',
      'complete 5/5',
    ]);
  });

  it.each([
    ['missing-current-device', 'This installation has no current device identity.', DEVICES.filter((d) => !d.isCurrent), 'lost'],
    ['device-not-found', 'The device is no longer in the paired-device list.', DEVICES, 'nobody'],
    ['current-device', 'The current device cannot revoke itself.', DEVICES, 'me'],
  ])('fails with %s before anything is written', async (code, message, devices, revokedDeviceId) => {
    const home = new Installation();
    const keys = await home.start();
    for (const device of devices) await home.library.upsertDevice(device);
    const secrets = new Map(home.secrets.items);
    const writes: string[] = [];
    const storage = home.storage({
      upsertClips: async () => void writes.push('clips'),
      upsertDevice: async () => void writes.push('device'),
      discardOutbox: async () => void writes.push('outbox'),
    });
    const attempt = rotateGroupKey(home.rotation(keys, { storage, revokedDeviceId }));
    await expect(attempt).rejects.toBeInstanceOf(KeyRotationError);
    await expect(attempt).rejects.toMatchObject({ code, message, name: 'KeyRotationError' });
    expect(writes).toEqual([]);
    expect(home.secrets.items).toEqual(secrets);
  });

  it('rolls back a failed commit: the old key, clips and devices are restored', async () => {
    const home = new Installation();
    const keys = await home.start();
    const oldKey = keys.getGroupKey();
    await populate(home, oldKey);
    const before = await home.library.listClips({ includeDeleted: true, includeExpired: true });
    const progress: string[] = [];
    const active: (string | undefined)[] = [];
    const refused = new Error('disk full');
    const storage = home.storage({
      upsertDevice: async (device) => {
        if (device.id === 'laptop' && device.trustState === 'recovery-required') throw refused;
        await home.library.upsertDevice(device);
      },
      setActiveGroupKey: (key) => {
        active.push(key?.id);
        home.library.setActiveGroupKey(key);
      },
    });

    const attempt = rotateGroupKey(home.rotation(keys, { storage, onProgress: (p) => progress.push(p.phase) }));
    await expect(attempt).rejects.toMatchObject({
      code: 'commit-failed',
      message: 'Key rotation failed; the previous key and library were restored.',
      cause: refused,
    });

    const after = await home.start();
    expect(after.getGroupKey()).toEqual(oldKey);
    expect(await after.loadRotationCheckpoint()).toBeNull();
    const clips = await home.library.listClips({ includeDeleted: true, includeExpired: true });
    expect(clips.map((clip) => [clip.id, clip.content.keyId])).toEqual(before.map((clip) => [clip.id, clip.content.keyId]));
    expect(await home.library.listDevices()).toEqual(DEVICES);
    expect(progress.at(-1)).toBe('rolling-back');
    expect(active.at(-1)).toBe(oldKey.id);
  });

  it('leaves the checkpoint for the next start when the rollback fails too, which then completes the rotation', async () => {
    const home = new Installation();
    const keys = await home.start();
    const oldKey = keys.getGroupKey();
    await populate(home, oldKey);
    const nextGroup = newGroupKey();
    const active: (string | undefined)[] = [];
    const installs: string[] = [];
    const attempt = rotateGroupKey(
      home.rotation(keys, {
        nextGroup,
        storage: home.storage({ setActiveGroupKey: (key) => void active.push(key?.id) }),
        installGroup: async (group) => {
          installs.push(group.id);
          throw new Error('secret service unavailable');
        },
      }),
    );
    const error = await attempt.then(
      () => expect.unreachable(),
      (thrown: unknown) => thrown as KeyRotationError,
    );
    expect(error).toMatchObject({ code: 'commit-failed', message: 'Key rotation failed and requires startup recovery.' });
    expect(error.cause).toBeInstanceOf(RotationRollbackError);
    const cause = error.cause as RotationRollbackError;
    expect(cause.message).toBe('Rotation and rollback both failed.');
    expect(String(cause.commitError)).toContain('secret service unavailable');
    expect(String(cause.rollbackError)).toContain('secret service unavailable');
    expect(installs).toEqual([nextGroup.id, oldKey.id]);
    expect(active).toEqual([nextGroup.id, oldKey.id, oldKey.id]);
    expect(home.secrets.getItem(ROTATION_CHECKPOINT_ITEM)).not.toBeNull();

    const restarted = await home.start();
    const outcome = await resumeGroupKeyRotation({
      ...home.rotation(restarted),
      checkpoint: await restarted.loadRotationCheckpoint(),
      currentGroup: restarted.getGroupKey(),
    });
    expect(outcome.outcome).toBe('rotated');
    await expectRotated(home, oldKey, nextGroup);
  });
});

describe('a rotation killed at a checkpoint', () => {
  type Kill = 'prepared' | 'committing' | 'retained' | 'clips' | 'devices' | 'installed';
  const kills: [Kill, 'rotated' | 'finished'][] = [
    ['prepared', 'rotated'],
    ['committing', 'rotated'],
    ['retained', 'rotated'],
    ['clips', 'rotated'],
    ['devices', 'rotated'],
    ['installed', 'finished'],
  ];

  it.each(kills)('after %s is completed at the next start (%s)', async (kill, expected) => {
    const home = new Installation();
    const keys = await home.start();
    const oldKey = keys.getGroupKey();
    await populate(home, oldKey);
    const nextGroup = newGroupKey();
    let died = false;
    const die = (): Promise<never> => {
      died = true;
      return killed();
    };
    const storage = home.storage({
      upsertClips: async (records) => {
        await home.library.upsertClips(records);
        if (kill === 'clips') await die();
      },
      discardOutbox: async () => {
        await home.library.discardOutbox();
        if (kill === 'devices') await die();
      },
    });
    void rotateGroupKey(
      home.rotation(keys, {
        nextGroup,
        storage,
        saveCheckpoint: async (checkpoint) => {
          await keys.saveRotationCheckpoint(checkpoint);
          if (checkpoint?.phase === kill) await die();
        },
        retainGroup: async (group) => {
          await keys.retainGroupKey(group);
          if (kill === 'retained') await die();
        },
        installGroup: async (group) => {
          await keys.installGroupKey(group);
          if (kill === 'installed') await die();
        },
      }),
    );
    await expect.poll(() => died).toBe(true);

    // The next start: a new window over the same installation.
    const restarted = await home.start();
    const checkpoint = await restarted.loadRotationCheckpoint();
    expect(checkpoint).toMatchObject({ oldGroup: oldKey, newGroup: nextGroup, revokedDeviceId: 'lost', startedAt: STARTED });
    const outcome = await resumeGroupKeyRotation({
      ...home.rotation(restarted, { now: undefined }),
      checkpoint,
      currentGroup: restarted.getGroupKey(),
    });
    expect(outcome.outcome).toBe(expected);
    if (outcome.outcome === 'rotated') {
      // Clips the first run had already re-sealed still open: none counts as unreadable but `odd`.
      expect(outcome.result.unreadableClips).toBe(1);
      expect(outcome.result.newKeyId).toBe(nextGroup.id);
    }
    await expectRotated(home, oldKey, nextGroup);
  });

  it('does nothing at a start without a checkpoint', async () => {
    const home = new Installation();
    const keys = await home.start();
    const outcome = await resumeGroupKeyRotation({ ...home.rotation(keys), checkpoint: null, currentGroup: keys.getGroupKey() });
    expect(outcome).toEqual({ outcome: 'none' });
  });
});

describe('an unreadable clip', () => {
  it('keeps both envelopes when its html key is unknown, even though its content opens', async () => {
    const home = new Installation();
    const keys = await home.start();
    const oldKey = keys.getGroupKey();
    const foreign = newGroupKey();
    const odd: ClipRecord = clipRecord({ id: 'odd', content: sealText(oldKey, 'x'), html: sealText(foreign, '<i>x</i>') });
    await home.library.upsertClips([odd]);
    for (const device of DEVICES) await home.library.upsertDevice(device);
    const written: ClipRecord[][] = [];
    const result = await rotateGroupKey(
      home.rotation(keys, {
        storage: home.storage({
          upsertClips: async (records) => {
            written.push([...records]);
            await home.library.upsertClips(records);
          },
        }),
      }),
    );
    expect(result.unreadableClips).toBe(1);
    expect(result.clips).toBe(1);
    expect(written.flat().map((clip) => clip.id)).toEqual([]);
    expect(await home.library.getClip('odd')).toBe(odd);
  });
});
