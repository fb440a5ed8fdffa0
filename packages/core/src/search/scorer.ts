// The keyword scorer: scores candidate documents field by field for the tokens of a query (exact
// text, then abbreviations, then near spellings), keeps the documents that match every token, and
// records where and how each token matched (highlight ranges and evidence).

import type { KeywordScorer } from '../storage/clip-rules.ts';
import type { SearchDocument, SearchOptions } from '../storage/types.ts';
import { allowedEdits, boundedDistance } from './distance.ts';
import { distinctWords, foldSearchText, isLetterOrDigit, queryTokens } from './fold.ts';
import type { QueryToken } from './fold.ts';
import { searchAliases } from './keywords.ts';

/** One candidate as the scorer reads it (built by the storage layer). */
export type SearchDoc = SearchDocument;

export type ScoredField = 'title' | 'preview' | 'body' | 'ocr' | 'topic' | 'source' | 'device' | 'collection';
export type EvidenceField = ScoredField | 'date' | 'semantic';
export type EvidenceKind = 'exact' | 'alias' | 'fuzzy' | 'vector';

export type SearchEvidence = {
  readonly field: EvidenceField;
  readonly kind: EvidenceKind;
  /** The alias or corrected word, or an excerpt of the matched field. */
  readonly detail?: string;
};

/** A merged range of matches in the folded title or preview. */
export type SearchHighlight = { readonly field: 'title' | 'preview'; readonly start: number; readonly end: number };

export type SearchHit = {
  readonly id: string;
  /** Higher is better. */
  readonly score: number;
  readonly highlights: readonly SearchHighlight[];
  readonly evidence: readonly SearchEvidence[];
  /** Only the meaning search found it. */
  readonly semantic?: boolean;
  /** 0 to 1, when the meaning search found it. */
  readonly similarity?: number;
};

export interface KeywordScoreOptions {
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly sourceApp?: string;
  readonly deviceName?: string;
  /** ISO-8601: created at or after. */
  readonly after?: string;
  /** ISO-8601: created before. */
  readonly before?: string;
  /** Exact words only: no aliases, no near spellings. */
  readonly keywordOnly?: boolean;
  readonly limit?: number;
}

export const WORD_START_BONUS = 2;
export const EXACT_MULTIPLIER = 1;
export const ALIAS_MULTIPLIER = 0.6;
export const FUZZY_MULTIPLIER = 0.3;
export const EXCERPT_LENGTH = 44;

/** The scored fields in order (the order of evidence and highlights), with their weights. */
export const SEARCH_FIELDS: readonly { readonly field: ScoredField; readonly weight: number; readonly highlighted: boolean }[] = [
  { field: 'title', weight: 3, highlighted: true },
  { field: 'preview', weight: 1, highlighted: true },
  { field: 'body', weight: 0.6, highlighted: false },
  { field: 'ocr', weight: 0.9, highlighted: false },
  { field: 'topic', weight: 1.2, highlighted: false },
  { field: 'source', weight: 0.8, highlighted: false },
  { field: 'device', weight: 0.8, highlighted: false },
  { field: 'collection', weight: 0.8, highlighted: false },
];

const DATED: SearchEvidence = { field: 'date', kind: 'exact' };
const WHITE_SPACE = /\s+/gu;
const DIGIT = /[0-9]/u;

/** The texts of one field of a document, folded; the topic field is each label, the AI text and the keywords. */
function rawTexts(doc: SearchDoc, field: ScoredField): readonly (string | undefined)[] {
  switch (field) {
    case 'title':
      return [doc.title];
    case 'preview':
      return [doc.preview];
    case 'body':
      return [doc.body];
    case 'ocr':
      return [doc.ocrText];
    case 'topic':
      return [...(doc.topics ?? []), doc.aiText, doc.searchText];
    case 'source':
      return [doc.sourceApp];
    case 'device':
      return [doc.deviceName];
    case 'collection':
      return doc.collectionNames;
  }
}

interface FieldTexts {
  readonly field: ScoredField;
  readonly weight: number;
  readonly highlighted: boolean;
  readonly texts: readonly string[];
}

/** A document folded once for one search, with its word list made on first need. */
class FoldedDoc {
  readonly fields: readonly FieldTexts[];
  #words: string[] | undefined;

  constructor(readonly doc: SearchDoc) {
    this.fields = SEARCH_FIELDS.map(({ field, weight, highlighted }) => ({
      field,
      weight,
      highlighted,
      texts: rawTexts(doc, field)
        .filter((text): text is string => typeof text === 'string' && text !== '')
        .map(foldSearchText),
    }));
  }

  /** Distinct words of title, preview, body, recognised text, AI text, keywords and labels. */
  words(): readonly string[] {
    if (this.#words === undefined) {
      const { doc } = this;
      const texts = [doc.title, doc.preview, doc.body, doc.ocrText, doc.aiText, doc.searchText, ...(doc.topics ?? [])]
        .filter((text): text is string => typeof text === 'string' && text !== '')
        .map(foldSearchText);
      this.#words = distinctWords(texts);
    }
    return this.#words;
  }
}

