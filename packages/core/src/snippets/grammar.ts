// The placeholder grammar of snippets: tokens in double braces, the known placeholders, fill-in
// fields, the placeholder menu and its autocompletion while typing.

/** "{{", a name, optionally ":" and an argument up to the first "}", "}}"; any letter case. */
const TOKEN_SOURCE = '\\{\\{\\s*([a-z][a-z0-9_-]*)\\s*(?::([^}]*))?\\}\\}';

export const SNIPPET_PLACEHOLDERS: readonly string[] = ['date', 'time', 'datetime', 'clipboard', 'uuid', 'cursor', 'variable', 'input'];
const KNOWN: ReadonlySet<string> = new Set(SNIPPET_PLACEHOLDERS);

export function isKnownPlaceholder(name: string): boolean {
  return KNOWN.has(name.toLowerCase());
}

/** One token as written. `argument` is undefined when there is no ":" part. */
export interface SnippetToken {
  readonly start: number;
  readonly end: number;
  /** The name as written. */
  readonly name: string;
  /** The name in lower case. */
  readonly key: string;
  readonly argument: string | undefined;
  readonly raw: string;
}

/** The tokens in text order. */
export function snippetTokens(text: string): SnippetToken[] {
  const tokens: SnippetToken[] = [];
  for (const match of text.matchAll(new RegExp(TOKEN_SOURCE, 'giu'))) {
    const name = match[1] ?? '';
    tokens.push({
      start: match.index,
      end: match.index + match[0].length,
      name,
      key: name.toLowerCase(),
      argument: match[2],
      raw: match[0],
    });
  }
  return tokens;
}

/** Replaces every token by what `replace` answers for it. */
export function replaceTokens(text: string, replace: (token: SnippetToken) => string): string {
  let out = '';
  let at = 0;
  for (const token of snippetTokens(text)) {
    out += text.slice(at, token.start) + replace(token);
    at = token.end;
  }
  return out + text.slice(at);
}

/** A token whose name is not a known placeholder and that has no ":" part: "{{company}}". */
export function isBareField(token: SnippetToken): boolean {
  return !KNOWN.has(token.key) && token.argument === undefined;
}

/** The label and default of an `input` argument: "Label=default"; the default only when not empty. */
export function inputField(argument: string | undefined): { readonly label: string; readonly default?: string } {
  const text = argument ?? '';
  const equals = text.indexOf('=');
  const label = (equals < 0 ? text : text.slice(0, equals)).trim();
  const fallback = equals < 0 ? '' : text.slice(equals + 1).trim();
  return fallback === '' ? { label } : { label, default: fallback };
}

export interface SnippetField {
  readonly label: string;
  readonly default?: string;
}

/** Whether a known placeholder or a fill-in field occurs. */
export function hasSnippetPlaceholders(text: string): boolean {
  return snippetTokens(text).some((token) => KNOWN.has(token.key) || token.argument === undefined);
}

/** The known placeholder names used, lower case, distinct, in order of first use. */
export function snippetPlaceholderNames(text: string): string[] {
  return [...new Set(snippetTokens(text).filter((token) => KNOWN.has(token.key)).map((token) => token.key))];
}

/** The fill-in fields in order of first use; the first occurrence of a label decides its default. */
export function snippetFields(text: string): SnippetField[] {
  const fields = new Map<string, SnippetField>();
  for (const token of snippetTokens(text)) {
    let field: SnippetField | undefined;
    if (token.key === 'input' && token.argument !== undefined) field = inputField(token.argument);
    else if (isBareField(token)) field = { label: token.name };
    if (field === undefined || field.label === '' || fields.has(field.label)) continue;
    fields.set(field.label, field);
  }
  return [...fields.values()];
}

export function snippetFieldLabels(text: string): string[] {
  return snippetFields(text).map((field) => field.label);
}

export interface PlaceholderMenuEntry {
  readonly name: string;
  readonly insert: string;
  readonly label: string;
}

/** The placeholders the editors offer, in this order. */
export const PLACEHOLDER_MENU: readonly PlaceholderMenuEntry[] = [
  { name: 'cursor', insert: '{{cursor}}', label: 'Cursor' },
  { name: 'clipboard', insert: '{{clipboard}}', label: 'Clipboard' },
  { name: 'date', insert: '{{date}}', label: 'Date' },
  { name: 'time', insert: '{{time}}', label: 'Time' },
  { name: 'datetime', insert: '{{datetime}}', label: 'Date & time' },
  { name: 'uuid', insert: '{{uuid}}', label: 'UUID' },
  { name: 'input', insert: '{{input:Name}}', label: 'Fill-in field' },
  { name: 'variable', insert: '{{variable:name}}', label: 'Variable' },
];

export interface PlaceholderSuggestions {
  /** Where the "{{" being typed starts. */
  readonly start: number;
  /** The caret. */
  readonly end: number;
  readonly query: string;
  readonly suggestions: readonly PlaceholderMenuEntry[];
}

/** The menu entries that complete the "{{" being typed before the caret, or undefined. */
export function placeholderSuggestions(text: string, caret: number): PlaceholderSuggestions | undefined {
  const before = text.slice(0, Math.max(0, caret));
  const start = before.lastIndexOf('{{');
  if (start < 0) return undefined;
  const typed = before.slice(start + 2);
  if (typed.includes('}}') || /[\r\n]/u.test(typed)) return undefined;
  const query = typed.trim().toLowerCase();
  const suggestions = PLACEHOLDER_MENU.filter((entry) => entry.name.startsWith(query));
  if (suggestions.length === 0) return undefined;
  return { start, end: before.length, query, suggestions };
}
