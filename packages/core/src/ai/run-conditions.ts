// When background AI work may run, and what a clip's AI data suggests for it.
//
// Run conditions: each restriction the user set is checked against what the computer reports; a
// condition nothing reports (no battery information, no network type) never blocks, it is listed as
// unobserved instead.

import type { ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { ClipEnrichment } from '../storage/types.ts';

export type RunCondition = 'wifi' | 'charging' | 'battery' | 'idle' | 'thermal';

export interface RunObservation {
  readonly network: 'wifi' | 'ethernet' | 'cellular' | 'none' | 'unknown';
  readonly charging?: boolean;
  readonly batteryPercent?: number;
  readonly idle?: boolean;
  /** "unknown" when not known; "serious" and "critical" pause the work. */
  readonly thermal: string;
}

export interface RunConditions {
  readonly allowed: boolean;
  /** In the order checked: wifi, charging, battery, idle, thermal. */
  readonly blockedBy: readonly RunCondition[];
  readonly unobserved: readonly RunCondition[];
}

export type RunSettings = Pick<
  SettingsDocument,
  'aiOnlyOnWifi' | 'aiOnlyWhileCharging' | 'aiMinimumBatteryPercent' | 'aiOnlyWhileIdle' | 'aiPauseOnThermalPressure'
>;

/** What a page that observes nothing reports. */
export const NOTHING_OBSERVED: RunObservation = { network: 'unknown', thermal: 'unknown' };

export function checkRunConditions(settings: RunSettings, observation: RunObservation): RunConditions {
  const blockedBy: RunCondition[] = [];
  const unobserved: RunCondition[] = [];
  if (settings.aiOnlyOnWifi) {
    if (observation.network === 'unknown') unobserved.push('wifi');
    else if (observation.network !== 'wifi' && observation.network !== 'ethernet') blockedBy.push('wifi');
  }
  if (settings.aiOnlyWhileCharging) {
    if (observation.charging === undefined) unobserved.push('charging');
    else if (!observation.charging) blockedBy.push('charging');
  }
  if (settings.aiMinimumBatteryPercent > 0) {
    if (observation.batteryPercent === undefined) unobserved.push('battery');
    else if (observation.batteryPercent < settings.aiMinimumBatteryPercent && observation.charging !== true) blockedBy.push('battery');
  }
  if (settings.aiOnlyWhileIdle) {
    if (observation.idle === undefined) unobserved.push('idle');
    else if (!observation.idle) blockedBy.push('idle');
  }
  if (settings.aiPauseOnThermalPressure) {
    if (observation.thermal === 'unknown') unobserved.push('thermal');
    else if (observation.thermal === 'serious' || observation.thermal === 'critical') blockedBy.push('thermal');
  }
  return { allowed: blockedBy.length === 0, blockedBy, unobserved };
}

export interface ClipExtras {
  readonly title?: string;
  /** Labels to offer as new collections. */
  readonly collections: readonly string[];
  readonly expiry?: { readonly label: string; readonly at: string };
}

const HOUR_MS = 3_600_000;
const TITLE_MIN_TEXT = 240;
const TITLE_MIN_PIECE = 12;
const TITLE_MAX = 72;

const EXPIRIES: readonly {
  readonly reason?: string;
  readonly type?: string;
  readonly pattern: RegExp;
  readonly hours: number;
  readonly label: string;
}[] = [
  {
    reason: 'magic-link',
    pattern: /(?:magic|sign[ -]?in|verification|reset|password reset) link/,
    hours: 1,
    label: 'Short-lived access link',
  },
  {
    reason: 'temporary-password',
    pattern: /temporary (?:password|credential)|one-time password/,
    hours: 24,
    label: 'Temporary credential',
  },
  { type: 'tracking', pattern: /out for delivery|tracking update|parcel (?:shipped|delivered)/, hours: 720, label: 'Tracking update' },
];

function suggestedTitle(text: string): string | undefined {
  if (text.length < TITLE_MIN_TEXT) return undefined;
  const piece = text
    .split(/(?<=[.!?])\s+|\r?\n|\r/)
    .map((part) => part.trim())
    .find((part) => part.length >= TITLE_MIN_PIECE);
  if (piece === undefined) return undefined;
  return piece.length > TITLE_MAX ? `${piece.slice(0, TITLE_MAX - 3).trim()}…` : piece;
}

/** A title, collections and an expiry the clip views may offer for a clip. */
export function suggestClipExtras(
  clip: Pick<ClipRecord, 'type' | 'title' | 'sensitive' | 'expiresAt' | 'meta'>,
  text: string,
  enrichment: Pick<ClipEnrichment, 'labels' | 'classificationConfidence'> | null | undefined,
  options: { readonly existingCollections: readonly { readonly name: string }[]; readonly now: Date },
): ClipExtras {
  let collections: string[] = [];
  const confidence = enrichment?.classificationConfidence;
  if (!clip.sensitive && (confidence === undefined || confidence >= 0.2)) {
    const existing = new Set(options.existingCollections.map((collection) => collection.name.toLowerCase()));
    collections = (enrichment?.labels ?? []).filter((label) => !existing.has(label.toLowerCase())).slice(0, 3);
  }

  const title = clip.sensitive ? undefined : suggestedTitle(text);

  let expiry: ClipExtras['expiry'];
  if (clip.expiresAt === undefined) {
    const haystack = `${clip.title} ${text}`.toLowerCase();
    const reason = clip.meta.sensitiveReason;
    const rule = EXPIRIES.find(
      (entry) => (entry.reason !== undefined && entry.reason === reason) || (entry.type !== undefined && entry.type === clip.type) || entry.pattern.test(haystack),
    );
    if (rule !== undefined) expiry = { label: rule.label, at: new Date(options.now.getTime() + rule.hours * HOUR_MS).toISOString() };
  }

  return {
    ...(title !== undefined && title !== clip.title && { title }),
    collections,
    ...(expiry !== undefined && { expiry }),
  };
}
