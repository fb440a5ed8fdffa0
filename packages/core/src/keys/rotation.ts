// Group-key rotation: when a paired device is removed, every clip is sealed again under a new group
// key, the device records change (the revoked one "revoked", every other peer "recovery-required"),
// the old key is retired so older blobs keep opening, and the new key is installed.
//
// A checkpoint item is written before anything is read ("prepared") and again before the first write
// ("committing"); it is removed only when the rotation has either completed or been rolled back. A
// window that dies in between leaves it behind, and `resumeGroupKeyRotation` runs the rotation again
// from the top at the next start with the recorded keys, device and start time. Every step is safe to
// repeat: retaining a retained key, upserting the same records and installing the same key change
// nothing the second time.
//
// Runs in the window that revokes the device, one rotation at a time, with the sync layer stopped
// (the library repository stops it before and restarts it after).

import type { BlobRef, ClipRecord, DeviceRecord, Envelope } from '../records/types.ts';
import { openText, sealText } from './envelope.ts';
import { newGroupKey, type GroupKey } from './group-key.ts';
import type { RotationCheckpoint } from './key-store.ts';

export type RotationPhase = 'preparing' | 'verifying' | 'committing' | 'complete' | 'rolling-back';

export interface RotationProgress {
  readonly phase: RotationPhase;
  readonly completed: number;
  readonly total: number;
}

export interface RotationResult {
  readonly oldKeyId: string;
  readonly newKeyId: string;
  readonly revokedDeviceId: string;
  /** Devices that must be paired again (or given the recovery key) to read new clips. */
  readonly recoveryRequiredDeviceIds: readonly string[];
  /** Clips kept: every clip read, re-sealed or (when unreadable) unchanged. */
  readonly clips: number;
  /** Distinct blobs referenced by clips and thumbnails; they stay under their key. */
  readonly retainedBlobs: number;
  readonly unreadableBlobs: number;
  readonly unreadableClips: number;
}

export type KeyRotationErrorCode = 'missing-current-device' | 'device-not-found' | 'current-device' | 'commit-failed';

export class KeyRotationError extends Error {
  readonly code: KeyRotationErrorCode;

  constructor(code: KeyRotationErrorCode, message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'KeyRotationError';
    this.code = code;
  }
}

/** A clip's stored thumbnails, as far as the rotation reads them: the blobs they live in. */
export interface RotationThumbnails {
  readonly list?: BlobRef | null;
  readonly card?: BlobRef | null;
}

/** What the rotation reads and writes of the storage layer. */
export interface RotationStorage {
  listDevices(): Promise<readonly DeviceRecord[]>;
  listClips(filter: { readonly includeDeleted?: boolean; readonly includeExpired?: boolean }): Promise<readonly ClipRecord[]>;
  listClipThumbnails?(): Promise<readonly RotationThumbnails[]>;
  upsertClips(records: readonly ClipRecord[]): Promise<void>;
  upsertDevice(device: DeviceRecord): Promise<void>;
  setActiveGroupKey?(key: GroupKey | null): void;
  discardOutbox?(): Promise<void>;
}

/** Sealing and opening of clip text (the key module's envelopes by default). */
export interface RotationCodec {
  sealText(key: GroupKey, text: string): Envelope;
  /** Fails when the envelope is not the key's or does not authenticate. */
  openText(key: GroupKey, envelope: Envelope): string;
}

export interface RotateGroupKeyOptions {
  readonly storage: RotationStorage;
  /** Whether the blob store holds a blob. */
  readonly blobStore: { has(id: string): Promise<boolean> };
  /** The key in force now. */
  readonly currentGroup: GroupKey;
  /** Every key known to this installation; the current key alone when absent. */
  readonly groups?: readonly GroupKey[];
  /** The key to rotate to; a new one when absent. */
  readonly nextGroup?: GroupKey;
  readonly revokedDeviceId: string;
  readonly onProgress?: (progress: RotationProgress) => void;
  /** The key store's `saveRotationCheckpoint`. */
  readonly saveCheckpoint?: (checkpoint: RotationCheckpoint | null) => Promise<void>;
  /** The key store's `retainGroupKey`. */
  readonly retainGroup: (group: GroupKey) => Promise<void>;
  /** The key store's `installGroupKey` (it retains the key it replaces). */
  readonly installGroup: (group: GroupKey) => Promise<void>;
  /** ISO-8601 start time; the current time when absent. */
  readonly now?: () => string;
  readonly codec?: RotationCodec;
}

const COMMIT_STEPS = 5;
const ROLLBACK_STEPS = 4;

const defaultCodec: RotationCodec = { sealText, openText };

/** A clip after step 6: re-sealed under the new key, or unchanged because a key was unknown. */
interface CheckedClip {
  readonly original: ClipRecord;
  /** Undefined when the clip could not be opened. */
  readonly resealed: ClipRecord | undefined;
}

