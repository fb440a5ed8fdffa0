// Backups from before archives: one JSON document (`LegacyBackup`, versions 1 and 2), plain or wrapped
// as an encrypted backup file under the group key. The document is outside input: it is checked whole,
// with limits on every list and on the memory it would take, before anything of it is imported. Every
// failure names the item it broke.

import { utf8Encode } from '../keys/bytes.ts';
import { openText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import { NOT_AUTHENTIC } from './archive.ts';
import { invalid, isFlag, isObject, isOptionalFlag, isOptionalTimestamp, isString, isText, isTimestamp, need, type Json } from './rules.ts';

export const NOT_A_BACKUP = 'This file is not a Vondo backup.';
export const PHONE_BACKUP = 'This backup was made on a phone. Restore it from Vondo on your phone.';
/** The largest memory a parsed document may take, as `expandedSize` estimates it. */
export const MAX_EXPANDED = 536_870_912;
const MAX_CONTENT = 8_388_608;
const CLIP_TYPES: ReadonlySet<unknown> = new Set(['text', 'link', 'code', 'color', 'email', 'phone', 'address', 'image', 'file', 'password', 'tracking']);
const DATES: ReadonlySet<unknown> = new Set(['any', 'today', 'week', 'month']);
const SENSITIVE: ReadonlySet<unknown> = new Set(['any', 'yes', 'no']);

export interface LegacyCollection {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
  readonly order: number;
}

/** A clip as the backup holds it; fields beyond the checked ones are kept as given. */
export interface LegacyClip {
  readonly id: string;
  readonly type: string;
  /** Null for a picture whose content is not a picture's data URL. */
  readonly content: string | null;
  readonly title?: string | null;
  readonly preview?: string | null;
  readonly createdAt: string;
  readonly updatedAt?: string;
  readonly pinned?: boolean;
  readonly sensitive?: boolean;
  readonly meta?: Json;
  readonly collectionIds: readonly string[];
  readonly [key: string]: unknown;
}

export interface LegacyBackup {
  readonly version: 1 | 2;
  readonly exportedAt: string;
  readonly collections: readonly LegacyCollection[];
  readonly clips: readonly LegacyClip[];
  readonly savedSearches?: readonly unknown[];
  readonly backupDevice?: { readonly id: string; readonly name: string };
}

/**
 * The memory a parsed value takes, roughly: 3 per character of texts and keys, 16 per number or
 * boolean, each object counted once. Stops counting once past `limit`.
 */
export function expandedSize(value: unknown, limit = MAX_EXPANDED): number {
  const seen = new Set<object>();
  const pending: unknown[] = [value];
  let total = 0;
  while (pending.length > 0 && total <= limit) {
    const item = pending.pop();
    if (typeof item === 'string') total += 3 * item.length;
    else if (typeof item === 'number' || typeof item === 'boolean') total += 16;
    else if (typeof item === 'object' && item !== null && !seen.has(item)) {
      seen.add(item);
      if (Array.isArray(item)) pending.push(...(item as unknown[]));
      else
        for (const [key, entry] of Object.entries(item)) {
          total += 3 * key.length;
          pending.push(entry);
        }
    }
  }
  return total;
}

/** The payload envelope of an encrypted backup file. */
export function unwrapEncryptedBackup(text: string): unknown {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error('Backup is not valid JSON.');
  }
  if (!isObject(doc) || doc.format !== 'vondo-encrypted-backup' || doc.version !== 1 || doc.payload === undefined) {
    throw new Error('Unsupported or invalid encrypted backup.');
  }
  return doc.payload;
}

/** The encrypted backup's parsed payload, opened with the key (which must be the one that sealed it). */
export function openEncryptedBackup(text: string, key: GroupKey): unknown {
  const payload = unwrapEncryptedBackup(text);
  try {
    if (!isObject(payload) || payload.keyId !== key.id || typeof payload.iv !== 'string' || typeof payload.ciphertext !== 'string') {
      throw new Error(NOT_AUTHENTIC);
    }
    return JSON.parse(openText(key, { iv: payload.iv, ciphertext: payload.ciphertext, keyId: payload.keyId })) as unknown;
  } catch {
    throw new Error(NOT_AUTHENTIC);
  }
}

/** The checked backup of a backup file's text, opened with the current key when it is wrapped. */
export function legacyPayload(text: string, current: GroupKey): LegacyBackup {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(NOT_A_BACKUP);
  }
  const payload = isObject(doc) && doc.format === 'vondo-encrypted-backup' ? openEncryptedBackup(text, current) : doc;
  if (isObject(payload) && payload.kind === 'vondo.library-snapshot') throw new Error(PHONE_BACKUP);
  return validateLegacyBackup(payload);
}

const isSafe = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value);
const isOptionalLine = (value: unknown, max: number) => value === undefined || value === null || isString(value, max);

function checkCollection(entry: unknown, index: number): LegacyCollection {
  const subject = `collection at index ${index}`;
  need(isObject(entry), subject);
  const c = entry as Json;
  need(isSafe(c.order), `${subject}.order`);
  need(isText(c.id, 256), `${subject}.id`);
  need(isString(c.name, 1000), `${subject}.name`);
  need(isString(c.icon, 64), `${subject}.icon`);
  need(isString(c.color, 64), `${subject}.color`);
  return { id: c.id as string, name: c.name as string, icon: c.icon as string, color: c.color as string, order: c.order as number };
}

