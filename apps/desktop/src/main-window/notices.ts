// The main window's notices and its undo list: one short notice at a time, native failures shown once
// per message within a few seconds, and the results of bulk actions kept for undoing, at most four.

/** The same native error again within this time shows no second notice. */
export const NATIVE_ERROR_REPEAT_MS = 4_000;
export const DEFAULT_NATIVE_ERROR = 'A native operation failed.';
export const UNDO_LIST_LIMIT = 4;
export const PARTLY_UNDOABLE_NOTE = "Some of these can't be undone.";

/**
 * Decides whether a native error becomes a notice: not when the same message was shown less than
 * `NATIVE_ERROR_REPEAT_MS` ago. `now` is the clock in milliseconds.
 */
export function nativeErrorGate(): (message: string, now: number) => boolean {
  let last: { message: string; at: number } | null = null;
  return (message, now) => {
    if (last !== null && last.message === message && now - last.at < NATIVE_ERROR_REPEAT_MS) return false;
    last = { message, at: now };
    return true;
  };
}

/** What a bulk action reports: its label, how many clips it changed, an optional note and undo. */
export interface BulkResult {
  readonly label: string;
  readonly changed: number;
  readonly note?: string;
  readonly undo?: () => Promise<void> | void;
}

export interface UndoEntry {
  readonly key: number;
  readonly label: string;
  /** How many actions the entry stands for: more than one once older entries were folded into it. */
  readonly actions: number;
  readonly note?: string;
  readonly undo?: () => Promise<void>;
}

/** Runs the given undos one after another, in the order given; the first failure stops the rest. */
function undoInOrder(undos: readonly (() => Promise<void>)[]): () => Promise<void> {
  return async () => {
    for (const undo of undos) await undo();
  };
}

/**
 * The list after `result` joined it (oldest first). A result that changed nothing and has no note is
 * left out. Past `UNDO_LIST_LIMIT` the oldest entries fold into one that undoes them newest first.
 */
export function addUndoEntry(list: readonly UndoEntry[], result: BulkResult, key: number): readonly UndoEntry[] {
  if (result.changed === 0 && (result.note === undefined || result.note === '')) return list;
  const undo = result.undo;
  const entry: UndoEntry = {
    key,
    label: result.label,
    actions: 1,
    ...(result.note === undefined ? {} : { note: result.note }),
    ...(undo === undefined ? {} : { undo: async () => undo() }),
  };
  const next = [...list, entry];
  if (next.length <= UNDO_LIST_LIMIT) return next;
  // The oldest entries fold into one, which leaves room for the newest.
  const folded = next.slice(0, next.length - UNDO_LIST_LIMIT + 1);
  const count = folded.reduce((sum, item) => sum + item.actions, 0);
  const undos = folded
    .slice()
    .reverse()
    .map((item) => item.undo)
    .filter((item): item is () => Promise<void> => item !== undefined);
  const anyWithoutUndo = folded.some((item) => item.undo === undefined || item.note === PARTLY_UNDOABLE_NOTE);
  const merged: UndoEntry = {
    key: folded[folded.length - 1]!.key,
    label: `${count} earlier actions`,
    actions: count,
    ...(anyWithoutUndo ? { note: PARTLY_UNDOABLE_NOTE } : {}),
    ...(undos.length === 0 ? {} : { undo: undoInOrder(undos) }),
  };
  return [merged, ...next.slice(folded.length)];
}
