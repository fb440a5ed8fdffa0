// What the pairing screens say about a pairing answer, a state report or a failure.
export { isPairingGroupChangeError, pairingErrorText } from '@vondo/core/sync/pairing-errors';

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