/**
 * Re-seals the library under a new group key and revokes one device. Answers the result, or fails
 * with `KeyRotationError` (codes "missing-current-device", "device-not-found" and "current-device"
 * before anything is written; "commit-failed" when the commit failed, with the library restored or,
 * when the restore failed too, the checkpoint left for the next start). A failure while reading
 * (before the commit) passes through unchanged and leaves only the checkpoint behind.
 */
export async function rotateGroupKey(options: RotateGroupKeyOptions): Promise<RotationResult> {
  const { storage, blobStore, currentGroup, revokedDeviceId } = options;
  const report = (phase: RotationPhase, completed: number, total: number): void =>
    options.onProgress?.({ phase, completed, total });
  const codec = options.codec ?? defaultCodec;

  // 1. Devices: checked before anything is written.
  const devices = await storage.listDevices();
  if (!devices.some((device) => device.isCurrent)) {
    throw new KeyRotationError('missing-current-device', 'This installation has no current device identity.');
  }
  const revoked = devices.find((device) => device.id === revokedDeviceId);
  if (revoked === undefined) {
    throw new KeyRotationError('device-not-found', 'The device is no longer in the paired-device list.');
  }
  if (revoked.isCurrent) {
    throw new KeyRotationError('current-device', 'The current device cannot revoke itself.');
  }

  // 2–3. The new key and the checkpoint.
  const nextGroup = options.nextGroup ?? newGroupKey();
  const startedAt = options.now?.() ?? new Date().toISOString();
  const checkpoint = (phase: RotationCheckpoint['phase']): RotationCheckpoint => ({
    version: 1,
    oldGroup: currentGroup,
    newGroup: nextGroup,
    revokedDeviceId,
    startedAt,
    phase,
  });
  report('preparing', 0, 1);
  await options.saveCheckpoint?.(checkpoint('prepared'));

  // 4. Every clip (trashed and expired ones too) and every blob they or their thumbnails reference.
  const clips = await storage.listClips({ includeDeleted: true, includeExpired: true });
  const thumbnails = (await storage.listClipThumbnails?.()) ?? [];
  const blobs = new Map<string, BlobRef>();
  for (const clip of clips) if (clip.blob) blobs.set(clip.blob.id, clip.blob);
  for (const entry of thumbnails) {
    if (entry.list) blobs.set(entry.list.id, entry.list);
    if (entry.card) blobs.set(entry.card.id, entry.card);
  }
  const verifyTotal = clips.length + blobs.size;
  let verified = 0;
  report('verifying', 0, verifyTotal);

  // 5. Known keys by id.
  const known = new Map<string, GroupKey>();
  for (const key of options.groups ?? [currentGroup]) known.set(key.id, key);
  known.set(currentGroup.id, currentGroup);

  // 6. Clips: both envelopes opened and sealed again, or the clip kept as it is.
  const checked: CheckedClip[] = [];
  for (const clip of clips) {
    checked.push({ original: clip, resealed: reseal(clip, known, nextGroup, codec) });
    verified += 1;
    report('verifying', verified, verifyTotal);
  }
  const unreadableClips = checked.filter((entry) => entry.resealed === undefined).length;

  // 7. Blobs stay sealed under their key (retained below); count those that can no longer be opened.
  let unreadableBlobs = 0;
  for (const ref of blobs.values()) {
    if (!known.has(ref.keyId) || !(await blobStore.has(ref.id))) unreadableBlobs += 1;
    verified += 1;
    report('verifying', verified, verifyTotal);
  }

  // 8. Device records after the rotation.
  const prepared = devices.map((device) => deviceAfterRotation(device, revokedDeviceId, startedAt));

  // 9–10. Commit. A clip that could not be opened is left in place: it is unchanged either way, and a
  // storage that keeps plaintext could not write back an envelope it cannot open.
  await options.saveCheckpoint?.(checkpoint('committing'));
  report('committing', 0, COMMIT_STEPS);
  const rewritten = checked.filter((entry) => entry.resealed !== undefined);
  let lastActive: GroupKey | undefined;
  const activate = (key: GroupKey): void => {
    storage.setActiveGroupKey?.(key);
    lastActive = key;
  };
  try {
    await options.retainGroup(currentGroup);
    report('committing', 1, COMMIT_STEPS);
    activate(nextGroup);
    await storage.upsertClips(rewritten.map((entry) => entry.resealed as ClipRecord));
    report('committing', 2, COMMIT_STEPS);
    for (const device of prepared) await storage.upsertDevice(device);
    await storage.discardOutbox?.();
    report('committing', 3, COMMIT_STEPS);
    await options.installGroup(nextGroup);
    report('committing', 4, COMMIT_STEPS);
    await options.saveCheckpoint?.(null);
    report('complete', COMMIT_STEPS, COMMIT_STEPS);
  } catch (commitError) {
    report('rolling-back', 0, ROLLBACK_STEPS);
    try {
      activate(currentGroup);
      await storage.upsertClips(rewritten.map((entry) => entry.original));
      for (const device of devices) await storage.upsertDevice(device);
      await options.installGroup(currentGroup);
      await options.saveCheckpoint?.(null);
    } catch (rollbackError) {
      throw new KeyRotationError(
        'commit-failed',
        'Key rotation failed and requires startup recovery.',
        new RotationRollbackError(commitError, rollbackError),
      );
    } finally {
      // `activate` records a key only once the storage accepted it.
      if (lastActive !== undefined) storage.setActiveGroupKey?.(lastActive);
    }
    throw new KeyRotationError('commit-failed', 'Key rotation failed; the previous key and library were restored.', commitError);
  }

  return {
    oldKeyId: currentGroup.id,
    newKeyId: nextGroup.id,
    revokedDeviceId,
    recoveryRequiredDeviceIds: prepared.filter((device) => device.trustState === 'recovery-required').map((device) => device.id),
    clips: clips.length,
    retainedBlobs: blobs.size,
    unreadableBlobs,
    unreadableClips,
  };
}

