// The actions a clip offers: those of its classification (open, e-mail, call, map, tracking, an ISO
// date) and a calendar draft from a date written in words. Every action only describes an address;
// it is opened by `openExternal` after the user confirmed its preview.

import * as chrono from 'chrono-node';
import { DEFAULT_ACTION_SERVICE_HOSTS, suggestedActions } from '../capture/suggested-actions.ts';
import type { ActionServiceHosts, SuggestedAction } from '../capture/suggested-actions.ts';
import type { ClipType } from '../records/kinds.ts';
import { canonicalClipType } from '../records/kinds.ts';

/** What actions read of a list item. */
export interface ActionSubject {
  readonly kind: string;
  readonly body?: string | undefined;
  readonly preview: string;
  readonly intentAction?: string | undefined;
  readonly concealed?: boolean | undefined;
}

export interface ClipActionOptions {
  /** The moment dates in words are read from; now when absent. */
  readonly now?: Date | number;
  readonly hosts?: ActionServiceHosts;
}

/** Texts longer than this get no calendar draft from words. */
export const NATURAL_DRAFT_MAX = 300;
const DRAFT_TITLE = 'Event from Vondo';
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

const itemText = (item: ActionSubject): string => (item.body ?? item.preview).trim();

/** "YYYYMMDD" of the UTC date. */
const utcDay = (date: Date): string => date.toISOString().slice(0, 10).replace(/-/gu, '');
/** "YYYYMMDDTHHMMSSZ" of the UTC time. */
const utcInstant = (date: Date): string => date.toISOString().replace(/[-:]|\.\d{3}/gu, '');

/**
 * A calendar draft for a date written in words ("lunch next friday at noon"), read forward from
 * `now`: all-day when the hour is not certain, else one hour unless the text gives an end.
 */
export function naturalCalendarDraft(text: string, options: ClipActionOptions = {}): SuggestedAction | undefined {
  const source = text.trim();
  if (source === '' || source.length > NATURAL_DRAFT_MAX) return undefined;
  const reference = options.now === undefined ? new Date() : new Date(options.now);
  const found = chrono.parse(source, reference, { forwardDate: true })[0];
  if (found === undefined) return undefined;
  if (!found.start.isCertain('day') && !found.start.isCertain('weekday')) return undefined;
  const allDay = !found.start.isCertain('hour');
  const start = found.start.date();
  const end = found.end?.date() ?? new Date(start.getTime() + (allDay ? DAY_MS : HOUR_MS));
  const dates = allDay ? `${utcDay(start)}/${utcDay(end)}` : `${utcInstant(start)}/${utcInstant(end)}`;
  const query = new URLSearchParams({ action: 'TEMPLATE', text: DRAFT_TITLE, dates, details: `Drafted from: ${source}` });
  const host = (options.hosts ?? DEFAULT_ACTION_SERVICE_HOSTS).calendar;
  const when = allDay
    ? new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(start)
    : new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(start);
  return {
    label: 'Create calendar draft',
    url: `${host}/calendar/render?${query.toString()}`,
    kind: 'calendar',
    preview: `${DRAFT_TITLE}\n${when}\n\nSource: ${source}`,
    requiresConfirmation: true,
  };
}

/** The item's actions: its classification's, then a draft from a date in words when none is there. */
export function clipActions(item: ActionSubject, options: ClipActionOptions = {}): SuggestedAction[] {
  if (item.concealed === true) return [];
  const text = itemText(item);
  const kind = canonicalClipType(item.kind);
  const actions = suggestedActions(
    { type: kind as ClipType, content: text, intentAction: item.intentAction, concealed: false },
    options.hosts,
  );
  if (text !== '' && kind !== 'code' && kind !== 'template' && !actions.some((action) => action.kind === 'calendar')) {
    const draft = naturalCalendarDraft(text, options);
    if (draft !== undefined) actions.push(draft);
  }
  return actions;
}

export function primaryClipAction(item: ActionSubject, options: ClipActionOptions = {}): SuggestedAction | undefined {
  return clipActions(item, options)[0];
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/iu;

/** The http(s) address a link clip opens: its first word, https when it names no scheme. */
export function openLinkTarget(item: ActionSubject): string | undefined {
  if (item.concealed === true || canonicalClipType(item.kind) !== 'link') return undefined;
  const word = itemText(item).split(/\s+/u, 1)[0] ?? '';
  if (word === '') return undefined;
  try {
    const url = new URL(HAS_SCHEME.test(word) ? word : `https://${word}`);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
  } catch {
    return undefined;
  }
}
