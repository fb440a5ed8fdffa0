// Link and address tests used by the classifier: web links, e-mail addresses, hosts and sign-in
// links that carry a token.

const WEB_LINK = /^(https?:\/\/|www\.)[^\s]+$/i;
const EMAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const SCHEME = /^[a-z][a-z\d+.-]*:\/\//i;

/** One web link: "http://", "https://" or "www." and no white space. */
export function isWebLink(text: string): boolean {
  return WEB_LINK.test(text);
}

/** One e-mail address. A text that begins with a scheme ("https://me:pw@host") is a link, never an address. */
export function isEmailAddress(text: string): boolean {
  return !SCHEME.test(text) && EMAIL_ADDRESS.test(text);
}

/** The text when it begins with a scheme, else the text with "https://" in front. */
export function withScheme(text: string): string {
  return SCHEME.test(text) ? text : `https://${text}`;
}

/** A scheme and the user name and password in front of the host, up to the host's last "@". */
const CREDENTIALS = /^([a-z][a-z\d+.-]*:\/\/)[^\s/?#]*@/i;

/**
 * The text without the user name and password of a link ("https://me:pw@host/" becomes
 * "https://host/"); a text without them is answered unchanged.
 */
export function withoutCredentials(text: string): string {
  return text.replace(CREDENTIALS, '$1');
}

/**
 * The host of a link in lower case, without a leading "www.", or undefined. A user name and
 * password in front of the host ("user:secret@host") are skipped: the host is what is named.
 */
export function domainOf(text: string): string | undefined {
  const authority = /^(?:https?:\/\/)?([^/\s?#]+)/i.exec(text)?.[1];
  if (authority === undefined) return undefined;
  const hostAndPort = authority.slice(authority.lastIndexOf('@') + 1);
  const host = /^(?:www\.)?([^:]+)/i.exec(hostAndPort)?.[1];
  return host === undefined ? undefined : host.toLowerCase();
}

const MAGIC_PATH_WORDS = ['magic', 'verify', 'verification', 'confirm', 'reset', 'invite', 'accept', 'login', 'signin', 'auth'];
const MAGIC_PARAM_WORDS = ['token', 'code', 'otp', 'secret', 'key', 'signature', 'sig', 'ticket', 'invite', 'session', 'auth'];

/**
 * A sign-in, verification or reset link: its path names such a step and some query parameter whose
 * name suggests a token carries a value of at least 6 characters.
 */
export function isMagicLink(text: string): boolean {
  if (!isWebLink(text)) return false;
  let url: URL;
  try {
    url = new URL(/^www\./i.test(text) ? `https://${text}` : text);
  } catch {
    return false;
  }
  const path = url.pathname.toLowerCase();
  if (!MAGIC_PATH_WORDS.some((word) => path.includes(word))) return false;
  for (const [name, value] of url.searchParams) {
    const lower = name.toLowerCase();
    if (value.length >= 6 && MAGIC_PARAM_WORDS.some((word) => lower.includes(word))) return true;
  }
  return false;
}