function checkClip(entry: unknown, index: number, collections: ReadonlySet<string>): LegacyClip {
  const subject = `clip at index ${index}`;
  need(isObject(entry), subject);
  const c = entry as Json;
  need(CLIP_TYPES.has(c.type), `${subject}.type`);
  need(isString(c.content, MAX_CONTENT), `${subject}.content`);
  need(utf8Encode(c.content as string).length <= MAX_CONTENT, `${subject}.content size`);
  need(isOptionalLine(c.title, 1_000_000), `${subject}.title`);
  need(isOptionalLine(c.preview, 1_000_000), `${subject}.preview`);
  need(isTimestamp(c.createdAt), `${subject}.createdAt`);
  need(isOptionalTimestamp(c.updatedAt), `${subject}.updatedAt`);
  need(isOptionalFlag(c.pinned), `${subject}.pinned`);
  need(isOptionalFlag(c.sensitive), `${subject}.sensitive`);
  need(c.meta === undefined || isObject(c.meta), `${subject}.meta`);
  const ids = c.collectionIds;
  need(Array.isArray(ids) && ids.length <= 10_000, `${subject}.collectionIds`);
  const members = new Set<string>();
  (ids as unknown[]).forEach((id, at) => {
    need(isText(id, 256), `${subject}.collectionIds[${at}]`);
    need(!members.has(id as string), `${subject}.collectionIds duplicate id`);
    need(collections.has(id as string), `${subject} membership id`);
    members.add(id as string);
  });
  need(isText(c.id, 256), `${subject}.id`);
  const content = c.type === 'image' && !(c.content as string).startsWith('data:image/') ? null : (c.content as string);
  return { ...c, id: c.id as string, type: c.type as string, content, createdAt: c.createdAt as string, collectionIds: ids as string[] };
}

function checkSearch(entry: unknown, index: number, seen: Set<string>): void {
  const subject = `saved search at index ${index}`;
  need(isObject(entry), subject);
  const s = entry as Json;
  need(isText(s.id, 256) && !seen.has(s.id), `${subject}.id`);
  seen.add(s.id as string);
  need(isString(s.name, 1000), `${subject}.name`);
  need(isString(s.query, 100_000), `${subject}.query`);
  need(isObject(s.filters), `${subject}.filters`);
  const f = s.filters as Json;
  need(DATES.has(f.date), `${subject}.filters.date`);
  need(SENSITIVE.has(f.sensitive), `${subject}.filters.sensitive`);
  need(isString(f.device, 1000), `${subject}.filters.device`);
  need(isString(f.app, 1000), `${subject}.filters.app`);
  need(isFlag(f.expiring) && isFlag(f.unsynced), `${subject}.filters`);
  need(isOptionalLine(f.collection, 256), `${subject}.filters.collection`);
  need(isOptionalFlag(s.pinned), `${subject}.pinned`);
  need(s.order === undefined || isSafe(s.order), `${subject}.order`);
  need(isOptionalTimestamp(s.createdAt), `${subject}.createdAt`);
}

/** The normalised backup, or the message naming the first item that failed. */
export function validateLegacyBackup(doc: unknown): LegacyBackup {
  need(isObject(doc), 'payload');
  const d = doc as Json;
  if (d.version !== 1 && d.version !== 2) {
    throw new Error(`Unsupported backup version (${d.version === undefined ? 'unknown' : String(d.version)}).`);
  }
  need(expandedSize(d) <= MAX_EXPANDED, 'expanded size');
  need(isTimestamp(d.exportedAt), 'export date');
  need(Array.isArray(d.collections) && d.collections.length <= 10_000, 'collection list');
  need(Array.isArray(d.clips) && d.clips.length <= 100_000, 'clip list');
  const collections = (d.collections as unknown[]).map(checkCollection);
  const collectionIds = new Set(collections.map((collection) => collection.id));
  need(collectionIds.size === collections.length, 'duplicate collection id');
  const clips = (d.clips as unknown[]).map((clip, index) => checkClip(clip, index, collectionIds));
  need(new Set(clips.map((clip) => clip.id)).size === clips.length, 'duplicate clip id');
  let backupDevice: LegacyBackup['backupDevice'];
  if (d.backupDevice !== undefined) {
    need(isObject(d.backupDevice), 'backup device');
    const device = d.backupDevice as Json;
    need(isText(device.id, 256), 'backup device id');
    need(isString(device.name, 1000), 'backup device name');
    backupDevice = { id: device.id as string, name: device.name as string };
  }
  let savedSearches: unknown[] | undefined;
  if (d.savedSearches !== undefined) {
    if (!Array.isArray(d.savedSearches) || d.savedSearches.length > 500) throw invalid('saved searches');
    const seen = new Set<string>();
    (d.savedSearches as unknown[]).forEach((search, index) => checkSearch(search, index, seen));
    savedSearches = d.savedSearches as unknown[];
  }
  return {
    version: d.version,
    exportedAt: d.exportedAt as string,
    collections,
    clips,
    ...(savedSearches === undefined ? {} : { savedSearches }),
    ...(backupDevice === undefined ? {} : { backupDevice }),
  };
}
