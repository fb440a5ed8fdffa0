// The value rules of the manifest check. Each rule answers whether a value passes; the callers name the
// subject of a failure, so every failed check ends with one message naming what was wrong.

export const MAX_SAFE = 9_007_199_254_740_991;
const DEFAULT_TEXT = 1_000_000;
const MAX_BASE64 = 16_777_280;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const HEX64 = /^[0-9a-fA-F]{64}$/;

export type Json = Readonly<Record<string, unknown>>;

/** A failed check: "The backup contains an invalid " followed by the subject. */
export function invalid(subject: string): Error {
  return new Error(`The backup contains an invalid ${subject}.`);
}

/** Throws the subject's message when `ok` is false. */
export function need(ok: boolean, subject: string): void {
  if (!ok) throw invalid(subject);
}

export function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A non-empty string of at most `max` UTF-16 code units. */
export function isText(value: unknown, max = DEFAULT_TEXT): value is string {
  return typeof value === 'string' && value.length > 0 && value.length <= max;
}

/** A string of at most `max` code units, possibly empty. */
export function isString(value: unknown, max = DEFAULT_TEXT): value is string {
  return typeof value === 'string' && value.length <= max;
}

/** Absent, or a string (possibly empty) of at most `max`. */
export function isOptionalText(value: unknown, max = DEFAULT_TEXT): boolean {
  return value === undefined || isString(value, max);
}

export function isTimestamp(value: unknown): boolean {
  return typeof value === 'string' && value.length > 0 && !Number.isNaN(Date.parse(value));
}

export function isOptionalTimestamp(value: unknown): boolean {
  return value === undefined || isTimestamp(value);
}

export function isFlag(value: unknown): value is boolean {
  return typeof value === 'boolean';
}

export function isOptionalFlag(value: unknown): boolean {
  return value === undefined || isFlag(value);
}

export function isInteger(value: unknown, min = 0, max = MAX_SAFE): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min && value <= max;
}

/** 64 hexadecimal digits of either case. */
export function isHexId(value: unknown): value is string {
  return isText(value, 64) && HEX64.test(value);
}

/** The decoded length of canonical base64 text, or null when the text is not base64 of that form. */
export function base64Length(value: unknown): number | null {
  if (!isText(value, MAX_BASE64) || value.length % 4 !== 0 || !BASE64.test(value)) return null;
  const padding = value.endsWith('==') ? 2 : value.endsWith('=') ? 1 : 0;
  return (value.length / 4) * 3 - padding;
}

/** An array of at most `max` ids, each text of at most 256, none twice. */
export function checkIdList(value: unknown, max: number, subject: string): void {
  need(Array.isArray(value) && value.length <= max, subject);
  const seen = new Set<string>();
  (value as unknown[]).forEach((id, index) => {
    need(isText(id, 256), `${subject}[${index}]`);
    need(!seen.has(id as string), `${subject} duplicate id`);
    seen.add(id as string);
  });
}

export function checkClock(value: unknown, subject: string): void {
  need(isObject(value), subject);
  const clock = value as Json;
  need(isInteger(clock.counter), `${subject}.counter`);
  need(isText(clock.deviceId, 256), `${subject}.deviceId`);
}

export function checkSealed(value: unknown, subject: string): void {
  need(isObject(value), subject);
  const sealed = value as Json;
  need(base64Length(sealed.iv) === 12, `${subject}.iv`);
  need(isText(sealed.keyId, 256), `${subject}.keyId`);
  const size = base64Length(sealed.ciphertext);
  need(size !== null, `${subject}.ciphertext`);
  need(size !== null && size >= 16 && size <= 8_388_640, `${subject}.ciphertext size`);
}
