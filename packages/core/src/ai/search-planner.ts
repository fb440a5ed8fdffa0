// A search query planned with the transform model's help. The literal plan (search/plan.ts) is made at
// once; the model is then asked for a JSON plan, which is validated, stripped of every filter the query
// itself does not mention (an application, device or collection the user did not name, a kind without
// its word, a time without a time word) and merged under the literal plan, whose filters always win.
// Planning never fails: any error, an unready model, an abort or an unusable answer gives the literal plan.

import { CLIP_TYPES, isClipType } from '../records/kinds.ts';
import type { ClipType } from '../records/kinds.ts';
import { literalSearchPlan } from '../search/plan.ts';
import type { RecallVocabulary, SearchAnswerKind, SearchPlan } from '../search/plan.ts';
import type { TransformBackend } from './transform-backend.ts';
import { collectTransformText } from './transform-prompts.ts';

export interface PlanContext {
  readonly now: Date;
  readonly vocabulary?: RecallVocabulary;
}

const ANSWER_KINDS: readonly SearchAnswerKind[] = ['content', 'location', 'contact', 'date', 'url', 'credential'];
const TEXT_LIMIT = 500;

/** The instruction the model gets, with the current time and the vocabulary filled in. */
export function searchPlanPrompt(context: PlanContext): string {
  const { now, vocabulary } = context;
  const collections = (vocabulary?.collections ?? []).map(({ id, name }) => ({ id, name }));
  return [
    'Convert the supplied SEARCH_QUERY into one JSON search plan for a clipboard history.',
    'Return only a JSON object, with no markdown or explanation.',
    `Current instant in UTC: ${now.toISOString()}. Local timezone offset from UTC in minutes: ${-now.getTimezoneOffset()}.`,
    `Known source apps: ${JSON.stringify(vocabulary?.apps ?? [])}.`,
    `Known devices: ${JSON.stringify(vocabulary?.devices ?? [])}.`,
    `Known collections: ${JSON.stringify(collections)}.`,
    'Allowed keys: text, semanticText, after, before, types, sourceApp, deviceName, collectionId, intent, answerKind, confidence.',
    `Allowed types: ${CLIP_TYPES.join(', ')}.`,
    'Allowed intent: find or answer. Allowed answerKind: content, location, contact, date, url, credential.',
    'Use ISO timestamps for after/before. Resolve relative time against the supplied current time.',
    'Use text only for useful literal content terms. Never put words like show, find, clips, items, saved, copied, or time phrases in text.',
    'Use semanticText for a concise meaning-based retrieval phrase. For a pure filter/list query, set both text and semanticText to empty strings.',
    'Only use an app, device, or collection exactly from the known lists. Omit uncertain filters instead of inventing them.',
    'A credential answerKind describes the result shape only; it never authorizes revealing a secret.',
  ].join(' ');
}

/** The JSON object of an answer: from the first "{" to the last "}", parsed; undefined when there is none. */
export function extractPlanJson(answer: string): unknown {
  const start = answer.indexOf('{');
  const end = answer.lastIndexOf('}');
  if (start < 0 || end <= start) return undefined;
  try {
    return JSON.parse(answer.slice(start, end + 1)) as unknown;
  } catch {
    return undefined;
  }
}

const isoInstant = (value: unknown): string | undefined => {
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : undefined;
};

const knownName = (value: unknown, names: readonly string[] | undefined): string | undefined => {
  if (typeof value !== 'string') return undefined;
  const lower = value.toLowerCase();
  return names?.find((name) => name.toLowerCase() === lower);
};

const cutText = (value: unknown, fallback: string): string =>
  typeof value === 'string' ? value.trim().slice(0, TEXT_LIMIT) : fallback;

/**
 * The model's plan checked field by field against what may appear in a plan; the fallback (the
 * literal plan) when it is no object or names nothing usable.
 */
