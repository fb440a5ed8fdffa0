// The clips the user marked as irrelevant meaning matches, kept in the webview's local storage. A
// clip in this list is never shown as a match found only by meaning.

export const IRRELEVANT_MATCHES_KEY = 'vondo.irrelevantSemanticMatches';
export const IRRELEVANT_MATCHES_MAX = 500;
const ID_MAX_LENGTH = 256;

/** The local storage the list lives in. */
export interface IrrelevantMatchArea {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const isId = (value: unknown): value is string => typeof value === 'string' && value.length >= 1 && value.length <= ID_MAX_LENGTH;

/** Distinct ids, the last `IRRELEVANT_MATCHES_MAX` kept (a later copy of an id counts where it last appears). */
function lastDistinct(ids: readonly string[]): string[] {
  const kept: string[] = [];
  const seen = new Set<string>();
  for (let i = ids.length - 1; i >= 0 && kept.length < IRRELEVANT_MATCHES_MAX; i -= 1) {
    const id = ids[i]!;
    if (seen.has(id)) continue;
    seen.add(id);
    kept.push(id);
  }
  return kept.reverse();
}

function envelope(ids: readonly string[]): string {
  return JSON.stringify({ version: 1, value: { rejectedClipIds: ids } });
}

function write(area: IrrelevantMatchArea, ids: readonly string[]): void {
  try {
    area.setItem(IRRELEVANT_MATCHES_KEY, envelope(ids));
  } catch {
    // A full or unavailable local storage keeps what it has; searches read it again next time.
  }
}

/** A stored envelope's ids when it is version 1 with distinct valid ids, at most 500 of them. */
function envelopeIds(value: unknown): string[] | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const { version, value: inner } = value as { version?: unknown; value?: unknown };
  if (version !== 1 || typeof inner !== 'object' || inner === null) return undefined;
  const ids = (inner as { rejectedClipIds?: unknown }).rejectedClipIds;
  if (!Array.isArray(ids) || ids.length > IRRELEVANT_MATCHES_MAX || !ids.every(isId)) return undefined;
  return new Set(ids).size === ids.length ? ids : undefined;
}

/**
 * Reads the list. Nothing stored: empty, nothing written. A valid envelope is used; a bare list of
 * valid ids (an older form) is taken over and written back as an envelope; anything else is
 * replaced by an envelope with an empty list.
 */
export function readIrrelevantMatches(area: IrrelevantMatchArea | null | undefined): ReadonlySet<string> {
  if (area == null) return new Set();
  let stored: string | null;
  try {
    stored = area.getItem(IRRELEVANT_MATCHES_KEY);
  } catch {
    return new Set();
  }
  if (stored === null) return new Set();
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    parsed = undefined;
  }
  const ids = envelopeIds(parsed);
  if (ids !== undefined) return new Set(ids);
  if (Array.isArray(parsed) && parsed.every(isId)) {
    const adopted = lastDistinct(parsed);
    write(area, adopted);
    return new Set(adopted);
  }
  write(area, []);
  return new Set();
}

/** Adds a clip to the list (moved to the end when already there; the oldest dropped beyond 500). */
export function recordIrrelevantMatch(area: IrrelevantMatchArea | null | undefined, id: string): void {
  if (!isId(id)) throw new RangeError(`A clip id has 1 to ${ID_MAX_LENGTH} characters.`);
  if (area == null) return;
  const current = [...readIrrelevantMatches(area)].filter((known) => known !== id);
  write(area, lastDistinct([...current, id]));
}
