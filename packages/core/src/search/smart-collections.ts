// Smart collections: views computed from the clips themselves. Six fixed ones (recently and
// frequently pasted, sensitive, local only, not yet synced, expiring soon) and one per source
// application and per device that the library holds enough clips from.

import { findAppRule } from '../capture/ignore-rules.ts';
import type { IgnoreRule } from '../capture/ignore-types.ts';
import type { ClipItem } from '../clips/clip-item.ts';
import { appDisplayName, appPlatformGuess, deviceDisplayName, sameApp } from './source-apps.ts';

export const DAY_MS = 86_400_000;
const WEEK_MS = 7 * DAY_MS;
export const MIN_DYNAMIC_CLIPS = 3;
export const MAX_DYNAMIC_COLLECTIONS = 6;

export type SmartCollectionKind = 'static' | 'app' | 'device';

export interface SmartCollection {
  /** "app:" or "device:" and the name for dynamic collections; a fixed id otherwise. */
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly kind: SmartCollectionKind;
  /** Clips that belong to it. */
  readonly count: number;
}

/** What a smart collection reads of a clip. */
export type SmartClip = Pick<
  ClipItem,
  'id' | 'createdAt' | 'pinned' | 'concealed' | 'localOnly' | 'unsynced' | 'expiresAt' | 'sourceApp' | 'deviceName' | 'pasteCount' | 'copyCount' | 'lastPastedAt'
>;

const at = (iso: string | undefined): number => (iso === undefined ? Number.NaN : Date.parse(iso));

const byCreatedAtDescending = (a: SmartClip, b: SmartClip): number => (a.createdAt === b.createdAt ? 0 : a.createdAt < b.createdAt ? 1 : -1);

interface FixedCollection {
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly member: (clip: SmartClip, now: number) => boolean;
  readonly order: (a: SmartClip, b: SmartClip) => number;
}

export const FIXED_SMART_COLLECTIONS: readonly FixedCollection[] = [
  {
    id: 'recent-paste',
    label: 'Recently pasted',
    description: 'Pasted in the last 7 days, most recent first',
    // A paste time ahead of this device's clock counts as recent.
    member: (clip, now) => clip.lastPastedAt !== undefined && now - at(clip.lastPastedAt) <= WEEK_MS,
    order: (a, b) => at(b.lastPastedAt) - at(a.lastPastedAt),
  },
  {
    id: 'frequent',
    label: 'Frequently pasted',
    description: 'Pasted at least twice',
    member: (clip) => (clip.pasteCount ?? 0) >= 2,
    order: (a, b) => (b.pasteCount ?? 0) - (a.pasteCount ?? 0) || (b.copyCount ?? 1) - (a.copyCount ?? 1),
  },
  {
    id: 'sensitive',
    label: 'Sensitive',
    description: 'Masked until revealed, here and on your other devices',
    member: (clip) => clip.concealed === true,
    order: byCreatedAtDescending,
  },
  {
    id: 'local-only',
    label: 'Local only',
    description: 'Kept on this device by policy',
    member: (clip) => clip.localOnly === true,
    order: byCreatedAtDescending,
  },
  {
    id: 'unsynced',
    label: 'Not yet synced',
    description: 'Saved locally, still waiting to reach your other devices',
    member: (clip) => clip.unsynced === true,
    order: byCreatedAtDescending,
  },
  {
    id: 'expiring',
    label: 'Expiring soon',
    description: 'Disappears within 7 days',
    member: (clip, now) => {
      const expires = at(clip.expiresAt);
      return expires > now && expires - now <= WEEK_MS;
    },
    order: (a, b) => at(a.expiresAt) - at(b.expiresAt),
  },
];

const FIXED_BY_ID: ReadonlyMap<string, FixedCollection> = new Map(FIXED_SMART_COLLECTIONS.map((fixed) => [fixed.id, fixed]));

/** Splits an id: "app:" or "device:" with something after it is dynamic (the value may hold colons); the rest is fixed. */
export function parseSmartCollectionId(id: string): { readonly kind: SmartCollectionKind; readonly value: string } {
  const [head, ...rest] = id.split(':');
  if ((head === 'app' || head === 'device') && rest.length > 0 && rest.join(':') !== '') return { kind: head, value: rest.join(':') };
  return { kind: 'static', value: id };
}

/** Whether the clip belongs to the smart collection; an unknown id matches nothing. */
export function isInSmartCollection(clip: SmartClip, id: string, now: number): boolean {
  const { kind, value } = parseSmartCollectionId(id);
  if (kind === 'app') return sameApp(clip.sourceApp, value);
  if (kind === 'device') return clip.deviceName === value;
  return FIXED_BY_ID.get(id)?.member(clip, now) ?? false;
}

/** The members of a smart collection in its own order (dynamic ones newest first). */
export function smartCollectionClips<T extends SmartClip>(clips: readonly T[], id: string, now: number): T[] {
  const members = clips.filter((clip) => isInSmartCollection(clip, id, now));
  // A stable sort: equal keys keep the clips' order.
  return members.sort(FIXED_BY_ID.get(id)?.order ?? byCreatedAtDescending);
}

const localeOrder = (a: string, b: string): number => a.localeCompare(b);

