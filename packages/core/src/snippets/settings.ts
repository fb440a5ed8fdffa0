// Snippet settings (`meta.snippet`): reading them from a clip, tidying them for the editors,
// comparing and summarising them, and which applications a snippet may be pasted into.

export interface SnippetSettings {
  readonly folder?: string;
  readonly abbreviation?: string;
  readonly aliases?: readonly string[];
  readonly allowedApps?: readonly string[];
  readonly variables?: Readonly<Record<string, string>>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const trimmedText = (value: unknown): string | undefined => {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? undefined : text;
};

const trimmedList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string').map((entry) => entry.trim()).filter((entry) => entry !== '') : [];

/** Variables with trimmed, non-blank names and text values; a later duplicate name wins. */
function trimmedVariables(value: unknown): Record<string, string> {
  const variables: Record<string, string> = {};
  if (!isRecord(value)) return variables;
  for (const [name, entry] of Object.entries(value)) {
    const key = name.trim();
    if (key !== '' && typeof entry === 'string') variables[key] = entry;
  }
  return variables;
}

/** Trims every field and drops what is empty; anything that is not settings gives none. */
export function normalizeSnippetSettings(raw: unknown): SnippetSettings {
  if (!isRecord(raw)) return {};
  const folder = trimmedText(raw.folder);
  const abbreviation = trimmedText(raw.abbreviation);
  const aliases = trimmedList(raw.aliases);
  const allowedApps = trimmedList(raw.allowedApps);
  const variables = trimmedVariables(raw.variables);
  return {
    ...(folder === undefined ? {} : { folder }),
    ...(abbreviation === undefined ? {} : { abbreviation }),
    ...(aliases.length === 0 ? {} : { aliases }),
    ...(allowedApps.length === 0 ? {} : { allowedApps }),
    ...(Object.keys(variables).length === 0 ? {} : { variables }),
  };
}

const sameList = (a: readonly string[] = [], b: readonly string[] = []): boolean =>
  a.length === b.length && a.every((entry, i) => entry === b[i]);

/** Field by field over the normalised settings; lists in order. */
export function sameSnippetSettings(a: unknown, b: unknown): boolean {
  const x = normalizeSnippetSettings(a);
  const y = normalizeSnippetSettings(b);
  const xv = Object.entries(x.variables ?? {});
  const yv = y.variables ?? {};
  return (
    x.folder === y.folder &&
    x.abbreviation === y.abbreviation &&
    sameList(x.aliases, y.aliases) &&
    sameList(x.allowedApps, y.allowedApps) &&
    xv.length === Object.keys(yv).length &&
    xv.every(([name, value]) => Object.hasOwn(yv, name) && yv[name] === value)
  );
}

export function hasSnippetSettings(raw: unknown): boolean {
  return Object.keys(normalizeSnippetSettings(raw)).length > 0;
}

const counted = (count: number, word: string): string => `${count} ${word}${count === 1 ? '' : 's'}`;

/** "/addr · Work · 2 apps · 1 variable", or "Nothing set". */
export function snippetSettingsSummary(raw: unknown): string {
  const settings = normalizeSnippetSettings(raw);
  const parts = [
    settings.abbreviation,
    settings.folder,
    settings.allowedApps ? counted(settings.allowedApps.length, 'app') : undefined,
    settings.variables ? counted(Object.keys(settings.variables).length, 'variable') : undefined,
  ].filter((part): part is string => part !== undefined);
  return parts.length === 0 ? 'Nothing set' : parts.join(' · ');
}

// ---------------------------------------------------------------------------------------------
// Allowed applications

const REVERSE_DOMAIN = /^[a-z0-9-]+(?:\.[a-z0-9-]+){2,}$/u;

/**
 * The names a target application is known by: its identifier, its last path segment, that segment
 * without ".exe" or ".app", and the last part of a reverse-domain identifier. All in lower case.
 */
export function appCandidates(identifier: string | null | undefined): string[] {
  const id = (identifier ?? '').trim().toLowerCase();
  if (id === '') return [];
  const segment = id.slice(Math.max(id.lastIndexOf('/'), id.lastIndexOf('\\')) + 1);
  const bare = segment.replace(/\.(?:exe|app)$/u, '');
  const candidates = [id, segment, bare];
  if (REVERSE_DOMAIN.test(id)) candidates.push(id.slice(id.lastIndexOf('.') + 1));
  return [...new Set(candidates.filter((candidate) => candidate !== ''))];
}

/** A pattern over a whole name: "*" matches any run of characters, everything else itself. */
function matchesPattern(pattern: string, candidate: string): boolean {
  if (!pattern.includes('*')) return pattern === candidate;
  const source = pattern
    .split('*')
    .map((part) => part.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&'))
    .join('.*');
  return new RegExp(`^${source}$`, 'su').test(candidate);
}

/**
 * Whether the snippet may be pasted into the target application (`raw`: its identifier, or null
 * when it is not known). With no allowed applications every application is; an unknown target
 * then is too, but never when the list restricts it.
 */
export function snippetAllowedIn(settings: unknown, target: { readonly raw: string | null | undefined }): boolean {
  const patterns = (normalizeSnippetSettings(settings).allowedApps ?? []).map((pattern) => pattern.toLowerCase());
  if (patterns.length === 0) return true;
  const candidates = appCandidates(target.raw);
  return patterns.some((pattern) => candidates.some((candidate) => matchesPattern(pattern, candidate)));
}

function joinNames(names: readonly string[]): string {
  if (names.length <= 2) return names.join(' and ');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function snippetAvailabilityText(settings: unknown): string {
  const apps = normalizeSnippetSettings(settings).allowedApps ?? [];
  if (apps.length === 0) return 'Available in every app.';
  return `Only available in ${joinNames(apps)}. Matching checks the app's name, bundle id or executable. Use * for a family such as com.microsoft.*`;
}

// ---------------------------------------------------------------------------------------------
// Auto-promoted snippets

/**
 * A clip that earlier versions marked as a snippet only because it was copied: it came from another
 * application, its settings are all empty and its text has no placeholders.
 */
export function looksAutoPromoted(sourceApp: unknown, settings: unknown, hasPlaceholders: boolean): boolean {
  const app = typeof sourceApp === 'string' ? sourceApp.trim() : '';
  return app !== '' && app !== 'Vondo' && !hasSnippetSettings(settings) && !hasPlaceholders;
}
