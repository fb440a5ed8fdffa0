import { describe, expect, it } from 'vitest';
import { addUndoEntry, nativeErrorGate, PARTLY_UNDOABLE_NOTE } from '../../src/main-window/notices.ts';
import type { BulkResult, UndoEntry } from '../../src/main-window/notices.ts';

describe('native error notices', () => {
  it('shows a message again only 4 s after it was last shown, and other messages at once', () => {
    const gate = nativeErrorGate();
    const steps: readonly [string, number, boolean][] = [
      ['Disk full', 0, true],
      ['Disk full', 3_999, false],
      ['Keyring locked', 4_000, true],
      ['Disk full', 4_000, true],
      ['Disk full', 7_999, false],
      ['Disk full', 8_000, true],
    ];
    for (const [message, at, shown] of steps) expect([message, at, gate(message, at)]).toEqual([message, at, shown]);
  });
});

describe('undo list', () => {
  const fill = (results: readonly BulkResult[]) => results.reduce<readonly UndoEntry[]>((list, result, index) => addUndoEntry(list, result, index + 1), []);

  it('folds the two oldest into one entry when a fifth arrives, which undoes both newest first', async () => {
    const undone: string[] = [];
    const action = (label: string): BulkResult => ({ label, changed: 1, undo: () => void undone.push(label) });
    const list = fill(['a', 'b', 'c', 'd', 'e'].map(action));
    expect(list.map((entry) => entry.label)).toEqual(['2 earlier actions', 'c', 'd', 'e']);
    expect(list[0]!.note).toBeUndefined();
    await list[0]!.undo!();
    expect(undone).toEqual(['b', 'a']);
  });

  it('counts folded entries in a later fold and notes actions that cannot be undone', async () => {
    const undone: string[] = [];
    const results: BulkResult[] = ['a', 'b', 'c', 'd', 'e', 'f'].map((label) =>
      label === 'b' ? { label, changed: 1 } : { label, changed: 1, undo: () => void undone.push(label) },
    );
    const list = fill(results);
    expect(list.map((entry) => entry.label)).toEqual(['3 earlier actions', 'd', 'e', 'f']);
    expect(list[0]!.note).toBe(PARTLY_UNDOABLE_NOTE);
    await list[0]!.undo!();
    expect(undone).toEqual(['c', 'a']);
  });

  it('leaves out a result that changed nothing unless it carries a note', () => {
    expect(fill([{ label: 'Moved', changed: 0 }])).toEqual([]);
    expect(fill([{ label: 'Moved', changed: 0, note: '2 were locked' }]).map((entry) => entry.label)).toEqual(['Moved']);
  });
});