export function validateModelSearchPlan(value: unknown, fallback: SearchPlan, vocabulary?: RecallVocabulary): SearchPlan {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return fallback;
  const raw = value as Record<string, unknown>;
  const types = Array.isArray(raw.types) ? raw.types.filter(isClipType) : undefined;
  let after = isoInstant(raw.after);
  let before = isoInstant(raw.before);
  if (after !== undefined && before !== undefined && !(after < before)) {
    after = undefined;
    before = undefined;
  }
  const sourceApp = knownName(raw.sourceApp, vocabulary?.apps);
  const deviceName = knownName(raw.deviceName, vocabulary?.devices);
  const collectionId =
    typeof raw.collectionId === 'string' && vocabulary?.collections.some((entry) => entry.id === raw.collectionId) === true
      ? raw.collectionId
      : undefined;
  const text = cutText(raw.text, fallback.text);
  const semanticText = cutText(raw.semanticText, fallback.semanticText);
  const answerKind = ANSWER_KINDS.find((kind) => kind === raw.answerKind);
  const confidence = typeof raw.confidence === 'number' && Number.isFinite(raw.confidence) ? Math.min(1, Math.max(0, raw.confidence)) : 0;

  const named = [after, before, sourceApp, deviceName, collectionId];
  if (text === '' && semanticText === '' && (types === undefined || types.length === 0) && named.every((entry) => entry === undefined)) {
    return fallback;
  }
  return {
    text,
    semanticText,
    ...(after !== undefined && { after }),
    ...(before !== undefined && { before }),
    ...(types !== undefined && { types }),
    ...(sourceApp !== undefined && { sourceApp }),
    ...(deviceName !== undefined && { deviceName }),
    ...(collectionId !== undefined && { collectionId }),
    structured: true,
    chips: fallback.chips,
    intent: raw.intent === 'answer' ? 'answer' : 'find',
    ...(answerKind !== undefined && { answerKind }),
    source: 'local-model',
    confidence,
  };
}

const MONTHS = 'january|february|march|april|may|june|july|august|september|october|november|december';
const TIME_WORDS = new RegExp(
  [
    String.raw`\b(?:today|tonight|yesterday|now|recent|recently|earlier|ago|since|before|after|until|morning|afternoon|evening|night|noon|midnight|breakfast|lunch|dinner|weekend)\b`,
    String.raw`\b(?:day|week|month|year|hour|hr|minute|min)s?\b`,
    String.raw`\b(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|${MONTHS}|jan|feb|aug|sep|sept|oct|nov|dec)\b`,
    String.raw`\b\d{1,2}(?::\d{2})?\s*(?:am|pm)\b`,
    String.raw`\b\d{4}-\d{2}-\d{2}\b`,
    String.raw`\b\d{1,2}/\d{1,2}\b`,
  ].join('|'),
  'i',
);

const wordsOf = (pattern: string): RegExp => new RegExp(String.raw`\b(?:${pattern})\b`, 'i');

/** The words that must appear in a query for the model's kind filter to stand. */
const TYPE_WORDS: Readonly<Record<ClipType, RegExp>> = {
  text: wordsOf('text|notes?|messages?|paragraphs?'),
  link: wordsOf('links?|urls?|websites?|sites?|pages?|articles?|https?'),
  code: wordsOf('code|snippets?|functions?|scripts?|commands?|json|sql|regex'),
  color: wordsOf('colors?|colours?|hex|rgb|hsl'),
  email: wordsOf('emails?|e-mails?|mail'),
  phone: wordsOf('phones?|numbers?|mobile|cell'),
  address: wordsOf('address|addresses|street|location|directions?'),
  image: wordsOf('screenshots?|images?|photos?|pictures?|pics?|png|jpg|jpeg|heic|gif'),
  file: wordsOf('files?|attachments?|pdfs?|documents?|docs?|zip'),
  password: wordsOf('passwords?|passcodes?|credentials?|logins?'),
  tracking: wordsOf('tracking|parcels?|packages?|shipments?|delivery|deliveries'),
};

const nameWords = (text: string): string[] => text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((word) => word !== '');

/** Whether the query names it: the whole name, or a word of it of at least 3 characters. */
export function queryMentions(query: string, name: string): boolean {
  const lower = query.toLowerCase();
  if (name !== '' && lower.includes(name.toLowerCase())) return true;
  const queryWords = new Set(nameWords(query));
  return nameWords(name).some((word) => word.length >= 3 && queryWords.has(word));
}

/**
 * The model's filters that the query itself mentions. Time bounds need a time word, and stand only
 * when the literal parser recognised no time phrase: a phrase it knows ("yesterday" is the calendar
 * day before today) keeps its whole window, never half of it mixed with the model's.
 */
export function groundSearchFilters(plan: SearchPlan, query: string, literal: SearchPlan, vocabulary?: RecallVocabulary): SearchPlan {
  const timeKnown = literal.chips.some((chip) => chip.kind === 'time');
  const timeGrounded = !timeKnown && TIME_WORDS.test(query);
  const types = plan.types?.filter((type) => TYPE_WORDS[type].test(query));
  const collection = vocabulary?.collections.find((entry) => entry.id === plan.collectionId);
  const { after: _after, before: _before, types: _types, sourceApp, deviceName, collectionId: _collectionId, ...rest } = plan;
  return {
    ...rest,
    ...(timeGrounded && plan.after !== undefined && { after: plan.after }),
    ...(timeGrounded && plan.before !== undefined && { before: plan.before }),
    ...(types !== undefined && types.length > 0 && { types }),
    ...(sourceApp !== undefined && queryMentions(query, sourceApp) && { sourceApp }),
    ...(deviceName !== undefined && queryMentions(query, deviceName) && { deviceName }),
    ...(collection !== undefined && queryMentions(query, collection.name) && { collectionId: collection.id }),
  };
}

