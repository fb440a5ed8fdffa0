// The sentences a failed pairing shows. The pairing manager marks its two special failures by the
// error's name: one whose check of the other device failed, and one whose join would move this device
// out of its sync group (which the user may still confirm).

export const PAIRING_INTEGRITY_ERROR = 'PairingIntegrityError';
export const PAIRING_GROUP_CHANGE_ERROR = 'PairingGroupChangeError';

const errorName = (error: unknown): string => (error instanceof Error ? error.name : '');

/** A join that would move this device out of its sync group; its message names the devices concerned. */
export const isGroupChange = (error: unknown): error is Error => errorName(error) === PAIRING_GROUP_CHANGE_ERROR;

export function pairingErrorText(error: unknown, fallback = 'Pairing didn’t finish. Start again.'): string {
  if (errorName(error) === PAIRING_INTEGRITY_ERROR) return 'Pairing couldn’t be verified. Make a new code on the other device and try again.';
  if (error instanceof Error && error.message !== '') return error.message;
  return fallback;
}

/** A six-character PIN as "123 456": its first three characters, a blank, then the rest. */
export const spacedPin = (pin: string): string => (pin.length > 3 ? `${pin.slice(0, 3)} ${pin.slice(3)}` : pin);
