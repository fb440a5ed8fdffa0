// The words a search query is read for besides its time phrase: kind phrases with their chip labels,
// and the stop words left out of the plan's text.

import type { ClipType } from '../records/kinds.ts';

/** Phrases that name a kind of clip, tried in this order on the lower-cased query. */
export const TYPE_PHRASES: readonly { readonly pattern: RegExp; readonly type: ClipType }[] = [
  { pattern: /\b(?:screenshots?|images?|photos?|pictures?)\b/, type: 'image' },
  { pattern: /\b(?:links?|urls?|websites?)\b/, type: 'link' },
  { pattern: /\bcode(?:\s+snippets?)?\b/, type: 'code' },
  { pattern: /\b(?:email\s+addresses?|emails?)\b/, type: 'email' },
  { pattern: /\b(?:addresses|address)\b/, type: 'address' },
  { pattern: /\b(?:phone numbers?|phones?)\b/, type: 'phone' },
  { pattern: /\b(?:files?|attachments?)\b/, type: 'file' },
  { pattern: /\b(?:colou?rs?)\b/, type: 'color' },
];

/** The plural label of each kind, as plan chips show it. */
export const TYPE_PLURAL_LABELS: Readonly<Record<ClipType, string>> = {
  text: 'Text',
  link: 'Links',
  code: 'Code',
  color: 'Colors',
  email: 'Emails',
  phone: 'Phone numbers',
  address: 'Addresses',
  image: 'Images',
  file: 'Files',
  password: 'Passwords',
  tracking: 'Tracking numbers',
};

export const QUERY_STOP_WORDS: ReadonlySet<string> = new Set([
  'a', 'an', 'the', 'that', 'this', 'those', 'these', 'it', 'i', 'my', 'me', 'we', 'copied', 'copy', 'saved',
  'save', 'pasted', 'paste', 'had', 'have', 'was', 'were', 'clip', 'clips', 'item', 'items', 'thing', 'things',
  'stuff', 'content', 'entries', 'entry', 'is', 'are', 'of', 'in', 'on', 'at', 'to', 'from', 'for', 'with',
  'about', 'find', 'show', 'search', 'get', 'some', 'any', 'and', 'or',
]);
