// What the pairing screens say about a pairing answer, a state report or a failure.
import { errorMessage } from '@vondo/core/platform/native';

export const PAIRING_NOT_VERIFIED = 'Pairing couldn’t be verified. Make a new code on the other device and try again.';
export const PAIRING_DID_NOT_FINISH = 'Pairing didn’t finish. Start again.';

const named = (error: unknown, name: string): boolean => error instanceof Error && error.name === name;

/** A failed check of the other device's proof; a new code is the only way on. */
export const isPairingIntegrityError = (error: unknown): boolean => named(error, 'PairingIntegrityError');

/** Joining would move this device out of its sync group; the message names the devices concerned. */
export const isPairingGroupChangeError = (error: unknown): boolean => named(error, 'PairingGroupChangeError');

export function pairingErrorText(error: unknown, fallback: string = PAIRING_DID_NOT_FINISH): string {
  if (isPairingIntegrityError(error)) return PAIRING_NOT_VERIFIED;
  const message = errorMessage(error);
  return message === '' ? fallback : message;
}

export interface PairingOffer {
  readonly code: string;
  readonly pin: string;
  readonly link: string;
  /** The relay could not be reached: the code works only on this network. */
  readonly lanOnly: boolean;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The answer of starting a pairing; null when it holds no code. */
export function pairingOffer(answer: unknown): PairingOffer | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { code, pin, link, lanOnly } = answer as Record<string, unknown>;
  if (text(code) === '') return null;
  return { code: text(code), pin: text(pin), link: text(link), lanOnly: lanOnly === true };
}

export interface PairingReport {
  readonly phase: string;
  readonly message: string;
}

/** A state report of the pairing, or null when it is not one. */
export function pairingReport(state: unknown): PairingReport | null {
  if (typeof state !== 'object' || state === null) return null;
  const { phase, message } = state as Record<string, unknown>;
  return typeof phase === 'string' ? { phase, message: text(message) } : null;
}

/** A PIN as its first three characters, a blank and the rest. */
export const spacedPin = (pin: string): string => (pin.length > 3 ? `${pin.slice(0, 3)} ${pin.slice(3)}` : pin);
