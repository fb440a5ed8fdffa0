// `vondo://library-change`: what a window announces after it wrote clips, and how a window that hears
// such events folds them together before it refreshes.

/** Events of one coalescing period are applied together. */
export const CHANGE_COALESCE_MS = 16;

/** The origin of changes made through the local endpoint. */
export const CLI_ORIGIN = 'cli';

export type LibraryChangeOperation = 'upsert' | 'delete' | 'reset' | 'membership';

export interface LibraryChange {
  /** The database revision the sender read after its write. */
  readonly revision: number;
  /** The sending window's label, or "cli". */
  readonly origin: string;
  readonly scope: 'clips';
  readonly operation: LibraryChangeOperation;
  readonly ids: readonly string[];
}

const OPERATIONS: ReadonlySet<string> = new Set(['upsert', 'delete', 'reset', 'membership']);

/**
 * Reads an event's payload defensively: other windows and the local endpoint send it. Ids that are
 * not non-empty texts are dropped; an unknown operation counts as "reset" (reload everything), so a
 * change is never missed; a revision that is not a non-negative number counts as 0.
 */
export function readLibraryChange(payload: unknown): LibraryChange {
  const value = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const revision = typeof value.revision === 'number' && Number.isFinite(value.revision) && value.revision >= 0 ? value.revision : 0;
  const operation = typeof value.operation === 'string' && OPERATIONS.has(value.operation) ? (value.operation as LibraryChangeOperation) : 'reset';
  const ids = Array.isArray(value.ids) ? value.ids.filter((id): id is string => typeof id === 'string' && id !== '') : [];
  return { revision, origin: typeof value.origin === 'string' ? value.origin : '', scope: 'clips', operation, ids };
}

export interface DrainedChanges {
  readonly ids: readonly string[];
  /** Reload the whole list. */
  readonly reset: boolean;
  /** Reload the trash too. */
  readonly trash: boolean;
  /** The highest revision seen so far. */
  readonly revision: number;
}

/**
 * Collects the events of one coalescing period. "reset" sets the reset flag; other operations add
 * their ids, and "delete" also sets the trash flag. An event without ids stands for "everything"
 * and sets the reset flag too, so it still reloads when it shares a period with events that name
 * clips. Draining answers and clears ids and flags; the highest revision is kept.
 */
export class ChangeAccumulator {
  readonly #ids = new Set<string>();
  #reset = false;
  #trash = false;
  #revision = 0;

  add(change: Pick<LibraryChange, 'operation' | 'ids' | 'revision'>): void {
    this.#revision = Math.max(this.#revision, change.revision);
    if (change.operation === 'reset' || change.ids.length === 0) this.#reset = true;
    else for (const id of change.ids) this.#ids.add(id);
    if (change.operation === 'delete') this.#trash = true;
  }

  drain(): DrainedChanges {
    const drained = { ids: [...this.#ids], reset: this.#reset, trash: this.#trash, revision: this.#revision };
    this.#ids.clear();
    this.#reset = false;
    this.#trash = false;
    return drained;
  }
}
