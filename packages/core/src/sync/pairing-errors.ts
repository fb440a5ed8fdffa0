// The failures of a pairing attempt and the sentence each one shows. The screens tell the classes apart
// by `name`, which survives a trip through the shell's error texts.

import { errorMessage } from '../platform/native.ts';
import type { DeviceRecord } from '../records/types.ts';

export const PAIRING_CLOCK_ERROR = 'PairingClockError';
export const PAIRING_PIN_ERROR = 'PairingPinError';
export const PAIRING_INTEGRITY_ERROR = 'PairingIntegrityError';
export const PAIRING_GROUP_CONFLICT_ERROR = 'PairingGroupConflictError';
export const PAIRING_GROUP_CHANGE_ERROR = 'PairingGroupChangeError';

export const PAIRING_NOT_VERIFIED = 'Pairing couldn’t be verified. Make a new code on the other device and try again.';
export const PAIRING_DID_NOT_FINISH = 'Pairing didn’t finish. Start again.';
export const PAIRING_GROUP_CONFLICT =
  'These devices belong to different existing sync groups. Choose which group to keep before pairing.';
export const PAIRING_GROUP_CHANGED = 'The pairing group changed. Start pairing again.';
export const PAIRING_PIN_MISMATCH =
  'Pairing verification failed. The PIN is wrong, or someone may be intercepting the connection.';

/** The clocks of the two devices are too far apart, or the code is too old. */
export class PairingClockError extends Error {
  override readonly name = PAIRING_CLOCK_ERROR;
}

/** A confirmation tag did not match: a different PIN, or someone in between. */
export class PairingPinError extends Error {
  override readonly name = PAIRING_PIN_ERROR;
}

/** A message failed a structural or signature check. */
export class PairingIntegrityError extends Error {
  override readonly name = PAIRING_INTEGRITY_ERROR;
}

/** Both devices belong to other groups, so neither group may be dropped silently. */
export class PairingGroupConflictError extends Error {
  override readonly name = PAIRING_GROUP_CONFLICT_ERROR;
  constructor() {
    super(PAIRING_GROUP_CONFLICT);
  }
}

function nameList(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1] ?? ''}`;
}

/** Joining would leave this device's group; `devices` are the ones that would stop syncing here. */
export class PairingGroupChangeError extends Error {
  override readonly name = PAIRING_GROUP_CHANGE_ERROR;
  readonly devices: readonly DeviceRecord[];
  constructor(devices: readonly DeviceRecord[]) {
    const one = devices.length === 1;
    const they = one ? 'it' : 'they';
    super(
      `This device is paired with ${nameList(devices.map((device) => device.name))}. Joining replaces this device's ` +
        `encryption key with the inviting device's, so ${they} will stop syncing here unless ${they} ${one ? 'is' : 'are'} ` +
        'already in the group you are joining.\n\nTo add a device to a group that already works, show the code on a ' +
        'device that is in it and join from the one that is not, since the device showing the code keeps its key.',
    );
    this.devices = devices;
  }
}

const named = (error: unknown, name: string): boolean => error instanceof Error && error.name === name;

export const isPairingIntegrityError = (error: unknown): boolean => named(error, PAIRING_INTEGRITY_ERROR);
export const isPairingGroupChangeError = (error: unknown): error is Error => named(error, PAIRING_GROUP_CHANGE_ERROR);

/** What a failed pairing shows: a fixed sentence for a failed check, else the error's own text. */
export function pairingErrorText(error: unknown, fallback: string = PAIRING_DID_NOT_FINISH): string {
  if (isPairingIntegrityError(error)) return PAIRING_NOT_VERIFIED;
  const message = errorMessage(error);
  return message === '' ? fallback : message;
}
