// The library's operations on the group key: finishing an interrupted rotation at start, removing a
// device (which rotates the key), showing and using the recovery key, and sealing blobs again under
// the current key. The rotation itself and the key formats live with the keys and the storage layer.

import { resealBlobs } from '../blobs/library-blobs.ts';
import type { KeyStore } from '../keys/key-store.ts';
import { decodeRecoveryKey, encodeRecoveryKey } from '../keys/recovery-key.ts';
import { resumeGroupKeyRotation, rotateGroupKey } from '../keys/rotation.ts';
import type { RotationProgress } from '../keys/rotation.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import { SerialQueue } from '../queues/serial-queue.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { StorageLogger } from '../storage/seams.ts';
import type { SyncManager, SyncServices } from './contracts.ts';
import type { DeviceBook } from './device-book.ts';
import { PAIRED_DEVICES_SHARE_KEY, sharesCurrentKey } from '../records/devices.ts';

/** The key store as the repository uses it. */
export type RepositoryKeys = Pick<
  KeyStore,
  | 'hydrateKeys'
  | 'reloadGroupKey'
  | 'installGroupKey'
  | 'retainGroupKey'
  | 'loadRotationCheckpoint'
  | 'saveRotationCheckpoint'
  | 'getGroupKey'
  | 'allGroupKeys'
  | 'getIdentity'
>;

export type RekeyReason = 'startup' | 'rotation' | 'recovery' | 'pairing';

/** The rotation that revokes a device, and its recovery at start (the keys module's by default). */
export interface KeyRotation {
  readonly rotate: typeof rotateGroupKey;
  readonly resume: typeof resumeGroupKeyRotation;
}

export const keyRotation: KeyRotation = { rotate: rotateGroupKey, resume: resumeGroupKeyRotation };

export interface GroupKeyOperationsOptions {
  readonly label: string;
  readonly desktop: boolean;
  readonly keys: RepositoryKeys;
  readonly engine: () => Promise<StorageEngine>;
  readonly sync: () => SyncManager;
  readonly requeueForSync: SyncServices['requeueForSync'];
  readonly devices: DeviceBook;
  readonly rotation: KeyRotation;
  readonly authorizeReveal: () => Promise<boolean>;
  /** Reloads the window's list. */
  readonly refresh: () => Promise<void>;
  readonly emit: (event: string, payload: unknown) => Promise<void>;
  readonly log: StorageLogger;
}

export class GroupKeyOperations {
  readonly #options: GroupKeyOperationsOptions;
  /** One re-keying pass at a time. */
  readonly #rekeys = new SerialQueue();

  constructor(options: GroupKeyOperationsOptions) {
    this.#options = options;
  }

