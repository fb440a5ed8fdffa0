// The rules pairing applies beside its cryptography: how far apart the clocks may be, whose sync group
// survives, and which device records a pairing concerns. Pure.

import type { GroupKey } from '../keys/group-key.ts';
import type { DeviceRecord } from '../records/types.ts';
import { PairingClockError, PairingGroupConflictError, PairingIntegrityError } from './pairing-errors.ts';
import type { PairingGroup, PairingInvite, PairingResponse } from './pairing-messages.ts';

/** How far a message's time may lie ahead of this clock. */
export const PAIRING_MAX_AHEAD_MS = 300_000;
/** How old a message may be. */
export const PAIRING_MAX_AGE_MS = 600_000;

export const PAIRING_CODE_EXPIRED = 'This pairing code has expired. Start again on the other device.';
export const PAIRING_UPDATE_OTHER_DEVICE =
  'Update the other device to preserve existing connections, or show the pairing code on this device instead.';

const MINUTE = 60_000;

function unit(count: number, name: string): string {
  return `${count} ${name}${count === 1 ? '' : 's'}`;
}

/** A time difference in whole minutes (at least 1), from 60 minutes on in hours, from 24 hours on in days. */
export function clockDifferenceText(ms: number): string {
  const minutes = Math.max(1, Math.round(ms / MINUTE));
  if (minutes < 60) return unit(minutes, 'minute');
  const hours = Math.round(ms / (60 * MINUTE));
  if (hours < 24) return unit(hours, 'hour');
  return unit(Math.round(ms / (24 * 60 * MINUTE)), 'day');
}

/** The clock rule for a message stamped `createdAt`, received at `now` (ms since the epoch). */
export function checkPairingTime(createdAt: unknown, now: number, what: 'invite' | 'response' | 'envelope'): void {
  const stamped = typeof createdAt === 'string' ? Date.parse(createdAt) : Number.NaN;
  if (!Number.isFinite(stamped) || !Number.isFinite(now)) {
    throw new PairingIntegrityError(`pairing ${what} has no usable timestamp`);
  }
  if (stamped - now > PAIRING_MAX_AHEAD_MS) {
    throw new PairingClockError(
      `The other device's clock is ${clockDifferenceText(stamped - now)} ahead of this one, so pairing cannot ` +
        'continue. Check the date and time settings on both devices, then start again.',
    );
  }
  if (now - stamped > PAIRING_MAX_AGE_MS) throw new PairingClockError(PAIRING_CODE_EXPIRED);
}

export type GroupKeeper = 'inviter' | 'joiner';

/**
 * Whose group survives. A joiner with other peers may not join an inviter that sends no group (an older
 * device that would drop them); two groups with others of their own conflict; a joiner with others
 * keeps its group; in every other case the inviter's survives.
 */
export function groupKeeper(invite: PairingInvite, response: PairingResponse): GroupKeeper {
  const inviterId = invite.device.id;
  const joinerId = response.device.id;
  const joinerGroup = response.group;
  if (invite.group === undefined && joinerGroup !== undefined && joinerGroup.peerIds.some((id) => id !== inviterId)) {
    throw new Error(PAIRING_UPDATE_OTHER_DEVICE);
  }
  if (invite.group === undefined || joinerGroup === undefined || invite.group.id === joinerGroup.id) return 'inviter';
  const inviterHasOthers = invite.group.peerIds.some((id) => id !== joinerId);
  const joinerHasOthers = joinerGroup.peerIds.some((id) => id !== inviterId);
  if (inviterHasOthers && joinerHasOthers) throw new PairingGroupConflictError();
  return joinerHasOthers ? 'joiner' : 'inviter';
}

const pairedPeer = (device: DeviceRecord): boolean =>
  device.paired && !device.isCurrent && device.trustState !== 'revoked' && device.revokedAt === undefined;

/** The paired devices other than this one and `otherId`, revoked ones left out. */
export function otherPairedDevices(devices: readonly DeviceRecord[], otherId: string): DeviceRecord[] {
  return devices.filter((device) => pairedPeer(device) && device.id !== otherId);
}

/** This device's group as pairing messages carry it; none without a group key. */
export function pairingGroupOf(group: GroupKey | null, devices: readonly DeviceRecord[]): PairingGroup | undefined {
  if (group === null) return undefined;
  const peerIds = devices.filter(pairedPeer).map((device) => device.id);
  return { id: group.id, peerIds: peerIds.sort() };
}

/** Devices that do not hold a newly adopted key: offline until they recover it. */
export function markRecoveryRequired(devices: readonly DeviceRecord[]): DeviceRecord[] {
  return devices.map((device) => ({ ...device, online: false, trustState: 'recovery-required' }));
}
