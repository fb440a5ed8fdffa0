// Expiry of a clip as the screens offer and explain it: the fixed options, the check of a typed
// time, the option a stored expiry matches, the relative text and the explanation of what happens
// when the time comes.

const MINUTE_MS = 60_000;
/** Five years of 365 days. */
export const MAX_EXPIRY_MINUTES = 2_628_000;

export type ExpiryOptionId = 'never' | '1h' | '24h' | '7d' | '30d';

export interface ExpiryOption {
  readonly id: ExpiryOptionId;
  readonly label: string;
  /** Null for "never". */
  readonly minutes: number | null;
}

export const EXPIRY_OPTIONS: readonly ExpiryOption[] = [
  { id: 'never', label: 'Never', minutes: null },
  { id: '1h', label: '1 hour', minutes: 60 },
  { id: '24h', label: '24 hours', minutes: 1_440 },
  { id: '7d', label: '7 days', minutes: 10_080 },
  { id: '30d', label: '30 days', minutes: 43_200 },
];

/** The expiry time of an option: now plus its minutes, or undefined for "never". */
export function expiryTimeOf(option: ExpiryOptionId, nowMs: number): string | undefined {
  const minutes = EXPIRY_OPTIONS.find((entry) => entry.id === option)?.minutes ?? null;
  return minutes === null ? undefined : new Date(nowMs + minutes * MINUTE_MS).toISOString();
}

export type ExpiryCheck = { readonly ok: true; readonly expiresAt: string } | { readonly ok: false; readonly message: string };

/** Checks a typed time: readable, after now, at most five years ahead. */
export function validateExpiry(text: string, nowMs: number): ExpiryCheck {
  const at = Date.parse(text);
  if (text.trim() === '' || !Number.isFinite(at)) return { ok: false, message: "That isn't a date Vondo can read." };
  if (at <= nowMs) return { ok: false, message: 'That time has already passed. Delete the clip instead.' };
  if (at - nowMs > MAX_EXPIRY_MINUTES * MINUTE_MS) return { ok: false, message: 'Expiry can be at most 5 years away.' };
  return { ok: true, expiresAt: new Date(at).toISOString() };
}

/**
 * The option a stored expiry matches: "never" without one; otherwise the option whose minutes lie
 * within one minute of the minutes left; undefined for any other (a custom time).
 */
export function expiryOptionOf(expiresAt: string | undefined, nowMs: number): ExpiryOptionId | undefined {
  if (expiresAt === undefined) return 'never';
  const left = (Date.parse(expiresAt) - nowMs) / MINUTE_MS;
  if (!Number.isFinite(left)) return undefined;
  return EXPIRY_OPTIONS.find((option) => option.minutes !== null && Math.abs(option.minutes - left) <= 1)?.id;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** "in 5 minutes", "in 3 hours", "in 2 days", or "now" for a time unreadable or past. */
export function relativeExpiry(expiresAt: string, nowMs: number): string {
  const minutes = Math.round((Date.parse(expiresAt) - nowMs) / MINUTE_MS);
  if (!Number.isFinite(minutes) || minutes <= 0) return 'now';
  if (minutes < 60) return `in ${plural(minutes, 'minute')}`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `in ${plural(hours, 'hour')}`;
  return `in ${plural(Math.round(hours / 24), 'day')}`;
}

export interface ExpiryExplanation {
  readonly summary: string;
  readonly effects: readonly string[];
}

export interface ExpiryExplanationOptions {
  readonly nowMs: number;
  /** Local date and time of an instant (the locale's format by default). */
  readonly formatDateTime?: (at: Date) => string;
}

/**
 * What an expiry does, for the clip's expiry panel. Concealed clips sync like any other (masked), so
 * only a local-only clip gets the sentence that no other device holds a copy.
 */
export function explainExpiry(
  clip: { readonly localOnly?: boolean },
  expiresAt: string | undefined,
  otherDevices: number,
  options: ExpiryExplanationOptions,
): ExpiryExplanation {
  if (expiresAt === undefined) {
    return { summary: 'This clip is kept until you delete it, or your retention window removes it.', effects: [] };
  }
  const format = options.formatDateTime ?? ((at: Date) => at.toLocaleString());
  const effects = [
    `Removed from this device at ${format(new Date(expiresAt))}.`,
    'Its derived data goes with it: search index entry, semantic vector, OCR text, translation, link preview, and any contested-snippet safety copy.',
  ];
  if (clip.localOnly === true) {
    effects.push('This clip is local-only, so no other device has a copy to remove.');
  } else if (otherDevices <= 0) {
    effects.push('No other device is paired yet. A device paired before it expires will receive the clip, and its removal.');
  } else {
    const several = otherDevices > 1;
    effects.push(
      `Your ${otherDevices} other device${several ? 's' : ''} remove${several ? '' : 's'} it when they next sync. That happens when they are next online, not necessarily at the moment above.`,
      'A device that is offline at that moment still holds the clip until it reconnects.',
    );
  }
  effects.push("Anything already copied out of Vondo, pasted into another app, or left on a system clipboard is beyond Vondo's reach.");
  return { summary: `Expires ${relativeExpiry(expiresAt, options.nowMs)}.`, effects };
}
