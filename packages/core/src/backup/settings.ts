// What a restore does with a manifest's library settings and its clips' ages.

import { SETTINGS_DEFAULTS, type SettingsDocument } from '../settings/document.ts';
import type { LibrarySettings } from './records.ts';

const DAY_MS = 86_400_000;

function idOf(entry: unknown): unknown {
  return typeof entry === 'object' && entry !== null ? (entry as { id?: unknown }).id : undefined;
}

function mergeById(current: readonly unknown[], archived: readonly unknown[]): unknown[] {
  const ids = new Set(current.map(idOf));
  const out = [...current];
  for (const entry of archived) {
    const id = idOf(entry);
    if (ids.has(id)) continue;
    ids.add(id);
    out.push(entry);
  }
  return out;
}

/**
 * The current settings over the defaults, with the archive's saved searches, saved prompts and pinned
 * ids added after the user's own; an archived entry whose id the user already has is dropped.
 */
export function mergeLibrarySettings(
  current: Readonly<Partial<SettingsDocument>> | null,
  archived: LibrarySettings,
): SettingsDocument {
  const base: SettingsDocument = { ...SETTINGS_DEFAULTS, ...(current ?? {}) };
  const pinned = new Set(base.pinnedOrder);
  const pinnedOrder = [...base.pinnedOrder];
  for (const id of archived.pinnedOrder) {
    if (pinned.has(id)) continue;
    pinned.add(id);
    pinnedOrder.push(id);
  }
  return {
    ...base,
    savedSearches: mergeById(base.savedSearches, archived.savedSearches),
    savedPrompts: mergeById(base.savedPrompts, archived.savedPrompts),
    pinnedOrder,
  };
}

/** Whether the clip is older than the retention period; pinned clips and a period of 0 never are. */
export function isOutsideRetention(
  clip: { readonly pinned?: boolean; readonly createdAt?: string },
  retentionDays: number,
  now: number,
): boolean {
  if (retentionDays <= 0 || clip.pinned === true || clip.createdAt === undefined) return false;
  const created = Date.parse(clip.createdAt);
  return !Number.isNaN(created) && created < now - retentionDays * DAY_MS;
}
