// The sentences that tell the user why a clip matched a search.

import type { SearchEvidence } from './scorer.ts';

export const QUOTED_DETAIL_LENGTH = 48;

/** Blanks collapsed and trimmed, cut to 47 characters and "…" when longer than 48, in curly quotes. */
export function quoteDetail(detail: string): string {
  const text = detail.replace(/\s+/gu, ' ').trim();
  const points = Array.from(text);
  const cut = points.length > QUOTED_DETAIL_LENGTH ? `${points.slice(0, QUOTED_DETAIL_LENGTH - 1).join('')}…` : text;
  return `\u201c${cut}\u201d`;
}

function fieldSentence(item: SearchEvidence): string | undefined {
  const { detail } = item;
  switch (item.field) {
    case 'ocr':
      return detail ? `Matched text in the image: ${quoteDetail(detail)}` : 'Matched text in the image';
    case 'topic':
      return detail ? `Matched the topic ${quoteDetail(detail)}` : 'Matched an inferred topic';
    case 'source':
      return detail ? `Copied from ${detail}` : 'Matched the source app';
    case 'device':
      return detail ? `Captured on ${detail}` : 'Matched the device';
    case 'collection':
      return detail ? `Filed under ${detail}` : 'Matched a collection';
    case 'body':
      return 'Matched text inside the clip';
    case 'date':
      return 'Captured in the time window you asked for';
    case 'title':
    case 'preview':
      return 'Matched the words you typed';
    default:
      return undefined;
  }
}

/**
 * The explanation of a match, each sentence once: meaning first, then corrections and
 * abbreviations in evidence order, then the fields the other evidence names.
 */
export function explainMatch(evidence: readonly SearchEvidence[]): string[] {
  const sentences: string[] = [];
  const add = (sentence: string | undefined) => {
    if (sentence !== undefined && !sentences.includes(sentence)) sentences.push(sentence);
  };
  if (evidence.some((item) => item.kind === 'vector')) add('Similar meaning, even though none of your words appear in it');
  for (const item of evidence) {
    if (item.kind === 'fuzzy' && item.detail) add(`Corrected to ${quoteDetail(item.detail)}`);
    if (item.kind === 'alias' && item.detail) add(`Matched the abbreviation ${quoteDetail(item.detail)}`);
  }
  for (const item of evidence) {
    if (item.kind === 'vector' || item.kind === 'fuzzy' || item.kind === 'alias') continue;
    add(fieldSentence(item));
  }
  return sentences;
}
