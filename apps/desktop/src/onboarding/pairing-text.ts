// The sentences a failed pairing shows, from the pairing core: a failed check of the other device, and
// a join that would move this device out of its sync group (which the user may still confirm).

import { isPairingGroupChangeError } from '@vondo/core/sync/pairing-errors';

export { pairingErrorText } from '@vondo/core/sync/pairing-errors';

/** A join that would move this device out of its sync group; its message names the devices concerned. */
export const isGroupChange = isPairingGroupChangeError;

/** A six-character PIN as "123 456": its first three characters, a blank, then the rest. */
export const spacedPin = (pin: string): string => (pin.length > 3 ? `${pin.slice(0, 3)} ${pin.slice(3)}` : pin);
