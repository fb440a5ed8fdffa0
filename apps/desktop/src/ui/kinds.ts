// What the kit knows about clip kinds and the sync state: each kind's glyph and colours, the kind
// filters of the toolbar, the palette and the strip, and the words for the sync state.
import { canonicalClipType } from '@vondo/core/records/kinds';
import { kindPalette } from './palette.ts';
import type { PaletteKind } from './palette.ts';
import type { GlyphName } from './Glyph.tsx';

const KIND_GLYPHS: Readonly<Record<string, GlyphName>> = {
  text: 'letter',
  address: 'letter',
  color: 'letter',
  link: 'link',
  phone: 'phone',
  code: 'code',
  email: 'envelope',
  image: 'picture',
  file: 'file',
  template: 'lines',
  secret: 'lock',
};

/** The glyph of a clip kind (`url` reads as `link`; an unknown kind as `text`). */
export function kindGlyph(kind: string): GlyphName {
  return KIND_GLYPHS[canonicalClipType(kind)] ?? 'letter';
}

/** A kind's colours: the palette's foreground and tint, the dark-theme pair in the dark theme. */
export function kindAccent(kind: string, dark: boolean): { readonly foreground: string; readonly tint: string } {
  const key = canonicalClipType(kind);
  const entry = Object.hasOwn(kindPalette, key) ? kindPalette[key as PaletteKind] : kindPalette.text;
  return dark ? { foreground: entry.darkText, tint: entry.darkTint } : { foreground: entry.accent, tint: entry.tint };
}

export interface KindFilter {
  readonly key: string;
  readonly label: string;
  /** Record types the filter asks the library for. */
  readonly recordTypes: readonly string[];
  /** List-item kinds the filter keeps. */
  readonly itemKinds: readonly string[];
  readonly accent: string;
}

const filter = (key: PaletteKind, label: string, recordTypes: readonly string[], itemKinds: readonly string[]): KindFilter => ({
  key,
  label,
  recordTypes,
  itemKinds,
  accent: kindPalette[key].accent,
});

/** The kind filters, in the order every window lists them. */
export const KIND_FILTERS: readonly KindFilter[] = [
  filter('link', 'Links', ['link'], ['link']),
  filter('text', 'Text', ['text', 'tracking'], ['text', 'template']),
  filter('code', 'Code', ['code'], ['code']),
  filter('email', 'Emails', ['email'], ['email']),
  filter('phone', 'Phone numbers', ['phone'], ['phone']),
  filter('address', 'Addresses', ['address'], ['address']),
  filter('color', 'Colors', ['color'], ['color']),
  filter('image', 'Images', ['image'], ['image']),
  filter('file', 'Files', ['file'], ['file']),
  filter('secret', 'Secrets', ['password'], ['secret']),
];

const filterOf = (key: string): KindFilter | undefined => KIND_FILTERS.find((entry) => entry.key === key);

export function isKindFilterKey(value: string): boolean {
  return filterOf(value) !== undefined;
}

/** The record types of a filter; none for an unknown key. */
export function kindFilterRecordTypes(key: string): readonly string[] {
  return filterOf(key)?.recordTypes ?? [];
}

/** Whether an item of `kind` belongs to the filter `key`; false for an unknown key. */
export function kindFilterHas(key: string, kind: string): boolean {
  return filterOf(key)?.itemKinds.includes(canonicalClipType(kind)) ?? false;
}

export type ShownSyncState = 'synced' | 'syncing' | 'no-peers' | 'paused' | 'offline' | 'error' | 'local' | 'removed';

/** The shown state of the repository's sync status; this device alone reads `local`. */
export function shownSyncState(status: string, onlyDevice = false): ShownSyncState {
  if (onlyDevice) return 'local';
  if (status === 'device-unpaired') return 'removed';
  const known: readonly ShownSyncState[] = ['synced', 'syncing', 'no-peers', 'paused', 'offline', 'error'];
  return known.includes(status as ShownSyncState) ? (status as ShownSyncState) : 'error';
}

/** Colour variable, short and long label of each shown sync state. */
export const SYNC_WORDS: Readonly<Record<ShownSyncState, { readonly color: string; readonly short: string; readonly long: string }>> = {
  synced: { color: 'var(--synced)', short: 'Connected', long: 'Sync connected' },
  syncing: { color: 'var(--warn)', short: 'Syncing…', long: 'Syncing…' },
  'no-peers': { color: 'var(--text-faint)', short: 'Pending · no paired device online', long: 'Pending · no paired device online' },
  paused: { color: 'var(--warn)', short: 'Paused', long: 'Sync paused' },
  offline: { color: 'var(--warn)', short: 'Offline', long: 'Offline · saving locally' },
  error: { color: 'var(--danger)', short: 'Sync error', long: 'Sync error' },
  local: { color: 'var(--text-faint)', short: 'Local', long: 'Local · this device only' },
  removed: { color: 'var(--warn)', short: 'Removed', long: 'Removed from sync · pair again' },
};