/** Whether the occurrence at `index` begins the text or follows a character that is no letter or digit. */
function atWordStart(text: string, index: number): boolean {
  if (index === 0) return true;
  let before = index - 1;
  const unit = text.charCodeAt(before);
  if (unit >= 0xdc00 && unit <= 0xdfff && before > 0) before -= 1;
  const point = String.fromCodePoint(text.codePointAt(before) ?? 0);
  return !isLetterOrDigit(point);
}

/**
 * The excerpt of a field around a match: blanks collapsed, at most 44 characters placed so the match
 * sits in its first third, with "…" where text was cut off.
 */
export function matchExcerpt(text: string, occurrence: { readonly start: number; readonly length: number }): string {
  const collapsed = text.replace(WHITE_SPACE, ' ');
  if (collapsed.length <= EXCERPT_LENGTH) return collapsed;
  const at = text.slice(0, occurrence.start).replace(WHITE_SPACE, ' ').length;
  const span = text.slice(occurrence.start, occurrence.start + occurrence.length).replace(WHITE_SPACE, ' ').length;
  const length = Math.min(EXCERPT_LENGTH, Math.max(1, span));
  let start = Math.max(0, at - Math.floor((EXCERPT_LENGTH - length) / 3));
  const end = Math.min(collapsed.length, start + EXCERPT_LENGTH);
  start = Math.max(0, end - EXCERPT_LENGTH);
  return `${start > 0 ? '…' : ''}${collapsed.slice(start, end).trim()}${end < collapsed.length ? '…' : ''}`;
}

/** What one needle found in a document. */
interface NeedleMatch {
  readonly score: number;
  readonly ranges: readonly SearchHighlight[];
  readonly evidence: readonly SearchEvidence[];
}

/**
 * Every non-overlapping occurrence of the needle in every field text: the field's weight each, 2
 * more at the start of a word, all times the multiplier. Title and preview occurrences become
 * ranges; each field text with an occurrence adds evidence.
 */
function scoreNeedle(folded: FoldedDoc, needle: string, kind: EvidenceKind, multiplier: number, detail?: string): NeedleMatch | undefined {
  let score = 0;
  const ranges: SearchHighlight[] = [];
  const evidence: SearchEvidence[] = [];
  for (const { field, weight, highlighted, texts } of folded.fields) {
    for (const text of texts) {
      let first = -1;
      for (let index = text.indexOf(needle); index >= 0; index = text.indexOf(needle, index + needle.length)) {
        if (first < 0) first = index;
        score += weight + (atWordStart(text, index) ? WORD_START_BONUS : 0);
        if (highlighted) ranges.push({ field: field as 'title' | 'preview', start: index, end: index + needle.length });
      }
      if (first < 0) continue;
      const shown = highlighted || detail !== undefined ? detail : matchExcerpt(text, { start: first, length: needle.length });
      evidence.push(shown === undefined ? { field, kind } : { field, kind, detail: shown });
    }
  }
  return evidence.length === 0 ? undefined : { score: score * multiplier, ranges, evidence };
}

/** Distances from one token to the words met so far in one search (words repeat across documents). */
type DistanceMemo = Map<string, number>;

/** The document word closest to the token within its allowed edits (the first of equals; distance 1 stops the scan). */
function nearestWord(folded: FoldedDoc, token: string, memo: DistanceMemo): string | undefined {
  const limit = allowedEdits(token.length);
  if (limit === 0 || DIGIT.test(token)) return undefined;
  let best: string | undefined;
  let bestDistance = Infinity;
  for (const word of folded.words()) {
    let distance = memo.get(word);
    if (distance === undefined) {
      // Words with a digit are never corrections.
      distance = DIGIT.test(word) ? Infinity : boundedDistance(token, word, limit);
      memo.set(word, distance);
    }
    if (distance < bestDistance) {
      best = word;
      bestDistance = distance;
      if (distance <= 1) break;
    }
  }
  return best;
}

/** Exact text, then (unless literal or exact-only) each alias in turn, then the nearest spelling. */
function matchToken(folded: FoldedDoc, token: QueryToken, loose: boolean, memo: DistanceMemo): NeedleMatch | undefined {
  const exact = scoreNeedle(folded, token.text, 'exact', EXACT_MULTIPLIER);
  if (exact !== undefined || token.literal || !loose) return exact;
  for (const alias of searchAliases(token.text)) {
    const found = scoreNeedle(folded, alias, 'alias', ALIAS_MULTIPLIER, alias);
    if (found !== undefined) return found;
  }
  const word = nearestWord(folded, token.text, memo);
  return word === undefined ? undefined : scoreNeedle(folded, word, 'fuzzy', FUZZY_MULTIPLIER, word);
}

