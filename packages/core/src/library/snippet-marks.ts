// Whether a clip counts as a snippet: a `text` or `code` clip with snippet settings, or a `text`
// clip whose text holds placeholders in double braces.

import type { ClipRecord } from '../records/types.ts';

/** "{{", a name, optionally ":" and an argument up to the first "}", "}}"; any letter case. */
const PLACEHOLDER_TOKEN = /\{\{\s*([a-z][a-z0-9_-]*)\s*(?::([^}]*))?\}\}/giu;

export const SNIPPET_PLACEHOLDERS: readonly string[] = ['date', 'time', 'datetime', 'clipboard', 'uuid', 'cursor', 'variable', 'input'];
const KNOWN = new Set(SNIPPET_PLACEHOLDERS);

/**
 * Whether a known placeholder or a fill-in field occurs. A token whose name is not a known
 * placeholder is a fill-in field when it has no ":" part (such as "{{company}}").
 */
export function hasSnippetPlaceholders(text: string): boolean {
  for (const match of text.matchAll(PLACEHOLDER_TOKEN)) {
    const name = (match[1] ?? '').toLowerCase();
    if (KNOWN.has(name) || match[2] === undefined) return true;
  }
  return false;
}

function hasSnippetSettings(clip: Pick<ClipRecord, 'meta'>): boolean {
  const settings = clip.meta.snippet;
  return typeof settings === 'object' && settings !== null;
}

/** `isSnippet`: the clip (with its text) is shown and exported as a snippet. */
export function isSnippet(clip: Pick<ClipRecord, 'type' | 'meta'>, text: string): boolean {
  if (clip.type === 'code') return hasSnippetSettings(clip);
  if (clip.type !== 'text') return false;
  return hasSnippetSettings(clip) || hasSnippetPlaceholders(text);
}
