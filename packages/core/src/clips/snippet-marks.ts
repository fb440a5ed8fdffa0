// Whether a clip counts as a snippet: a `text` or `code` clip with snippet settings, or a `text`
// clip whose text holds placeholders in double braces.

import type { ClipRecord } from '../records/types.ts';
import { hasSnippetPlaceholders } from '../snippets/grammar.ts';

export { hasSnippetPlaceholders, SNIPPET_PLACEHOLDERS } from '../snippets/grammar.ts';

function hasSnippetMark(clip: Pick<ClipRecord, 'meta'>): boolean {
  const settings = clip.meta.snippet;
  return typeof settings === 'object' && settings !== null;
}

/** `isSnippet`: the clip (with its text) is shown and exported as a snippet. */
export function isSnippet(clip: Pick<ClipRecord, 'type' | 'meta'>, text: string): boolean {
  if (clip.type === 'code') return hasSnippetMark(clip);
  if (clip.type !== 'text') return false;
  return hasSnippetMark(clip) || hasSnippetPlaceholders(text);
}