/** Ranges sorted by start; one that starts at or before the end of the previous extends it. */
function mergeRanges(ranges: readonly SearchHighlight[]): SearchHighlight[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start);
  const merged: SearchHighlight[] = [];
  for (const range of sorted) {
    const last = merged[merged.length - 1];
    if (last !== undefined && range.start <= last.end) {
      merged[merged.length - 1] = { ...last, end: Math.max(last.end, range.end) };
    } else {
      merged.push(range);
    }
  }
  return merged;
}

/** Evidence without later duplicates (same field, kind and detail). */
export function distinctEvidence(evidence: readonly SearchEvidence[]): SearchEvidence[] {
  const seen = new Set<string>();
  return evidence.filter((item) => {
    const key = JSON.stringify([item.field, item.kind, item.detail ?? null]);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Whether a document passes the filters of the options (kinds, pin, collection, names, dates). */
function passesFilters(doc: SearchDoc, options: KeywordScoreOptions): boolean {
  if (options.types !== undefined && options.types.length > 0 && !options.types.includes(doc.type)) return false;
  if (options.pinned === true && !doc.pinned) return false;
  if (options.collectionId !== undefined && !doc.collectionIds.includes(options.collectionId)) return false;
  if (options.sourceApp !== undefined && doc.sourceApp !== options.sourceApp) return false;
  if (options.deviceName !== undefined && doc.deviceName !== options.deviceName) return false;
  if (options.after !== undefined && (!doc.createdAt || doc.createdAt < options.after)) return false;
  if (options.before !== undefined && (!doc.createdAt || !(doc.createdAt < options.before))) return false;
  return true;
}

/**
 * Scores the documents for the query, best first (equal scores in input order). A document must
 * match every token; without tokens every document that passes the filters is a hit (pinned 1,
 * others 0). A dated search adds date evidence to every hit.
 */
export function scoreKeywordMatches(docs: readonly SearchDoc[], query: string, options: KeywordScoreOptions = {}): SearchHit[] {
  const tokens = queryTokens(query);
  const memos = tokens.map((): DistanceMemo => new Map());
  const loose = options.keywordOnly !== true;
  const dated = options.after !== undefined || options.before !== undefined;
  const hits: SearchHit[] = [];
  for (const doc of docs) {
    if (!passesFilters(doc, options)) continue;
    if (tokens.length === 0) {
      hits.push({ id: doc.id, score: doc.pinned ? 1 : 0, highlights: [], evidence: dated ? [DATED] : [] });
      continue;
    }
    const folded = new FoldedDoc(doc);
    let score = 0;
    const ranges: SearchHighlight[] = [];
    const evidence: SearchEvidence[] = [];
    let matchedAll = true;
    for (const [index, token] of tokens.entries()) {
      const found = matchToken(folded, token, loose, memos[index]!);
      if (found === undefined) {
        matchedAll = false;
        break;
      }
      score += found.score;
      ranges.push(...found.ranges);
      evidence.push(...found.evidence);
    }
    if (!matchedAll) continue;
    if (dated) evidence.push(DATED);
    hits.push({
      id: doc.id,
      score,
      highlights: [
        ...mergeRanges(ranges.filter((range) => range.field === 'title')),
        ...mergeRanges(ranges.filter((range) => range.field === 'preview')),
      ],
      evidence: distinctEvidence(evidence),
    });
  }
  // A stable sort keeps the input order among equal scores.
  hits.sort((a, b) => b.score - a.score);
  return options.limit === undefined ? hits : hits.slice(0, Math.max(0, options.limit));
}

const optionalText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

/** The scorer's options read from the storage layer's open search options. */
export function keywordScoreOptions(options: SearchOptions): KeywordScoreOptions {
  const types = Array.isArray(options.types) ? options.types.filter((type): type is string => typeof type === 'string') : undefined;
  const limit = typeof options.limit === 'number' && Number.isFinite(options.limit) ? options.limit : undefined;
  return {
    ...(types !== undefined ? { types } : {}),
    ...(options.pinned === true ? { pinned: true } : {}),
    ...(optionalText(options.collectionId) !== undefined ? { collectionId: optionalText(options.collectionId) } : {}),
    ...(optionalText(options.sourceApp) !== undefined ? { sourceApp: optionalText(options.sourceApp) } : {}),
    ...(optionalText(options.deviceName) !== undefined ? { deviceName: optionalText(options.deviceName) } : {}),
    ...(optionalText(options.after) !== undefined ? { after: optionalText(options.after) } : {}),
    ...(optionalText(options.before) !== undefined ? { before: optionalText(options.before) } : {}),
    ...(options.keywordOnly === true ? { keywordOnly: true } : {}),
    ...(limit !== undefined ? { limit } : {}),
  };
}

/** The keyword scorer in the shape the storage layer takes. */
export const libraryKeywordScorer: KeywordScorer = (docs, text, options) => scoreKeywordMatches(docs, text, keywordScoreOptions(options));
