// Tests for parcels, phone numbers and places: carrier tracking numbers, dialable numbers, street
// addresses and short place names.

export type TrackingCarrier = 'ups' | 'fedex' | 'usps';

/** The longest tracking number, in characters other than white space. */
const LONGEST_TRACKING_NUMBER = 22;

/** Whether the text has more than `limit` characters other than white space; stops reading past them. */
function hasMoreNonSpaceThan(text: string, limit: number): boolean {
  const nonSpace = /\S/g;
  for (let seen = 0; nonSpace.test(text); ) if (++seen > limit) return true;
  return false;
}

/** The carrier whose tracking-number format the text has (white space ignored), or undefined. */
export function trackingCarrier(text: string): TrackingCarrier | undefined {
  // Upper-casing never shortens a text, so one with more characters than the longest number is none.
  if (hasMoreNonSpaceThan(text, LONGEST_TRACKING_NUMBER)) return undefined;
  const compact = text.replace(/\s/g, '').toUpperCase();
  if (/^1Z[0-9A-Z]{16}$/.test(compact)) return 'ups';
  if (/^(?:\d{12}|\d{15})$/.test(compact)) return 'fedex';
  if (/^(?:\d{20}|\d{22})$/.test(compact)) return 'usps';
  return undefined;
}

const PHONE = /^\+?[\d][\d\s().-]{6,}$/;

/** A dialable number of at most 15 digits, optionally with "+", spaces, dots, hyphens, brackets. */
export function isPhoneNumber(line: string): boolean {
  return PHONE.test(line) && line.replace(/\D/g, '').length <= 15;
}

const STREET_ADDRESS =
  /\b\d{1,6}[a-z]?\s+[\w.]+(?:\s+\w+){0,4}\s+(?:st|street|ave|avenue|blvd|boulevard|rd|road|ln|lane|dr|drive|ct|court|way|pkwy|parkway|pl|place)\b/i;
const STATE_AND_ZIP = /\b[A-Z]{2}\s+\d{5}(?:-\d{4})?\b/;

/** A street address, a short text with a state code and ZIP code, or a place name. */
export function containsAddress(text: string): boolean {
  return (
    STREET_ADDRESS.test(text) ||
    (text.length < 200 && STATE_AND_ZIP.test(text)) ||
    looksLikePlaceName(text)
  );
}

const DATE_OR_TIME = new RegExp(
  String.raw`\b(?:mon|monday|tue|tuesday|wed|wednesday|thu|thursday|fri|friday|sat|saturday|sun|sunday|` +
    String.raw`jan|january|feb|february|mar|march|apr|april|may|jun|june|jul|july|aug|august|sep|september|` +
    String.raw`oct|october|nov|november|dec|december)\b|\d{1,2}:\d{2}`,
  'i',
);
const PLACE_WORD =
  /\b(?:colony|nagar|road|rd|street|st|avenue|ave|lane|ln|sector|phase|block|building|apartment|apt|village|market|park|station|airport|hospital|school|temple|mosque|church|fort|mahal|pradesh)\b/i;
const PLACE_TEXT = /^[\p{L}\p{N}][\p{L}\p{N} ,.'-]{1,139}$/u;
const PLACE_PART = /^[\p{L}\p{N}][\p{L}\p{N} .'-]{1,39}$/u;

/** Contains a line feed, a link, an at sign, or a day, month or time of day. */
function hasNonPlaceMarks(text: string): boolean {
  return /\n|https?:\/\/|www\.|@/i.test(text) || DATE_OR_TIME.test(text);
}

/** A short, comma-separated or 3-to-7-word place name with a word such as "road" or "station". */
export function looksLikePlaceName(text: string): boolean {
  const t = text.trim();
  if (t.length > 140 || /[!?]/.test(t) || hasNonPlaceMarks(t)) return false;
  if (!PLACE_WORD.test(t) || !PLACE_TEXT.test(t)) return false;
  if (!t.includes(',')) {
    const words = t.split(/\s+/).length;
    return words >= 3 && words <= 7;
  }
  const parts = t.split(',').map((part) => part.trim()).filter((part) => part !== '');
  return parts.length >= 3 && parts.length <= 6 && parts.every((part) => PLACE_PART.test(part));
}

const ADDRESS_WORD = /^\p{L}[\p{L}.'-]*$/u;

/** Loosely address-like: 6 to 200 characters on one line with at least two real words. */
export function looksLikeAddressWords(text: string): boolean {
  const t = text.trim();
  if (t.length < 6 || t.length > 200 || hasNonPlaceMarks(t)) return false;
  const words = t.split(/[\s,]+/).filter((word) => ADDRESS_WORD.test(word) && /\p{L}{2}/u.test(word));
  return words.length >= 2;
}
