// The checks of one collection, one clip and the library settings of a manifest, in the order that
// decides which failure a record reports first.

import {
  base64Length,
  checkClock,
  checkIdList,
  checkSealed,
  isFlag,
  isHexId,
  isInteger,
  isObject,
  isOptionalFlag,
  isOptionalText,
  isOptionalTimestamp,
  isString,
  isText,
  isTimestamp,
  MAX_SAFE,
  need,
  type Json,
} from './rules.ts';

const CLIP_TYPES: ReadonlySet<string> = new Set([
  'text',
  'link',
  'code',
  'color',
  'email',
  'phone',
  'address',
  'image',
  'file',
  'password',
  'tracking',
]);
const CLIP_HASH = /^(sha256:)?[0-9a-fA-F]{64}$/i;
const SEARCH_DATES: ReadonlySet<unknown> = new Set(['any', 'today', 'yesterday', 'week', 'month']);
const SEARCH_SENSITIVE: ReadonlySet<unknown> = new Set(['any', 'yes', 'no']);

export function checkCollection(value: unknown, index: number): void {
  const subject = `collection at index ${index}`;
  need(isObject(value), subject);
  const c = value as Json;
  need(isText(c.id, 256), `${subject}.id`);
  need(isText(c.name, 1000), `${subject}.name`);
  need(isText(c.icon, 64), `${subject}.icon`);
  need(isText(c.color, 64), `${subject}.color`);
  need(isOptionalText(c.description, 10_000), `${subject}.description`);
  need(isInteger(c.order, -MAX_SAFE), `${subject}.order`);
  need(isTimestamp(c.updatedAt), `${subject}.updatedAt`);
  need(isOptionalTimestamp(c.deletedAt), `${subject}.deletedAt`);
  need(isOptionalFlag(c.localOnly), `${subject}.localOnly`);
  checkClock(c.clock, `${subject}.clock`);
}

/** Throws the message of the clip's first failing check. */
export function checkClip(value: unknown, index: number): void {
  const subject = `clip at index ${index}`;
  need(isObject(value), subject);
  const c = value as Json;
  need(isText(c.id, 256), `${subject}.id`);
  need(typeof c.type === 'string' && CLIP_TYPES.has(c.type), `${subject}.type`);
  checkSealed(c.content, `${subject}.content`);
  if (c.html !== undefined) checkSealed(c.html, `${subject}.html`);
  need(isString(c.preview), `${subject}.preview`);
  need(isString(c.title), `${subject}.title`);
  need(isObject(c.meta), `${subject}.meta`);
  need(isFlag(c.pinned), `${subject}.pinned`);
  need(isFlag(c.sensitive), `${subject}.sensitive`);
  need(isFlag(c.ephemeral), `${subject}.ephemeral`);
  checkIdList(c.collectionIds, 10_000, `${subject}.collectionIds`);
  need(isTimestamp(c.createdAt), `${subject}.createdAt`);
  need(isTimestamp(c.updatedAt), `${subject}.updatedAt`);
  need(isOptionalTimestamp(c.expiresAt), `${subject}.expiresAt`);
  need(isOptionalTimestamp(c.deletedAt), `${subject}.deletedAt`);
  need(isText(c.hash, 71) && CLIP_HASH.test(c.hash), `${subject}.hash`);
  checkClock(c.fieldsClock, `${subject}.fieldsClock`);
  need(isObject(c.members), `${subject}.members`);
  for (const [id, entry] of Object.entries(c.members as Json)) {
    need(isText(id, 256), `${subject}.members id`);
    const entrySubject = `${subject}.members.${id}`;
    need(isObject(entry) && isFlag(entry.present), entrySubject);
    checkClock((entry as Json).clock, `${entrySubject}.clock`);
  }
  if (c.blob !== undefined) checkBlobRef(c.blob, `${subject}.blob`);
}

function checkBlobRef(value: unknown, subject: string): void {
  need(isObject(value), subject);
  const b = value as Json;
  need(isHexId(b.id), `${subject}.id`);
  need(isText(b.keyId, 256), `${subject}.keyId`);
  need(base64Length(b.iv) === 12, `${subject}.iv`);
  need(isInteger(b.bytes, 0, 8_388_608), `${subject}.bytes`);
  need(isOptionalText(b.mime, 256), `${subject}.mime`);
}

/** Whether the clip record passes the clip checks. */
export function isArchivableClip(value: unknown): boolean {
  try {
    checkClip(value, 0);
    return true;
  } catch {
    return false;
  }
}

export interface LibrarySettings {
  readonly savedSearches: readonly unknown[];
  readonly savedPrompts: readonly unknown[];
  readonly pinnedOrder: readonly string[];
}

/** The checked settings lists; absent settings become three empty lists. */
export function checkLibrarySettings(value: unknown): LibrarySettings {
  if (value === undefined) return { savedSearches: [], savedPrompts: [], pinnedOrder: [] };
  need(isObject(value), 'library settings');
  const s = value as Json;
  need(Array.isArray(s.savedPrompts) && s.savedPrompts.length <= 500, 'saved prompts');
  const promptIds = new Set<string>();
  (s.savedPrompts as unknown[]).forEach((prompt, index) => {
    const subject = `saved prompt at index ${index}`;
    need(isObject(prompt), subject);
    const p = prompt as Json;
    need(isText(p.id, 256) && !promptIds.has(p.id), `${subject}.id`);
    promptIds.add(p.id as string);
    need(isText(p.name, 1000), `${subject}.name`);
    need(isText(p.prompt, 100_000), `${subject}.prompt`);
    need(isTimestamp(p.createdAt), `${subject}.createdAt`);
  });
  need(Array.isArray(s.savedSearches) && s.savedSearches.length <= 500, 'saved searches');
  const searchIds = new Set<string>();
  (s.savedSearches as unknown[]).forEach((search, index) => checkSearch(search, index, searchIds));
  checkIdList(s.pinnedOrder, 100_000, 'pinned order');
  return {
    savedSearches: s.savedSearches as unknown[],
    savedPrompts: s.savedPrompts as unknown[],
    pinnedOrder: s.pinnedOrder as string[],
  };
}

function checkSearch(search: unknown, index: number, seen: Set<string>): void {
  const subject = `saved search at index ${index}`;
  need(isObject(search), subject);
  const s = search as Json;
  need(isText(s.id, 256) && !seen.has(s.id), `${subject}.id`);
  seen.add(s.id as string);
  need(isText(s.name, 1000), `${subject}.name`);
  need(isString(s.query, 100_000), `${subject}.query`);
  need(isObject(s.filters), `${subject}.filters`);
  const f = s.filters as Json;
  need(SEARCH_DATES.has(f.date), `${subject}.filters.date`);
  need(SEARCH_SENSITIVE.has(f.sensitive), `${subject}.filters.sensitive`);
  need(typeof f.device === 'string' && typeof f.app === 'string', `${subject}.filters`);
  need(isFlag(f.expiring), `${subject}.filters.expiring`);
  need(isFlag(f.unsynced), `${subject}.filters.unsynced`);
  need(isOptionalText(f.collection, 256), `${subject}.filters.collection`);
  need(isOptionalFlag(f.localOnly), `${subject}.filters.localOnly`);
  need(isOptionalFlag(s.pinned), `${subject}.pinned`);
  need(s.order === undefined || isInteger(s.order), `${subject}.order`);
  need(isOptionalTimestamp(s.createdAt), `${subject}.createdAt`);
}
