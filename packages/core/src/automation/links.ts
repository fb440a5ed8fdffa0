// Automation links: other programs drive Vondo with vondo://v1/… links (and, for older scripts, the
// unversioned forms). This module only reads a link into an action or a refusal; nothing here acts on
// one. Every action carries the permission it needs, so the main window can ask the user before a link
// writes the clipboard, pastes, or changes capture or sync.

export type AutomationPermission =
  | 'navigation'
  | 'capture-control'
  | 'clipboard-read'
  | 'clipboard-write'
  | 'sync-control';

export type AutomationView = 'latest' | 'snippets' | 'settings';

type Tagged<T> = T & { readonly version: 1; readonly permission: AutomationPermission };

export type AutomationAction = Tagged<
  | { readonly kind: 'search'; readonly query: string }
  | { readonly kind: 'clip'; readonly id: string }
  | { readonly kind: 'collection'; readonly id: string }
  | { readonly kind: 'view'; readonly view: AutomationView }
  | { readonly kind: 'pause' | 'resume' | 'save-clipboard' | 'copy-latest' | 'paste-plain' | 'retry-sync' }
  | { readonly kind: 'copy-clip'; readonly id: string }
>;

/** What the older unversioned links can ask for: the versioned actions' navigation, plus two screens. */
export type LegacyAutomationAction =
  | Extract<AutomationAction, { kind: 'search' | 'clip' | 'collection' | 'view' }>
  | Tagged<{ readonly kind: 'pause' | 'resume' | 'paste-plain' | 'retry-sync' }>
  | Tagged<{ readonly kind: 'pairing' | 'transfers' }>;

export type AutomationRefusalCode =
  | 'invalid_url'
  | 'unsupported_version'
  | 'invalid_argument'
  | 'unknown_action'
  | 'permission_denied';

export type AutomationParseResult =
  | { readonly valid: true; readonly action: AutomationAction }
  | { readonly valid: false; readonly code: AutomationRefusalCode; readonly message: string };

/** Clip and collection ids: 1 to 128 of letters, digits, ".", "_", ":" and "-", starting with a letter or digit. */
export const AUTOMATION_ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

/** What the main window lets links do; it never lets a link read the clipboard into the library. */
export const MAIN_WINDOW_AUTOMATION_PERMISSIONS: readonly AutomationPermission[] = [
  'navigation',
  'capture-control',
  'clipboard-write',
  'sync-control',
];

const MAX_QUERY_CHARACTERS = 500;

const REFUSALS = {
  malformed: { code: 'invalid_url', message: 'The automation URL is malformed.' },
  scheme: { code: 'invalid_url', message: 'Automation URLs must use vondo://.' },
  escaping: { code: 'invalid_url', message: 'The automation URL contains invalid escaping.' },
  version: { code: 'unsupported_version', message: 'Use vondo://v1/…' },
  identifier: { code: 'invalid_argument', message: 'The identifier is invalid.' },
  unknown: { code: 'unknown_action', message: 'That automation action is not supported.' },
} as const;

type Refusal = Extract<AutomationParseResult, { valid: false }>;

function refuse(which: keyof typeof REFUSALS): Refusal {
  return { valid: false, ...REFUSALS[which] };
}

type SimpleKind = 'pause' | 'resume' | 'save-clipboard' | 'copy-latest' | 'paste-plain' | 'retry-sync';

const SIMPLE_ACTIONS: Readonly<Record<string, { kind: SimpleKind; permission: AutomationPermission }>> = {
  pause: { kind: 'pause', permission: 'capture-control' },
  resume: { kind: 'resume', permission: 'capture-control' },
  'save-clipboard': { kind: 'save-clipboard', permission: 'clipboard-read' },
  // An old misspelling that scripts still send.
  'save-clioboard': { kind: 'save-clipboard', permission: 'clipboard-read' },
  'copy-latest': { kind: 'copy-latest', permission: 'clipboard-write' },
  'paste-plain': { kind: 'paste-plain', permission: 'clipboard-write' },
  'retry-sync': { kind: 'retry-sync', permission: 'sync-control' },
};

const VIEWS: readonly string[] = ['latest', 'snippets', 'settings'];

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** Host, then the path's segments, each percent-decoded; null when an escape does not decode. */
function segmentsOf(url: URL, keepEmptyHost: boolean): string[] | null {
  const raw = [url.hostname, ...url.pathname.split('/')].filter((part, index) =>
    index === 0 ? keepEmptyHost || part !== '' : part !== '',
  );
  try {
    return raw.map((part) => decodeURIComponent(part));
  } catch {
    return null;
  }
}

function searchQuery(url: URL): string {
  const q = url.searchParams.get('q') ?? '';
  // Whole characters, so a cut never leaves half a surrogate pair.
  return Array.from(q).slice(0, MAX_QUERY_CHARACTERS).join('');
}

