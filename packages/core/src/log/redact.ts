// Redaction of log fields. Fields are redacted before an entry is kept, printed or forwarded, so the
// window's ring can be exported as it is; lines for the support log lose identifiers as well.

export const REDACTED = '[REDACTED]';

/** Names that may hold clip content, secrets, tokens or codes: the whole value goes. */
const CONTENT_NAME =
  /clipboard|content|plaintext|password|secret|token|otp|authorization|ciphertext|key|message|detail|body|input|output|query|url/i;
const CONTENT_NAME_EXEMPT = new Set(['relayUrl', 'relayHost']);

/**
 * Values that look like credentials: a bearer token, an API secret key ("sk-" and a run of letters,
 * digits, "_" and "-"), or a one-time code (exactly six digits standing alone).
 */
const CONTENT_VALUE = /\bbearer\s+\S|\bsk-[a-z0-9_-]+|\b\d{6}\b/i;

const IDENTIFIER_NAMES = new Set([
  'from', 'to', 'ip', 'address', 'endpoint', 'origin', 'path', 'slot', 'group', 'devices', 'relayurl', 'relayhost',
]);

export type LogFields = Readonly<Record<string, unknown>>;

export function isContentName(name: string): boolean {
  return !CONTENT_NAME_EXEMPT.has(name) && CONTENT_NAME.test(name);
}

export function isContentValue(value: string): boolean {
  return CONTENT_VALUE.test(value);
}

/** Names whose values identify a clip, device, peer or place; dropped from support lines. */
export function isIdentifierName(name: string): boolean {
  return name === 'id' || name.endsWith('Id') || name.endsWith('_id') || IDENTIFIER_NAMES.has(name.toLowerCase());
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function redactValue(value: unknown): unknown {
  if (typeof value === 'string') return isContentValue(value) ? REDACTED : value;
  if (Array.isArray(value)) return value.map(redactValue);
  if (isPlainObject(value)) return redactFields(value);
  return value;
}

/** A copy of `fields` with content-bearing names and credential-looking texts replaced, at any depth. */
export function redactFields(fields: LogFields): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(fields)) {
    out[name] = isContentName(name) ? REDACTED : redactValue(value);
  }
  return out;
}

function supportValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(supportValue);
  if (isPlainObject(value)) return redactForSupport(value);
  return value;
}

/**
 * The second redaction for the support log, over already redacted fields: identifier names go too,
 * except `peers`, which is kept whole.
 */
export function redactForSupport(fields: LogFields): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(fields)) {
    if (name === 'peers') out[name] = value;
    else out[name] = isIdentifierName(name) ? REDACTED : supportValue(value);
  }
  return out;
}
