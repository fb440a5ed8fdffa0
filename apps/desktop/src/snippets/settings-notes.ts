// The notes of the snippet settings editor. They describe what the settings do here: an
// abbreviation is a short name that is kept, shown, searched and exported; nothing expands it while
// typing in another application.

import { snippetAvailabilityText } from '@vondo/core/snippets/settings';

export interface VariableRow {
  readonly name: string;
  readonly value: string;
}

export function abbreviationNote(abbreviation: string): string {
  const trimmed = abbreviation.trim();
  if (trimmed === '') return 'A short name for this snippet. Search finds the snippet by it, and exports keep it. Vondo does not expand it as you type in other apps.';
  return `Searching for ${trimmed} finds this snippet. Vondo does not expand it as you type in other apps.`;
}

export function appsNote(chosen: boolean, apps: readonly string[]): string {
  if (!chosen) return 'Pastes anywhere. Restrict it when a snippet only makes sense in one place.';
  if (apps.length === 0) return 'No apps chosen yet, so this snippet still pastes everywhere. Add one to restrict it.';
  return snippetAvailabilityText({ allowedApps: apps });
}

/** The stored variables: rows with a non-blank name, trimmed; the lower of equal names wins. */
export function variablesOf(rows: readonly VariableRow[]): Record<string, string> {
  const variables: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (name !== '') variables[name] = row.value;
  }
  return variables;
}

export function variablesNote(rows: readonly VariableRow[]): { readonly text: string; readonly warning: boolean } {
  const seen = new Set<string>();
  for (const row of rows) {
    const name = row.name.trim().toLowerCase();
    if (name === '') continue;
    if (seen.has(name)) return { text: `Two variables are named “${name}”. The lower one wins. Rename or remove the other.`, warning: true };
    seen.add(name);
  }
  if (rows.length === 0) return { text: 'Give the snippet a value it can fill in with {{variable:name}}.', warning: false };
  return { text: 'Each name fills in wherever the snippet uses {{variable:name}}.', warning: false };
}