function matchV1(url: URL, kind: string | undefined, argument: string | undefined): AutomationAction | Refusal {
  const nav = { version: 1, permission: 'navigation' } as const;
  switch (kind) {
    case 'search':
      return { ...nav, kind: 'search', query: searchQuery(url) };
    case 'clip':
    case 'collection':
      if (argument === undefined) return refuse('unknown');
      if (!AUTOMATION_ID_PATTERN.test(argument)) return refuse('identifier');
      return { ...nav, kind, id: argument };
    case 'view':
      if (argument !== undefined && VIEWS.includes(argument)) {
        return { ...nav, kind: 'view', view: argument as AutomationView };
      }
      return refuse('unknown');
    case 'action': {
      if (argument === 'copy-clip') {
        const id = url.searchParams.get('id');
        if (id === null || !AUTOMATION_ID_PATTERN.test(id)) return refuse('identifier');
        return { version: 1, permission: 'clipboard-write', kind: 'copy-clip', id };
      }
      const simple = argument !== undefined && Object.hasOwn(SIMPLE_ACTIONS, argument) ? SIMPLE_ACTIONS[argument] : undefined;
      if (!simple) return refuse('unknown');
      return { version: 1, permission: simple.permission, kind: simple.kind };
    }
    default:
      return refuse('unknown');
  }
}

/**
 * Reads one automation link. `permissions` are what the caller holds; an action that needs another is
 * refused, naming it. Never throws.
 */
export function parseAutomationUrl(
  url: string,
  permissions: readonly AutomationPermission[] = ['navigation'],
): AutomationParseResult {
  const parsed = typeof url === 'string' ? parseUrl(url) : null;
  if (!parsed) return refuse('malformed');
  if (parsed.protocol !== 'vondo:') return refuse('scheme');
  const segments = segmentsOf(parsed, false);
  if (!segments) return refuse('escaping');
  if (segments[0] !== 'v1') return refuse('version');
  const matched = matchV1(parsed, segments[1], segments[2]);
  if ('valid' in matched) return matched;
  if (!permissions.includes(matched.permission)) {
    return {
      valid: false,
      code: 'permission_denied',
      message: `This caller lacks ${matched.permission} permission.`,
    };
  }
  return { valid: true, action: matched };
}

const LEGACY_ACTIONS: Readonly<Record<string, LegacyAutomationAction>> = {
  pause: { version: 1, permission: 'capture-control', kind: 'pause' },
  resume: { version: 1, permission: 'capture-control', kind: 'resume' },
  'paste-plain': { version: 1, permission: 'clipboard-write', kind: 'paste-plain' },
  'retry-sync': { version: 1, permission: 'sync-control', kind: 'retry-sync' },
};

/**
 * Reads an older unversioned link (vondo://search?q=…, vondo://clips/{id}, vondo://action/pause, …).
 * No identifier rule and no permission check here; the action still names the permission it needs.
 * Null for anything it does not know.
 */
export function parseLegacyAutomationUrl(url: string): LegacyAutomationAction | null {
  const parsed = typeof url === 'string' ? parseUrl(url) : null;
  if (!parsed || parsed.protocol !== 'vondo:') return null;
  const segments = segmentsOf(parsed, true);
  if (!segments) return null;
  const [first, second] = segments;
  const nav = { version: 1, permission: 'navigation' } as const;
  const alone = segments.length === 1;
  switch (first) {
    case 'search':
      return alone ? { ...nav, kind: 'search', query: searchQuery(parsed) } : null;
    case 'clip':
    case 'clips':
      return second !== undefined && segments.length === 2 ? { ...nav, kind: 'clip', id: second } : null;
    case 'collection':
    case 'collections':
      return second !== undefined && segments.length === 2 ? { ...nav, kind: 'collection', id: second } : null;
    case 'latest':
    case 'snippets':
      return alone ? { ...nav, kind: 'view', view: first } : null;
    case 'settings':
      return alone ? { ...nav, kind: 'view', view: 'settings' } : null;
    case 'pairing':
    case 'pair':
      return alone ? { ...nav, kind: 'pairing' } : null;
    case 'transfers':
    case 'send':
      return alone ? { ...nav, kind: 'transfers' } : null;
    case 'action':
      return second !== undefined && segments.length === 2 && Object.hasOwn(LEGACY_ACTIONS, second)
        ? LEGACY_ACTIONS[second]!
        : null;
    default:
      return null;
  }
}

/**
 * How the main window reads a link: the versioned grammar with its own permissions first, then the
 * older one. Null when neither reads it (the refusal of the versioned grammar says why).
 */
export function readActivationLink(
  url: string,
): { action: AutomationAction | LegacyAutomationAction; refusal: null } | { action: null; refusal: Refusal } {
  const parsed = parseAutomationUrl(url, MAIN_WINDOW_AUTOMATION_PERMISSIONS);
  if (parsed.valid) return { action: parsed.action, refusal: null };
  const legacy = parseLegacyAutomationUrl(url);
  return legacy ? { action: legacy, refusal: null } : { action: null, refusal: parsed };
}

/** Links may navigate freely; anything else a link asks for is confirmed by the user first. */
export function automationNeedsConfirmation(action: AutomationAction | LegacyAutomationAction): boolean {
  return action.permission !== 'navigation';
}
