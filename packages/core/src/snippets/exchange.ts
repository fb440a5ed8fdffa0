// The snippet export file and reading it back: {kind "vondo.snippets", version 1, exportedAt,
// snippets}. Reading never trusts the file: every field is checked, and the number of entries and
// the length of each content are capped.

import { lintSnippet } from './lint.ts';

export const SNIPPET_EXPORT_KIND = 'vondo.snippets';
export const SNIPPET_EXPORT_VERSION = 1;
export const MAX_IMPORTED_SNIPPETS = 2000;
export const MAX_IMPORTED_CONTENT = 100_000;
const MAX_TITLE = 200;
const UNTITLED = 'Untitled snippet';

export const NOT_JSON = "That file isn't valid JSON.";
export const NOT_A_SNIPPET_EXPORT = "That file isn't a Vondo snippet export.";
export const NEWER_EXPORT = 'That export was written by a newer version of Vondo.';

/** A snippet as the library imports and exports it. */
export interface SnippetEntry {
  readonly title: string;
  readonly content: string;
  readonly folder?: string;
  readonly abbreviation?: string;
  readonly aliases?: readonly string[];
  readonly allowedApps?: readonly string[];
  readonly variables?: Readonly<Record<string, string>>;
}

/** A snippet as exported and imported. */
export type SnippetExportEntry = SnippetEntry;

export interface SnippetImportProblem {
  /** The entry's place in the file, from 1. */
  readonly index: number;
  readonly title?: string;
  readonly reason: string;
}

export interface SnippetImport {
  readonly snippets: SnippetExportEntry[];
  readonly problems: SnippetImportProblem[];
}

/** At most `max` UTF-16 units without cutting a surrogate pair in two. */
function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = /[\uD800-\uDBFF]/u.test(text.charAt(max - 1)) ? max - 1 : max;
  return text.slice(0, end);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const blankless = (list: readonly string[] | undefined): string[] => (list ?? []).map((entry) => entry.trim()).filter((entry) => entry !== '');

/** The entry as it is written: texts trimmed, empty fields left out. */
function exportEntry(entry: SnippetExportEntry): SnippetExportEntry {
  const title = cut(entry.title.trim(), MAX_TITLE) || UNTITLED;
  const folder = entry.folder?.trim();
  const abbreviation = entry.abbreviation?.trim();
  const aliases = blankless(entry.aliases);
  const allowedApps = blankless(entry.allowedApps);
  const variables = Object.fromEntries(Object.entries(entry.variables ?? {}).filter(([name]) => name.trim() !== ''));
  return {
    title,
    content: entry.content,
    ...(folder ? { folder } : {}),
    ...(abbreviation ? { abbreviation } : {}),
    ...(aliases.length > 0 ? { aliases } : {}),
    ...(allowedApps.length > 0 ? { allowedApps } : {}),
    ...(Object.keys(variables).length > 0 ? { variables } : {}),
  };
}

/** The export file's text, indented by two spaces. */
export function exportSnippets(entries: readonly SnippetExportEntry[], now: Date | number): string {
  const file = {
    kind: SNIPPET_EXPORT_KIND,
    version: SNIPPET_EXPORT_VERSION,
    exportedAt: new Date(now).toISOString(),
    snippets: entries.map(exportEntry),
  };
  return JSON.stringify(file, null, 2);
}

const nonBlank = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);
const texts = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : undefined;

function textValues(value: unknown): Record<string, string> | undefined {
  if (!isRecord(value)) return undefined;
  return Object.fromEntries(Object.entries(value).filter((pair): pair is [string, string] => typeof pair[1] === 'string'));
}

/** The title an imported entry gets: its own, else its content's first line, else "Untitled snippet". */
function importTitle(title: string, content: string): string {
  if (title !== '') return title;
  return cut((content.split(/\r\n|\r|\n/u, 1)[0] ?? '').trim(), MAX_TITLE) || UNTITLED;
}

/**
 * Reads an export file. Throws with one of the three file-level messages; an entry that cannot be
 * imported is skipped with a problem, one whose placeholders have errors is imported with one.
 */
export function parseSnippetExport(text: string): SnippetImport {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    throw new Error(NOT_JSON);
  }
  if (!isRecord(file) || file.kind !== SNIPPET_EXPORT_KIND || !Array.isArray(file.snippets)) throw new Error(NOT_A_SNIPPET_EXPORT);
  if (typeof file.version !== 'number' || Number.isNaN(file.version) || file.version > SNIPPET_EXPORT_VERSION) throw new Error(NEWER_EXPORT);

  const snippets: SnippetExportEntry[] = [];
  const problems: SnippetImportProblem[] = [];
  const entries: unknown[] = file.snippets;
  entries.slice(0, MAX_IMPORTED_SNIPPETS).forEach((raw, i) => {
    const index = i + 1;
    const entry = isRecord(raw) ? raw : {};
    const title = typeof entry.title === 'string' ? entry.title.trim() : '';
    const named = title === '' ? {} : { title };
    const content = entry.content;
    if (typeof content !== 'string' || content.trim() === '') {
      problems.push({ index, ...named, reason: 'It has no content.' });
      return;
    }
    if (content.length > MAX_IMPORTED_CONTENT) {
      problems.push({ index, ...named, reason: 'Its content is too long to import.' });
      return;
    }
    const variables = textValues(entry.variables);
    const built = exportEntry({
      title: importTitle(title, content),
      content,
      folder: nonBlank(entry.folder),
      abbreviation: nonBlank(entry.abbreviation),
      aliases: texts(entry.aliases),
      allowedApps: texts(entry.allowedApps),
      variables,
    } as SnippetExportEntry);
    snippets.push(built);
    // The entry's own variables are all it will have when pasted.
    const error = lintSnippet(content, built.variables ?? {}).find((problem) => problem.severity === 'error');
    if (error !== undefined) {
      problems.push({ index, title: built.title, reason: `Imported, but its placeholders need fixing: ${error.message}` });
    }
  });
  if (entries.length > MAX_IMPORTED_SNIPPETS) {
    problems.push({ index: MAX_IMPORTED_SNIPPETS + 1, reason: `Only the first ${MAX_IMPORTED_SNIPPETS} snippets in the file were read.` });
  }
  return { snippets, problems };
}
