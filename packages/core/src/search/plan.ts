// The search query plan: a typed query read for a time phrase, kind words and, given a vocabulary,
// an application, device or collection name. What was understood becomes bounds, kinds and names
// with chips that show it; the words left over become the plan's text.

import type { ClipType } from '../records/kinds.ts';
import { escapeRegExp } from '../transforms/encoding.ts';
import { DATE_PHRASES } from './date-phrases.ts';
import { QUERY_STOP_WORDS, TYPE_PHRASES, TYPE_PLURAL_LABELS } from './plan-words.ts';

export type PlanChipKind = 'time' | 'type' | 'app' | 'device' | 'collection';

export interface PlanChip {
  readonly kind: PlanChipKind;
  readonly label: string;
  /** The words of the query the chip came from. */
  readonly phrase: string;
  /** The application name, device name or collection id; absent for time and kind chips. */
  readonly value?: string;
}

export interface RecallVocabulary {
  readonly apps: readonly string[];
  readonly devices: readonly string[];
  readonly collections: readonly { readonly id: string; readonly name: string }[];
}

export type SearchAnswerKind = 'content' | 'location' | 'contact' | 'date' | 'url' | 'credential';

export interface SearchPlan {
  /** Keywords for the full-text search and the keyword scorer. */
  readonly text: string;
  /** Text to embed for the meaning search; empty when there is none. */
  readonly semanticText: string;
  /** Captured at or after this ISO-8601 instant. */
  readonly after?: string;
  /** Captured before this ISO-8601 instant. */
  readonly before?: string;
  readonly types?: readonly ClipType[];
  /** Compared ignoring case and surrounding blanks. */
  readonly sourceApp?: string;
  /** Compared exactly. */
  readonly deviceName?: string;
  readonly collectionId?: string;
  /** True when some phrase of the query was recognised and removed from the text. */
  readonly structured: boolean;
  readonly chips: readonly PlanChip[];
  readonly intent: 'find' | 'answer';
  readonly source: 'deterministic' | 'local-model';
  /** 0 to 1; plans made without the language model are certain. */
  readonly confidence: number;
  readonly answerKind?: SearchAnswerKind;
}

/** What the query parser reads from a query; the literal plan adds the rest. */
export type ParsedSearchQuery = Pick<
  SearchPlan,
  'text' | 'after' | 'before' | 'types' | 'sourceApp' | 'deviceName' | 'collectionId' | 'structured' | 'chips'
>;

const replaceMatch = (text: string, match: RegExpExecArray): string =>
  `${text.slice(0, match.index)} ${text.slice(match.index + match[0].length)}`;

type NamedEntry = { readonly name: string; readonly value: string };

/**
 * The longest vocabulary name that the query introduces with "from", "on", "in", "copied from" or
 * "saved on". The name must end where a word ends; a name that ends in a symbol ("C++ (beta)")
 * needs no letter after it.
 */
function findName(text: string, entries: readonly NamedEntry[]): { entry: NamedEntry; match: RegExpExecArray } | undefined {
  const candidates = entries
    .filter((entry) => entry.name.trim() !== '')
    .sort((a, b) => b.name.trim().length - a.name.trim().length);
  for (const entry of candidates) {
    const name = escapeRegExp(entry.name.trim().toLowerCase());
    const pattern = new RegExp(String.raw`\b(?:from|on|in|copied from|saved on)\s+(${name})(?![\p{L}\p{N}_])`, 'u');
    const match = pattern.exec(text);
    if (match) return { entry, match };
  }
  return undefined;
}

