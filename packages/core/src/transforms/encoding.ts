// Encoding transforms: URL, Base64 and JSON string forms, JWT inspection and regular-expression
// escapes. Pure; undefined means "does not apply".

const utf8Strict = new TextDecoder('utf-8', { fatal: true });

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  // In slices, so that a long text does not exceed the argument limit of fromCharCode.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The bytes of standard Base64 text, or undefined when it does not decode. */
function base64ToBytes(text: string): Uint8Array | undefined {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return undefined;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function decodeUtf8(bytes: Uint8Array): string | undefined {
  try {
    return utf8Strict.decode(bytes);
  } catch {
    return undefined;
  }
}

export function base64Encode(text: string): string | undefined {
  return text === '' ? undefined : bytesToBase64(new TextEncoder().encode(text));
}

const BASE64_TEXT = /^[A-Za-z0-9+/]+={0,2}$/;

/** Standard Base64 of UTF-8 text back to the text. */
export function base64Decode(text: string): string | undefined {
  const input = text.trim();
  if (!BASE64_TEXT.test(input) || input.length % 4 !== 0) return undefined;
  const bytes = base64ToBytes(input);
  return bytes ? decodeUtf8(bytes) : undefined;
}

/** The text as a URI component: all but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-escaped as UTF-8. */
export function urlEncode(text: string): string | undefined {
  if (text.trim() === '') return undefined;
  try {
    return encodeURIComponent(text);
  } catch {
    return undefined; // a lone surrogate has no UTF-8 form
  }
}

export function urlDecode(text: string): string | undefined {
  if (!/%[\da-f]{2}/i.test(text)) return undefined;
  try {
    return decodeURIComponent(text);
  } catch {
    return undefined;
  }
}

export const JWT_RESULT_WARNING =
  'UNVERIFIED: decoded claims are untrusted. Vondo cannot claim signature validity without the correct verification key.';

/** One JWT part (Base64 with the URL alphabet, padding optional) as the JSON it holds. */
function jwtPart(part: string): unknown {
  if (!/^[A-Za-z0-9_-]+$/.test(part)) return undefined;
  const standard = part.replace(/-/g, '+').replace(/_/g, '/');
  const bytes = base64ToBytes(standard.padEnd(Math.ceil(standard.length / 4) * 4, '='));
  const json = bytes && decodeUtf8(bytes);
  if (json === undefined) return undefined;
  try {
    return JSON.parse(json) as unknown;
  } catch {
    return undefined;
  }
}

/** The header and payload of a JSON Web Token, decoded but not verified. */
export function inspectJwt(text: string): string | undefined {
  const parts = text.trim().split('.');
  if (parts.length !== 3) return undefined;
  const [headerPart = '', payloadPart = '', signature = ''] = parts;
  const header = jwtPart(headerPart);
  const payload = header === undefined ? undefined : jwtPart(payloadPart);
  if (payload === undefined) return undefined;
  return JSON.stringify({ warning: JWT_RESULT_WARNING, header, payload, signature }, null, 2);
}

export function escapeJsonString(text: string): string | undefined {
  return text === '' ? undefined : JSON.stringify(text);
}

export function unescapeJsonString(text: string): string | undefined {
  const input = text.trim();
  if (input.length < 2 || !input.startsWith('"') || !input.endsWith('"')) return undefined;
  try {
    const value: unknown = JSON.parse(input);
    return typeof value === 'string' ? value : undefined;
  } catch {
    return undefined;
  }
}

const REGEX_SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The text with every regular-expression special character escaped, so that it matches itself. */
export function escapeRegExp(text: string): string {
  return text.replace(REGEX_SPECIAL, '\\$&');
}

export function escapeRegexTransform(text: string): string | undefined {
  return /[.*+?^${}()|[\]\\]/.test(text) ? escapeRegExp(text) : undefined;
}
