// The logical clock that orders edits across devices, and the stamp rules built on it.

import { compareTexts } from './canonical.ts';
import type { LamportStamp } from './types.ts';

/** Whether a value is a stamp: a non-negative safe integer `counter` and a text `deviceId`. */
export function isLamportStamp(value: unknown): value is LamportStamp {
  if (typeof value !== 'object' || value === null) return false;
  const { counter, deviceId } = value as Record<string, unknown>;
  return Number.isSafeInteger(counter) && (counter as number) >= 0 && typeof deviceId === 'string';
}

function assertStamp(stamp: LamportStamp): void {
  if (!isLamportStamp(stamp)) {
    throw new RangeError(`invalid Lamport stamp: ${JSON.stringify(stamp)}`);
  }
}

/**
 * A device's clock. Each window's storage engine owns one; the windows of a device share its id
 * but not its counter, so two windows can issue equal stamps (the merges break such ties).
 */
export class LamportClock {
  readonly deviceId: string;
  #counter: number;

  constructor(deviceId: string) {
    this.deviceId = deviceId;
    this.#counter = 0;
  }

  get counter(): number {
    return this.#counter;
  }

  value(): number {
    return this.#counter;
  }

  /** Advances by one and returns the new instant. */
  tick(): LamportStamp {
    this.#counter += 1;
    return { counter: this.#counter, deviceId: this.deviceId };
  }

  /**
   * Catches up with a stamp seen elsewhere (stored or received): the counter rises to the stamp's
   * when that is higher; the next `tick` adds the 1. A malformed stamp (negative, fractional,
   * beyond the safe integers) is refused, because once taken it would stall the clock for good.
   */
  observe(stamp: LamportStamp): void {
    assertStamp(stamp);
    if (stamp.counter > this.#counter) this.#counter = stamp.counter;
  }
}

/**
 * Orders two stamps: by counter, then by device id in text order. Negative when a is earlier,
 * positive when later, 0 only for equal stamps.
 */
export function compareStamps(a: LamportStamp, b: LamportStamp): number {
  if (a.counter !== b.counter) return a.counter - b.counter;
  return compareTexts(a.deviceId, b.deviceId);
}

/**
 * The stamp to store for a local edit of a record whose last stamp is `previous`: the fresh stamp,
 * unless another device's clock ran ahead of this one, in which case the record's counter plus one
 * under this device's id, so the edit still wins over the version it was made on.
 */
export function nextStamp(fresh: LamportStamp, previous?: LamportStamp): LamportStamp {
  if (previous === undefined || compareStamps(fresh, previous) > 0) return fresh;
  return { counter: previous.counter + 1, deviceId: fresh.deviceId };
}
