// The words a clip is findable by beyond its own text (its kind, what a concealed clip holds, a code
// clip's language, a snippet's settings), the abbreviations that stand for each other, and the text
// a clip is embedded from for meaning search.

import type { ClipType } from '../records/kinds.ts';
import type { ClipMeta } from '../records/types.ts';
import { embeddingTextOf } from '../storage/search-rules.ts';

/** Words of one group stand for each other. Entries with a space are only ever searched for as aliases. */
export const SEARCH_ALIAS_GROUPS: readonly (readonly string[])[] = [
  ['js', 'javascript'],
  ['ts', 'typescript'],
  ['py', 'python'],
  ['rb', 'ruby'],
  ['go', 'golang'],
  ['k8s', 'kubernetes'],
  ['env', 'environment'],
  ['config', 'configuration', 'cfg'],
  ['repo', 'repository'],
  ['db', 'database'],
  ['auth', 'authentication'],
  ['authz', 'authorization'],
  ['pw', 'pwd', 'password'],
  ['addr', 'address'],
  ['img', 'image'],
  ['msg', 'message'],
  ['docs', 'documentation'],
  ['dep', 'deps', 'dependency', 'dependencies'],
  ['yaml', 'yml'],
  ['regex', 'regexp', 'regular expression'],
  ['i18n', 'internationalization'],
  ['l10n', 'localization'],
  ['a11y', 'accessibility'],
  ['pr', 'pull request'],
  ['ci', 'continuous integration'],
  ['ip', 'ip address'],
  ['cc', 'credit card'],
  ['otp', 'one time password'],
  ['2fa', 'two factor'],
  ['ssh', 'secure shell'],
  ['cmd', 'command'],
  ['dir', 'directory', 'folder'],
  ['pkg', 'package'],
  ['ver', 'version'],
  ['num', 'number'],
  ['tel', 'phone', 'telephone'],
];

const ALIASES: ReadonlyMap<string, readonly string[]> = (() => {
  const map = new Map<string, string[]>();
  for (const group of SEARCH_ALIAS_GROUPS) {
    for (const word of group) {
      const list = map.get(word) ?? [];
      for (const other of group) if (other !== word) list.push(other);
      map.set(word, list);
    }
  }
  return map;
})();

/** The words that stand for a word: every other word of each group it belongs to, in group order. */
export function searchAliases(word: string): readonly string[] {
  return ALIASES.get(word) ?? [];
}

/** Words that make a clip findable by its kind. */
export const TYPE_SEARCH_WORDS: Readonly<Record<ClipType, readonly string[]>> = {
  text: [],
  link: ['link', 'url', 'website', 'web page', 'open link'],
  code: ['code', 'snippet', 'script', 'command', 'developer', 'programming'],
  color: ['color', 'colour', 'hex', 'rgb', 'rgba', 'swatch'],
  email: ['email', 'mail', 'email address', 'compose'],
  phone: ['phone', 'telephone', 'mobile', 'call', 'number'],
  address: ['address', 'location', 'place', 'map', 'maps', 'directions', 'navigate'],
  image: ['image', 'photo', 'picture', 'screenshot'],
  file: ['file', 'document', 'attachment'],
  password: ['password', 'secret', 'credential', 'credentials', 'login', 'concealed', 'sensitive'],
  tracking: ['tracking', 'tracking number', 'shipment', 'package', 'parcel', 'delivery', 'track package', 'courier'],
};

/** Words a concealed clip is findable by, from what the sensitivity test found in it. */
export const SENSITIVE_REASON_SEARCH_WORDS: Readonly<Record<string, readonly string[]>> = {
  'credit-card': ['credit card', 'card number', 'payment card', 'bank card'],
  ssn: ['ssn', 'social security', 'social security number', 'identity number'],
  jwt: ['jwt', 'json web token', 'token', 'bearer token'],
  'api-token': ['api key', 'api token', 'access token', 'secret key', 'developer token'],
  'magic-link': ['magic link', 'login link', 'reset link', 'verification link', 'token link'],
  credential: ['credential', 'password', 'private key', 'database password', 'login secret'],
  'temporary-password': ['temporary password', 'temp password', 'reset password', 'one time password', 'otp'],
  'license-key': ['license key', 'activation key', 'product key', 'serial key', 'serial number'],
};

/** Words every snippet is findable by. */
export const SNIPPET_SEARCH_TEXT =
  'snippet template text expansion placeholder placeholders fill in variable reusable canned response';

const own = <T>(table: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

const textOf = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const textsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];

/**
 * A clip's search keywords: its kind's words; a concealed clip's reason words (one text); a code
 * clip's language; a colour clip's hex value; a snippet's fixed words, folder, abbreviation, other
 * names and allowed applications. Empty texts and later copies of a text already taken (compared in
 * lower case with blanks collapsed) are left out; the rest is joined by single spaces.
 */
export function clipSearchKeywords(clip: { readonly type: string; readonly meta: ClipMeta }): string {
  const { meta } = clip;
  const texts: (string | undefined)[] = [...(own(TYPE_SEARCH_WORDS, clip.type) ?? TYPE_SEARCH_WORDS.text)];
  if (clip.type === 'password') {
    const reasonWords = own(SENSITIVE_REASON_SEARCH_WORDS, textOf(meta.sensitiveReason) ?? '');
    if (reasonWords !== undefined) texts.push(reasonWords.join(' '));
  }
  if (clip.type === 'code') texts.push(textOf(meta.language));
  if (clip.type === 'color') texts.push(textOf(meta.colorHex));
  const snippet = meta.snippet;
  if (typeof snippet === 'object' && snippet !== null) {
    texts.push(
      SNIPPET_SEARCH_TEXT,
      textOf(snippet.folder),
      textOf(snippet.abbreviation),
      ...textsOf(snippet.aliases),
      ...textsOf(snippet.allowedApps),
    );
  }
  const taken = new Set<string>();
  const kept: string[] = [];
  for (const text of texts) {
    const trimmed = text?.trim() ?? '';
    if (trimmed === '') continue;
    const key = trimmed.replace(/\s+/gu, ' ').toLowerCase();
    if (taken.has(key)) continue;
    taken.add(key);
    kept.push(trimmed);
  }
  return kept.join(' ');
}

/**
 * The text a clip is embedded from: kind, title, preview, search keywords and AI text; a concealed
 * clip's preview and AI text are left out.
 */
export function clipEmbeddingText(doc: {
  readonly type: string;
  readonly title: string;
  readonly preview: string;
  readonly searchText: string;
  readonly aiText?: string;
  readonly sensitive?: boolean;
}): string {
  return embeddingTextOf({
    type: doc.type,
    title: doc.title,
    preview: doc.sensitive ? '' : doc.preview,
    searchText: doc.searchText,
    aiText: doc.sensitive ? '' : (doc.aiText ?? ''),
  });
}
