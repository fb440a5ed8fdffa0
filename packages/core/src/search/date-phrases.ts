// Time phrases of a search query ("yesterday", "3 hours ago", "last week") and the windows they
// stand for. Local days follow the calendar, so a day with a daylight-saving change is 23 or 25
// hours long; every other span counts a day as 24 hours.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export interface DateWindow {
  readonly after: Date;
  readonly before?: Date;
  readonly label: string;
}

export interface DatePhrase {
  /** Tried on the lower-cased query; the first group, where there is one, is the number typed. */
  readonly pattern: RegExp;
  readonly window: (now: Date, count: string) => DateWindow;
}

const localMidnight = (year: number, month: number, day: number): Date => new Date(year, month, day);

const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

/** "Around 5 minutes ago" or "Last 1 hour": the unit is singular only when the number typed is "1". */
const countLabel = (prefix: string, count: string, singular: string, plural: string, suffix = ''): string =>
  [prefix, count, count === '1' ? singular : plural, suffix].filter((word) => word !== '').join(' ');

/** A window around a moment N units ago, never reaching past now. */
function aroundAgo(now: Date, ago: number, halfWidth: number, label: string): DateWindow {
  const centre = now.getTime() - ago;
  return {
    after: new Date(centre - halfWidth),
    before: new Date(Math.min(now.getTime() + 1, centre + halfWidth)),
    label,
  };
}

const since = (now: Date, span: number, label: string): DateWindow => ({ after: new Date(now.getTime() - span), label });

export const DATE_PHRASES: readonly DatePhrase[] = [
  {
    pattern: /\btoday\b/,
    window: (now) => ({ after: localMidnight(now.getFullYear(), now.getMonth(), now.getDate()), label: 'Today' }),
  },
  {
    // The calendar day before today, from its midnight to today's midnight.
    pattern: /\byesterday\b/,
    window: (now) => ({
      after: localMidnight(now.getFullYear(), now.getMonth(), now.getDate() - 1),
      before: localMidnight(now.getFullYear(), now.getMonth(), now.getDate()),
      label: 'Yesterday',
    }),
  },
  {
    pattern: /\b(?:about|around|roughly)?\s*(\d{1,4})\s*(?:minutes?|mins?)\s+ago\b/,
    window: (now, count) => {
      const n = Number(count);
      const halfWidth = clamp(Math.round(0.2 * n), 2, 15) * MINUTE;
      return aroundAgo(now, n * MINUTE, halfWidth, countLabel('Around', count, 'minute', 'minutes', 'ago'));
    },
  },
  {
    pattern: /\b(?:about|around|roughly)?\s*(\d{1,3})\s*(?:hours?|hrs?)\s+ago\b/,
    window: (now, count) => {
      const n = Number(count);
      const halfWidth = clamp(10 * n, 5, 30) * MINUTE;
      return aroundAgo(now, n * HOUR, halfWidth, countLabel('Around', count, 'hour', 'hours', 'ago'));
    },
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+(\d{1,4})\s*(?:minutes?|mins?)\b/,
    window: (now, count) => since(now, Number(count) * MINUTE, countLabel('Last', count, 'minute', 'minutes')),
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+(\d{1,3})\s*(?:hours?|hrs?)\b/,
    window: (now, count) => since(now, Number(count) * HOUR, countLabel('Last', count, 'hour', 'hours')),
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+hour\b/,
    window: (now) => since(now, HOUR, 'Last hour'),
  },
  {
    pattern: /\b(?:last|past)\s+(\d{1,3})\s+days?\b/,
    window: (now, count) => since(now, Number(count) * DAY, count === '1' ? 'Last 24 hours' : `Last ${count} days`),
  },
  {
    pattern: /\b(?:last|past)\s+(\d{1,3})\s+weeks?\b/,
    window: (now, count) => since(now, Number(count) * 7 * DAY, count === '1' ? 'Last 7 days' : `Last ${count} weeks`),
  },
  { pattern: /\b(?:this|last|past)\s+week\b/, window: (now) => since(now, 7 * DAY, 'Last 7 days') },
  { pattern: /\b(?:this|last|past)\s+month\b/, window: (now) => since(now, 30 * DAY, 'Last 30 days') },
  { pattern: /\b(?:this|last|past)\s+year\b/, window: (now) => since(now, 365 * DAY, 'Last 365 days') },
];
