// Actions offered for a classified clip: open a link, write an e-mail, call, open a map, track a
// parcel, draft a calendar event. Each is shown with its preview and runs only after the user
// confirms it; nothing here opens anything.

import type { ClipType, IntentAction } from '../records/kinds.ts';
import { withScheme } from './links.ts';
import { trackingCarrier } from './places.ts';

export type SuggestedActionKind = 'open' | 'email' | 'phone' | 'map' | 'tracking' | 'calendar';

export type SuggestedAction = {
  readonly label: string;
  readonly url: string;
  readonly kind: SuggestedActionKind;
  readonly preview: string;
  readonly requiresConfirmation: true;
};

/** Where the outside services live; paths and query keys are fixed, hosts are configuration. */
export type ActionServiceHosts = {
  readonly ups: string;
  readonly fedex: string;
  readonly usps: string;
  readonly maps: string;
  readonly calendar: string;
};

export const DEFAULT_ACTION_SERVICE_HOSTS: ActionServiceHosts = {
  ups: 'https://www.ups.com',
  fedex: 'https://www.fedex.com',
  usps: 'https://tools.usps.com',
  maps: 'https://www.google.com',
  calendar: 'https://calendar.google.com',
};

export type SuggestionSubject = {
  readonly content: string;
  readonly concealed?: boolean;
  readonly intentAction?: IntentAction | string;
  readonly type: ClipType;
};

function serviceUrl(host: string, path: string, query: Record<string, string>): string {
  const params = Object.entries(query)
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join('&');
  return `${host}${path}?${params}`;
}

function action(label: string, url: string, kind: SuggestedActionKind, preview: string): SuggestedAction {
  return { label, url, kind, preview, requiresConfirmation: true };
}

/** The three carriers' tracking pages for a number; the user picks the carrier that issued it. */
export function trackingActions(
  text: string,
  hosts: ActionServiceHosts = DEFAULT_ACTION_SERVICE_HOSTS,
): SuggestedAction[] {
  const number = text.replace(/\s/g, '').toUpperCase();
  const preview = `Tracking number: ${number}\nChoose the carrier that issued it. Vondo will not send it until you confirm.`;
  return [
    action('Track with UPS', serviceUrl(hosts.ups, '/track', { tracknum: number }), 'tracking', preview),
    action('Track with FedEx', serviceUrl(hosts.fedex, '/fedextrack/', { trknbr: number }), 'tracking', preview),
    action('Track with USPS', serviceUrl(hosts.usps, '/go/TrackConfirmAction', { tLabels: number }), 'tracking', preview),
  ];
}

const EVENT_DATE = /\b(20\d{2}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2})(?::\d{2})?(Z|[+-]\d{2}:\d{2})?)?\b/;
const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

/** Year, month, day of an ISO date when it names a real day. */
function realDate(date: string): [number, number, number] | undefined {
  const [y = NaN, m = NaN, d = NaN] = date.split('-').map(Number);
  const probe = new Date(Date.UTC(y, m - 1, d));
  const real = probe.getUTCFullYear() === y && probe.getUTCMonth() === m - 1 && probe.getUTCDate() === d;
  return real ? [y, m, d] : undefined;
}

/** The UTC instant in the compact calendar form "YYYYMMDDTHHMMSSZ". */
const compactInstant = (ms: number): string => new Date(ms).toISOString().replace(/[-:]|\.\d{3}/g, '');
const compactDay = (ms: number): string => new Date(ms).toISOString().slice(0, 10).replace(/-/g, '');

function eventTitle(text: string, matched: string): string {
  const rest = text
    .replace(matched, '')
    .replace(/\s+/g, ' ')
    .replace(/^[-–—:;, ]+|[-–—:;, ]+$/g, '')
    .slice(0, 80);
  return rest === '' ? 'Event from Vondo' : rest;
}

/**
 * A calendar draft for a short text that holds an ISO date: all-day without a time, one hour from
 * the time (in the given zone, else local time) with one.
 */
export function calendarDraft(
  text: string,
  hosts: ActionServiceHosts = DEFAULT_ACTION_SERVICE_HOSTS,
): SuggestedAction | undefined {
  const t = text.trim();
  if (t === '' || t.length > 300) return undefined;
  const match = EVENT_DATE.exec(t);
  const date = match?.[1];
  if (!match || date === undefined) return undefined;
  const ymd = realDate(date);
  if (!ymd) return undefined;
  const [y, m, d] = ymd;
  const time = match[2];
  const zone = match[3];

  let dates: string;
  let when: string;
  if (time === undefined) {
    const start = Date.UTC(y, m - 1, d);
    dates = `${compactDay(start)}/${compactDay(start + DAY_MS)}`;
    when = date;
  } else {
    const [hh = NaN, mm = NaN] = time.split(':').map(Number);
    if (hh > 23 || mm > 59) return undefined;
    const start =
      zone === undefined ? new Date(y, m - 1, d, hh, mm).getTime() : Date.parse(`${date}T${time}:00${zone}`);
    if (!Number.isFinite(start)) return undefined;
    dates = `${compactInstant(start)}/${compactInstant(start + HOUR_MS)}`;
    when = new Date(start).toISOString();
  }
  const title = eventTitle(t, match[0]);
  const url = serviceUrl(hosts.calendar, '/calendar/render', {
    action: 'TEMPLATE',
    text: title,
    dates,
    details: `Drafted from: ${t}`,
  });
  return action('Create calendar draft', url, 'calendar', `${title}\n${when}`);
}

/** The actions offered for a clip; none for an empty or concealed clip. */
export function suggestedActions(
  clip: SuggestionSubject,
  hosts: ActionServiceHosts = DEFAULT_ACTION_SERVICE_HOSTS,
): SuggestedAction[] {
  const text = clip.content.trim();
  if (text === '' || clip.concealed) return [];
  const actions: SuggestedAction[] = [];
  switch (clip.intentAction) {
    case 'open':
      if (clip.type === 'link') actions.push(action('Open link', withScheme(text), 'open', text));
      break;
    case 'compose':
      actions.push(
        action('Compose email', `mailto:${text}`, 'email', `To: ${text}\nNo message will be sent automatically.`),
      );
      break;
    case 'call':
      actions.push(action('Call', `tel:${text.replace(/[^\d+]/g, '')}`, 'phone', `Number: ${text}`));
      break;
    case 'navigate':
      actions.push(
        action('Open in Maps', serviceUrl(hosts.maps, '/maps/search/', { api: '1', query: text }), 'map', `Destination: ${text}`),
      );
      break;
  }
  if (clip.type === 'tracking' || trackingCarrier(text) !== undefined) actions.push(...trackingActions(text, hosts));
  if (clip.type !== 'code') {
    const draft = calendarDraft(text, hosts);
    if (draft) actions.push(draft);
  }
  return actions;
}