/** Names with at least `minimum` clips, most clips first (then in locale order), the first `maximum`. */
function topGroups(counts: ReadonlyMap<string, number>, minimum: number, maximum: number): [string, number][] {
  return [...counts.entries()]
    .filter(([, count]) => count >= minimum)
    .sort((a, b) => b[1] - a[1] || localeOrder(a[0], b[0]))
    .slice(0, maximum);
}

/** Application groups (by trimmed name, ignoring case), each named by its most frequent spelling. */
function appGroups(clips: readonly SmartClip[]): Map<string, number> {
  const groups = new Map<string, { count: number; spellings: Map<string, number> }>();
  for (const clip of clips) {
    const spelling = clip.sourceApp?.trim() ?? '';
    if (spelling === '') continue;
    const key = spelling.toLowerCase();
    const group = groups.get(key) ?? { count: 0, spellings: new Map<string, number>() };
    group.count += 1;
    group.spellings.set(spelling, (group.spellings.get(spelling) ?? 0) + 1);
    groups.set(key, group);
  }
  const named = new Map<string, number>();
  for (const { count, spellings } of groups.values()) {
    const [name] = [...spellings.entries()].sort((a, b) => b[1] - a[1] || localeOrder(a[0], b[0]))[0]!;
    named.set(name, count);
  }
  return named;
}

export interface SmartCollectionOptions {
  /** Milliseconds since the epoch. */
  readonly now: number;
  readonly minDynamicClips?: number;
  readonly maxDynamic?: number;
  /** Ids the user hid (`hiddenSmartCollections`). */
  readonly hidden?: readonly string[];
}

/** The smart collections to show: fixed ones with members, then applications, then devices, without hidden ones. */
export function smartCollections(clips: readonly SmartClip[], options: SmartCollectionOptions): SmartCollection[] {
  const { now } = options;
  const minimum = options.minDynamicClips ?? MIN_DYNAMIC_CLIPS;
  const maximum = options.maxDynamic ?? MAX_DYNAMIC_COLLECTIONS;
  const fixed: SmartCollection[] = FIXED_SMART_COLLECTIONS.flatMap(({ id, label, description, member }) => {
    const count = clips.filter((clip) => member(clip, now)).length;
    return count > 0 ? [{ id, label, description, kind: 'static' as const, count }] : [];
  });

  const apps = topGroups(appGroups(clips), minimum, maximum).map(([spelling, count]) => ({ spelling, count, label: appDisplayName(spelling) }));
  const appCollections: SmartCollection[] = apps.map(({ spelling, count, label }) => {
    // Two applications that display alike are told apart by their platform.
    const clash = apps.some((other) => other.spelling !== spelling && other.label.toLowerCase() === label.toLowerCase());
    const shown = clash ? `${label} (${appPlatformGuess(spelling)})` : label;
    return { id: `app:${spelling}`, label: shown, description: `Copied from ${shown}`, kind: 'app', count };
  });

  const deviceCounts = new Map<string, number>();
  for (const clip of clips) {
    const name = clip.deviceName;
    if (name === undefined || name.trim() === '') continue;
    deviceCounts.set(name, (deviceCounts.get(name) ?? 0) + 1);
  }
  const deviceCollections: SmartCollection[] = topGroups(deviceCounts, minimum, maximum).map(([name, count]) => {
    const label = deviceDisplayName(name);
    return { id: `device:${name}`, label, description: `Captured on ${label}`, kind: 'device', count };
  });

  const hidden = new Set(options.hidden ?? []);
  return [...fixed, ...appCollections, ...deviceCollections].filter((collection) => !hidden.has(collection.id));
}

export interface SmartCollectionAction {
  readonly id: 'delete-all' | 'ignore-app';
  readonly label: string;
  readonly disabled: boolean;
  readonly destructive: boolean;
  readonly clipIds: readonly string[];
  readonly app: string;
}

/**
 * The actions of an application collection: delete its clips and, where the window may add ignore
 * rules, always ignore the application (disabled when an enabled rule already matches it). Other
 * collections have none.
 */
export function smartCollectionActions(
  collection: Pick<SmartCollection, 'id' | 'label' | 'kind'>,
  context: { readonly clips: readonly SmartClip[]; readonly ignoreRules: readonly IgnoreRule[] },
  options: { readonly canIgnoreApps?: boolean } = {},
): SmartCollectionAction[] {
  if (collection.kind !== 'app') return [];
  const { value: app } = parseSmartCollectionId(collection.id);
  const clipIds = context.clips.filter((clip) => sameApp(clip.sourceApp, app)).map((clip) => clip.id);
  const count = clipIds.length;
  const actions: SmartCollectionAction[] = [
    {
      id: 'delete-all',
      label: ['Delete', String(count), count === 1 ? 'clip' : 'clips', 'from', collection.label].join(' '),
      disabled: count === 0,
      destructive: true,
      clipIds,
      app,
    },
  ];
  if (options.canIgnoreApps === true) {
    const ignored = findAppRule(app, context.ignoreRules) !== undefined;
    actions.push({
      id: 'ignore-app',
      label: ignored ? `${collection.label} is already ignored` : `Always ignore ${collection.label}`,
      disabled: ignored,
      destructive: false,
      clipIds,
      app,
    });
  }
  return actions;
}