  #rotationParts() {
    const { keys } = this.#options;
    return {
      saveCheckpoint: (checkpoint: Parameters<RepositoryKeys['saveRotationCheckpoint']>[0]) => keys.saveRotationCheckpoint(checkpoint),
      retainGroup: (group: Parameters<RepositoryKeys['retainGroupKey']>[0]) => keys.retainGroupKey(group),
      installGroup: (group: Parameters<RepositoryKeys['installGroupKey']>[0]) => keys.installGroupKey(group),
    };
  }

  /**
   * At start: a rotation whose checkpoint is still stored is finished. When the current key already
   * is the checkpoint's new key only the checkpoint is removed; otherwise the rotation runs again
   * from the checkpoint's keys and device. A failure is logged; the checkpoint then stays for the
   * next start, and the library keeps working under its current key.
   */
  async resumeRotation(): Promise<void> {
    const { keys, log } = this.#options;
    try {
      const checkpoint = await keys.loadRotationCheckpoint();
      if (checkpoint === null) return;
      const engine = await this.#options.engine();
      const outcome = await this.#options.rotation.resume({
        checkpoint,
        currentGroup: keys.getGroupKey(),
        groups: keys.allGroupKeys(),
        storage: engine.storage,
        blobStore: engine.blobStore,
        ...this.#rotationParts(),
      });
      log('debug', 'keys.rotation.resumed', { outcome: outcome.outcome });
    } catch (error) {
      log('error', 'keys.rotation.resume.failed', { error: String(error) });
    }
  }

  /**
   * Removes a device: sync stops, presence is cleared, the key rotation revokes the device; then
   * blobs are sealed again under the new key, every window hears of the new key and the devices are
   * reloaded. Sync restarts afterwards whether the rotation succeeded or not; its error then reaches
   * the caller.
   */
  async unpairDevice(id: string, onProgress?: (progress: RotationProgress) => void): Promise<void> {
    const { desktop, devices, log } = this.#options;
    const sync = this.#options.sync();
    sync.stop();
    try {
      await devices.clearPresence();
      const engine = await this.#options.engine();
      await this.#options.rotation.rotate({
        storage: engine.storage,
        blobStore: engine.blobStore,
        currentGroup: engine.group,
        groups: engine.groups,
        revokedDeviceId: id,
        ...(onProgress === undefined ? {} : { onProgress }),
        ...this.#rotationParts(),
      });
      void this.rekeyBlobs('rotation');
      await this.broadcastGroupKeyChange();
      await devices.refresh();
    } finally {
      if (desktop) {
        await sync.restart('key-rotated').catch((error: unknown) => {
          log('error', 'sync.start.failed', { reason: 'key-rotated', error: String(error) });
        });
      }
    }
  }

  /** The recovery key of the current group key, after the reveal check; undefined when refused. */
  async recoveryKey(): Promise<string | undefined> {
    if (!(await this.#options.authorizeReveal())) return undefined;
    return encodeRecoveryKey(this.#options.keys.getGroupKey());
  }

  /**
   * Installs the key of a recovery key. "already" when it is the current key; refused while another
   * paired device still shares the current key (nothing changes then); otherwise "adopted".
   */
  async useRecoveryKey(text: string): Promise<'already' | 'adopted'> {
    const { keys, desktop, log } = this.#options;
    const key = decodeRecoveryKey(text);
    const current = keys.getGroupKey();
    if (key.id === current.id && key.key === current.key) return 'already';
    const engine = await this.#options.engine();
    if (sharesCurrentKey(await engine.storage.listDevices())) throw new Error(PAIRED_DEVICES_SHARE_KEY);
    await keys.installGroupKey(key);
    engine.storage.setActiveGroupKey(key);
    void this.rekeyBlobs('recovery');
    await this.broadcastGroupKeyChange();
    if (desktop) {
      await this.#options
        .sync()
        .restart('group-key-changed')
        .catch((error: unknown) => log('error', 'sync.start.failed', { reason: 'group-key-changed', error: String(error) }));
    }
    return 'adopted';
  }

  /**
   * Seals the blobs of live clips and their thumbnails again under the current key. Never rejects:
   * a failure is logged and the blobs stay under keys that are retained. When anything was sealed
   * again, a start-up pass queues the clips for sync again; then the list reloads and the other
   * windows hear of it.
   */
  rekeyBlobs(reason: RekeyReason): Promise<void> {
    return this.#rekeys.run(async () => {
      const { log } = this.#options;
      let report;
      try {
        const engine = await this.#options.engine();
        report = await resealBlobs({ storage: engine.storage, blobStore: engine.blobStore, group: engine.group, groups: engine.groups });
        if (report.migrated === 0) return;
        log('debug', 'blobs.rekey', { reason, scanned: report.scanned, migrated: report.migrated, unreadable: report.unreadable });
        if (reason === 'startup') {
          try {
            await this.#options.requeueForSync(engine.storage, { clipIds: report.migratedClipIds });
          } catch (error) {
            log('error', 'blobs.rekey.backfill_failed', { reason, error: String(error) });
          }
          this.#options.sync().push();
        }
      } catch (error) {
        log('error', 'blobs.rekey.failed', { reason, error: String(error) });
        return;
      }
      try {
        await this.#options.refresh();
      } catch (error) {
        log('error', 'blobs.rekey.reload_failed', { reason, error: String(error) });
      }
      await this.broadcastBlobsRekeyed();
    });
  }

  broadcastGroupKeyChange(): Promise<void> {
    return this.#options.emit(WINDOW_EVENTS.groupKeyChanged, null);
  }

  broadcastBlobsRekeyed(): Promise<void> {
    return this.#options.emit(WINDOW_EVENTS.blobsRekeyed, { origin: this.#options.label });
  }
}