/** The cause of a "commit-failed" error whose rollback failed too: both errors. */
export class RotationRollbackError extends Error {
  readonly commitError: unknown;
  readonly rollbackError: unknown;

  constructor(commitError: unknown, rollbackError: unknown) {
    super('Rotation and rollback both failed.');
    this.name = 'RotationRollbackError';
    this.commitError = commitError;
    this.rollbackError = rollbackError;
  }
}

/** The clip with `content` (and `html`, when present) sealed under `next`; undefined when either cannot be opened. */
function reseal(clip: ClipRecord, known: ReadonlyMap<string, GroupKey>, next: GroupKey, codec: RotationCodec): ClipRecord | undefined {
  const open = (envelope: Envelope): string | undefined => {
    const key = known.get(envelope.keyId);
    if (key === undefined) return undefined;
    try {
      return codec.openText(key, envelope);
    } catch {
      return undefined;
    }
  };
  const content = open(clip.content);
  if (content === undefined) return undefined;
  if (clip.html === undefined) return { ...clip, content: codec.sealText(next, content) };
  const html = open(clip.html);
  if (html === undefined) return undefined;
  return { ...clip, content: codec.sealText(next, content), html: codec.sealText(next, html) };
}

/** A device record as the rotation leaves it. */
export function deviceAfterRotation(device: DeviceRecord, revokedDeviceId: string, revokedAt: string): DeviceRecord {
  const { revokedAt: _revokedAt, ...rest } = device;
  if (device.isCurrent) return { ...rest, paired: true, online: true, trustState: 'trusted' };
  if (device.id === revokedDeviceId) return { ...rest, paired: false, online: false, trustState: 'revoked', revokedAt };
  if (device.trustState === 'revoked') return device;
  return { ...rest, paired: true, online: false, trustState: 'recovery-required' };
}

// ---------------------------------------------------------------------------------------------
// Recovery at start

export interface ResumeRotationOptions extends Omit<RotateGroupKeyOptions, 'currentGroup' | 'nextGroup' | 'revokedDeviceId' | 'now'> {
  /** The checkpoint the key store loaded (`loadRotationCheckpoint`), or null. */
  readonly checkpoint: RotationCheckpoint | null;
  /** The key store's current key after hydration. */
  readonly currentGroup: GroupKey;
  /** Removes the checkpoint when the rotation had already finished. */
  readonly saveCheckpoint: (checkpoint: RotationCheckpoint | null) => Promise<void>;
}

export type ResumeRotationOutcome =
  | { readonly outcome: 'none' }
  /** The new key was already installed: only the checkpoint was left, and it was removed. */
  | { readonly outcome: 'finished' }
  | { readonly outcome: 'rotated'; readonly result: RotationResult };

/**
 * Finishes a rotation that an earlier start left behind. With the new key already current, only the
 * checkpoint is removed; otherwise the rotation runs again from the top from the recorded old key to
 * the recorded new key, for the recorded device and start time. The new key counts as known, so clips
 * the earlier run had already re-sealed open again. Fails as `rotateGroupKey` does.
 */
export async function resumeGroupKeyRotation(options: ResumeRotationOptions): Promise<ResumeRotationOutcome> {
  const { checkpoint, currentGroup, ...rest } = options;
  if (checkpoint === null) return { outcome: 'none' };
  if (currentGroup.id === checkpoint.newGroup.id) {
    await options.saveCheckpoint(null);
    return { outcome: 'finished' };
  }
  const result = await rotateGroupKey({
    ...rest,
    groups: [...(options.groups ?? [currentGroup]), checkpoint.newGroup],
    currentGroup: checkpoint.oldGroup,
    nextGroup: checkpoint.newGroup,
    revokedDeviceId: checkpoint.revokedDeviceId,
    now: () => checkpoint.startedAt,
  });
  return { outcome: 'rotated', result };
}