type FilterKey = 'after' | 'before' | 'types' | 'sourceApp' | 'deviceName' | 'collectionId';
const FILTER_KEYS: readonly FilterKey[] = ['after', 'before', 'types', 'sourceApp', 'deviceName', 'collectionId'];

/** The model's plan under the literal one: a filter the literal plan has always wins. */
function mergePlans(literal: SearchPlan, validated: SearchPlan, grounded: SearchPlan): SearchPlan {
  const filters: Partial<Pick<SearchPlan, FilterKey>> = {};
  for (const key of FILTER_KEYS) {
    const value = literal[key] ?? grounded[key];
    if (value !== undefined) (filters as Record<FilterKey, unknown>)[key] = value;
  }
  const pureFilter = literal.structured && literal.text === '';
  const text = pureFilter ? '' : validated.text;
  const semanticText = pureFilter ? '' : validated.semanticText;
  if (text === '' && semanticText === '' && Object.keys(filters).length === 0) return literal;
  const { after: _a, before: _b, types: _t, sourceApp: _s, deviceName: _d, collectionId: _c, ...rest } = validated;
  return { ...rest, ...filters, text, semanticText };
}

/** Read through a call, so that a check after an await is not narrowed away. */
const isAborted = (signal: AbortSignal | undefined): boolean => signal?.aborted === true;

/**
 * The query's plan with the model's help (see the head of this file). `backend` is asked for its
 * status first and used only when "ready"; the answer is read from the `custom` transform.
 */
export async function planSearchQuery(
  query: string,
  context: PlanContext,
  backend: Pick<TransformBackend, 'status' | 'transform'>,
  signal?: AbortSignal,
): Promise<SearchPlan> {
  const literal = literalSearchPlan(query, context);
  if (query.trim() === '' || isAborted(signal)) return literal;
  try {
    if ((await backend.status()) !== 'ready' || isAborted(signal)) return literal;
    const answer = await collectTransformText(backend.transform(query, { id: 'custom', prompt: searchPlanPrompt(context) }, signal));
    if (isAborted(signal)) return literal;
    const validated = validateModelSearchPlan(extractPlanJson(answer), literal, context.vocabulary);
    if (validated === literal) return literal;
    return mergePlans(literal, validated, groundSearchFilters(validated, query, literal, context.vocabulary));
  } catch {
    return literal;
  }
}

export const PLAN_DELAY_MS = 350;

export interface SearchPlannerOptions {
  readonly backend: Pick<TransformBackend, 'status' | 'transform'>;
  /** The current time and the library's vocabulary (`clipRepo.recallVocabulary`), read per query. */
  context(): PlanContext;
  /** Told the model's plan of a query that is still the current one; never for a literal plan. */
  onPlan(query: string, plan: SearchPlan): void;
  /** The pause after the last keystroke before the model is asked; 350 ms when absent. */
  readonly delayMs?: number;
}

/**
 * The main window's planning of the search box: every query is planned literally at once and, once
 * typing pauses, with the model. A new query (or `dispose`) aborts the model's run for the previous
 * one; that cancels only the planner's own request, never a transform started elsewhere.
 */
export class SearchPlanner {
  readonly #options: SearchPlannerOptions;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #run: AbortController | undefined;

  constructor(options: SearchPlannerOptions) {
    this.#options = options;
  }

  /** The literal plan of the query, at once; the model's plan follows through `onPlan`. */
  plan(query: string): SearchPlan {
    this.#stop();
    const context = this.#options.context();
    const literal = literalSearchPlan(query, context);
    if (query.trim() === '') return literal;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      const run = new AbortController();
      this.#run = run;
      void planSearchQuery(query, this.#options.context(), this.#options.backend, run.signal).then((plan) => {
        if (run.signal.aborted) return;
        this.#run = undefined;
        if (plan.source === 'local-model') this.#options.onPlan(query, plan);
      });
    }, this.#options.delayMs ?? PLAN_DELAY_MS);
    return literal;
  }

  /** Stops any pending or running model plan. */
  dispose(): void {
    this.#stop();
  }

  #stop(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#run?.abort();
    this.#run = undefined;
  }
}