const WORD_SEPARATORS = /[^\p{L}\p{M}\p{N}+#._-]+/u;

/**
 * Reads the query (trimmed, lower-cased) for one time phrase, kind phrases and, from the
 * vocabulary, one application, one device and one collection name. Without a vocabulary only time
 * and kind phrases are recognised.
 */
export function parseSearchQuery(query: string, now: Date, vocabulary?: RecallVocabulary): ParsedSearchQuery {
  let rest = query.trim().toLowerCase();
  let timeChip: PlanChip | undefined;
  let after: string | undefined;
  let before: string | undefined;
  for (const phrase of DATE_PHRASES) {
    const match = phrase.pattern.exec(rest);
    if (!match) continue;
    const window = phrase.window(now, match[1] ?? '');
    after = window.after.toISOString();
    before = window.before?.toISOString();
    timeChip = { kind: 'time', label: window.label, phrase: match[0].trim() };
    rest = replaceMatch(rest, match);
    break;
  }

  const types: ClipType[] = [];
  const chips: PlanChip[] = [];
  for (const { pattern, type } of TYPE_PHRASES) {
    const match = pattern.exec(rest);
    if (!match) continue;
    types.push(type);
    chips.push({ kind: 'type', label: TYPE_PLURAL_LABELS[type], phrase: match[0].trim() });
    rest = replaceMatch(rest, match);
  }

  const names: Partial<Record<'app' | 'device' | 'collection', string>> = {};
  if (vocabulary) {
    const sorts: readonly ['app' | 'device' | 'collection', readonly NamedEntry[], string][] = [
      ['app', vocabulary.apps.map((name) => ({ name, value: name })), 'From '],
      ['device', vocabulary.devices.map((name) => ({ name, value: name })), 'From '],
      ['collection', vocabulary.collections.map(({ id, name }) => ({ name, value: id })), 'In '],
    ];
    for (const [kind, entries, labelPrefix] of sorts) {
      const found = findName(rest, entries);
      if (!found) continue;
      names[kind] = found.entry.value;
      chips.push({ kind, label: labelPrefix + found.entry.name.trim(), phrase: found.match[0].trim(), value: found.entry.value });
      rest = replaceMatch(rest, found.match);
    }
  }
  if (timeChip) chips.push(timeChip);

  const structured = chips.length > 0;
  const text = structured
    ? rest
        .split(WORD_SEPARATORS)
        .filter((word) => word !== '' && !QUERY_STOP_WORDS.has(word))
        .join(' ')
    : query.trim();
  return {
    text,
    ...(after !== undefined && { after }),
    ...(before !== undefined && { before }),
    ...(types.length > 0 && { types }),
    ...(names.app !== undefined && { sourceApp: names.app }),
    ...(names.device !== undefined && { deviceName: names.device }),
    ...(names.collection !== undefined && { collectionId: names.collection }),
    structured,
    chips,
  };
}

/** The plan made without the language model. */
export function literalSearchPlan(
  query: string,
  options: { readonly now: Date; readonly vocabulary?: RecallVocabulary },
): SearchPlan {
  const parsed = parseSearchQuery(query, options.now, options.vocabulary);
  return {
    ...parsed,
    semanticText: parsed.text === '' ? '' : query.trim(),
    intent: 'find',
    source: 'deterministic',
    confidence: 1,
  };
}

/** Where each unit of the lower-cased text starts in the original, for lower-casings that change length. */
function lowerCaseOffsets(text: string): { lower: string; origin: number[] } {
  let lower = '';
  const origin: number[] = [];
  for (let i = 0; i < text.length; ) {
    const character = String.fromCodePoint(text.codePointAt(i) ?? 0);
    const folded = character.toLowerCase();
    for (let k = 0; k < folded.length; k++) origin.push(i);
    lower += folded;
    i += character.length;
  }
  origin.push(text.length);
  return { lower, origin };
}

/**
 * The query without the first occurrence of the phrase (found ignoring case), the gap closed with
 * one space, blanks collapsed and the ends trimmed; the query trimmed when the phrase is absent.
 */
export function removePlanPhrase(query: string, phrase: string): string {
  const needle = phrase.toLowerCase();
  let start = -1;
  let end = -1;
  const lower = query.toLowerCase();
  if (lower.length === query.length) {
    start = needle === '' ? -1 : lower.indexOf(needle);
    end = start + needle.length;
  } else {
    // Some letter lower-cases to more than one unit ("İ"): map the match back to the query.
    const mapped = lowerCaseOffsets(query);
    const at = needle === '' ? -1 : mapped.lower.indexOf(needle);
    if (at >= 0) {
      start = mapped.origin[at] ?? -1;
      end = mapped.origin[at + needle.length] ?? query.length;
    }
  }
  if (start < 0) return query.trim();
  return `${query.slice(0, start)} ${query.slice(end)}`.replace(/\s+/g, ' ').trim();
}

/** Whether a clip captured at `createdAt` (ISO-8601) falls inside the plan's dates. */
export function withinPlanDates(createdAt: string, plan: Pick<SearchPlan, 'after' | 'before'>): boolean {
  if (plan.after !== undefined && createdAt < plan.after) return false;
  if (plan.before !== undefined && !(createdAt < plan.before)) return false;
  return true;
}
