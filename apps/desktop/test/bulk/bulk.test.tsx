// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { BulkBar } from '../../src/bulk/BulkBar.tsx';
import { collectionChoices, exportFileName, selectAllLabel } from '../../src/bulk/bulk-model.ts';
import type { BulkClip, BulkCollection } from '../../src/bulk/bulk-model.ts';
import { useLibraryBulk } from '../../src/bulk/useLibraryBulk.ts';
import type { BulkOperations, BulkOutcome, LibraryBulkOptions } from '../../src/bulk/useLibraryBulk.ts';

afterEach(cleanup);

const clip = (id: string, extra: Partial<BulkClip> = {}): BulkClip => ({ id, pinned: false, collectionIds: [], ...extra });
const ideas: BulkCollection = { id: 'ideas', name: 'Ideas', emoji: '💡' };
const done = (label: string, changed = 1): BulkOutcome => ({ label, changed, revert: async () => undefined });

function fixture(clips: readonly BulkClip[], overrides: Partial<LibraryBulkOptions<BulkClip>> = {}) {
  const operations: { [K in keyof BulkOperations]: ReturnType<typeof vi.fn> } = {
    addManyToStack: vi.fn(async () => ({ skippedPictures: 0 })),
    bulkSetPinned: vi.fn(async () => done('Pinned')),
    bulkSetExpiry: vi.fn(async () => done('Expiry')),
    bulkSetSensitive: vi.fn(async () => done('Concealed')),
    bulkSetLocalOnly: vi.fn(async () => done('Kept')),
  };
  const exports = {
    plaintextOfMany: vi.fn(async (ids: readonly string[]) => ids.join('\n\n')),
    copyText: vi.fn(async () => undefined),
    saveText: vi.fn(),
    show: vi.fn(),
  };
  const clear = vi.fn();
  const options = {
    selection: { ids: clips.map((each) => each.id), clear },
    clips,
    collections: [ideas],
    viewTitle: 'Ideas!',
    operations: operations as unknown as BulkOperations,
    exports,
    setCollection: vi.fn(async () => true),
    remove: vi.fn(async () => true),
    addResult: vi.fn(),
    show: exports.show,
    openAsk: vi.fn(),
    ...overrides,
  } satisfies LibraryBulkOptions<BulkClip>;
  function Harness() {
    return <BulkBar bulk={useLibraryBulk(options)} listSize={5} moreLoadable={false} otherDevices={1} />;
  }
  render(<Harness />);
  return { ...options, operations, clear, exports };
}

const more = (name: string) => {
  fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
  fireEvent.click(within(screen.getByRole('menu')).getByText(name));
};

describe('bulk bar model', () => {
  it('names exports after the view and the UTC date', () => {
    const at = new Date('2026-03-04T23:30:00Z');
    expect(exportFileName('Ideas!', at)).toBe('vondo-ideas--2026-03-04.txt');
    expect(exportFileName('Work / Q1 notes', at)).toBe('vondo-work-q1-notes-2026-03-04.txt');
    expect(exportFileName('Café_list-2', at)).toBe('vondo-café_list-2-2026-03-04.txt');
  });

  it('tells collections holding all, some or none of the selection apart', () => {
    const choices = collectionChoices([clip('a', { collectionIds: ['ideas'] }), clip('b', { collectionIds: ['ideas', 'work'] }), clip('c')], [
      ideas,
      { id: 'work', name: 'Work' },
      { id: 'empty', name: 'Empty' },
    ]);
    expect(choices.map((choice) => [choice.membership, choice.label])).toEqual([
      ['some', 'Ideas (add remaining clips)'],
      ['some', 'Work (add remaining clips)'],
      ['none', 'Empty'],
    ]);
    expect(collectionChoices([clip('a', { collectionIds: ['ideas'] })], [ideas])[0]!.membership).toBe('all');
  });

  it('offers to widen the selection only while some of the list is left out', () => {
    expect(selectAllLabel(2, 180, true)).toBe('Select 180 loaded');
    expect(selectAllLabel(2, 5, false)).toBe('Select all 5');
    expect(selectAllLabel(5, 5, false)).toBeNull();
  });
});

describe('bulk bar', () => {
  it('adds only the missing clips to a collection two of three are in', async () => {
    const bulk = fixture([clip('a', { collectionIds: ['ideas'] }), clip('b', { collectionIds: ['ideas'] }), clip('c')]);
    expect(screen.getByRole('toolbar', { name: '3 clips selected' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add to collection' }));
    const entry = within(screen.getByRole('menu')).getByText('💡 Ideas (add remaining clips)');
    fireEvent.click(entry);
    expect(bulk.setCollection).toHaveBeenCalledWith(['a', 'b', 'c'], 'ideas', true);
    await waitFor(() => expect(bulk.clear).toHaveBeenCalled());
  });

  it('with every clip concealed, offers no local AI and asks before it stops concealing', async () => {
    const bulk = fixture([clip('a', { concealed: true }), clip('b', { concealed: true })]);
    expect((screen.getByRole('button', { name: 'Local AI' }) as HTMLButtonElement).disabled).toBe(true);
    more('Stop concealing');
    const dialog = screen.getByRole('dialog', { name: 'Stop concealing 2 clips?' });
    expect(bulk.operations.bulkSetSensitive).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Stop concealing 2 clips' }));
    await waitFor(() => expect(bulk.addResult).toHaveBeenCalledWith(expect.objectContaining({ label: 'Concealed' })));
    expect(bulk.operations.bulkSetSensitive).toHaveBeenCalledWith(['a', 'b'], false);
    expect(bulk.clear).toHaveBeenCalled();
  });

  it('hands only clips that are not concealed to the ask panel', () => {
    const bulk = fixture([clip('a', { concealed: true }), clip('b')]);
    fireEvent.click(screen.getByRole('button', { name: 'Local AI' }));
    expect(bulk.openAsk).toHaveBeenCalledWith([clip('b')]);
  });

  it('pins as one operation, and a failure adds nothing and keeps the selection', async () => {
    const bulk = fixture([clip('a', { pinned: true }), clip('b')]);
    bulk.operations.bulkSetPinned.mockRejectedValueOnce(new Error('The library is locked.'));
    fireEvent.click(screen.getByRole('button', { name: 'Pin' }));
    await waitFor(() => expect(bulk.show).toHaveBeenCalledWith('The library is locked.'));
    expect(bulk.operations.bulkSetPinned).toHaveBeenCalledWith(['a', 'b'], true);
    expect(bulk.addResult).not.toHaveBeenCalled();
    expect(bulk.clear).not.toHaveBeenCalled();
  });

  it('"Never" removes the expiry of every selected clip', async () => {
    const bulk = fixture([clip('a'), clip('b')]);
    more('Set expiry…');
    const dialog = screen.getByRole('dialog', { name: 'Set expiry for 2 clips' });
    expect(within(dialog).getByText('Expire 2 clips')).toBeTruthy();
    fireEvent.focus(within(dialog).getByRole('button', { name: '24 hours' }));
    expect(within(dialog).getAllByRole('listitem').length).toBeGreaterThan(1);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Never' }));
    await waitFor(() => expect(bulk.addResult).toHaveBeenCalled());
    expect(bulk.operations.bulkSetExpiry).toHaveBeenCalledWith(['a', 'b'], undefined);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('refuses a custom expiry in the past and clears the error on editing', () => {
    const bulk = fixture([clip('a')]);
    more('Set expiry…');
    const field = screen.getByLabelText('Custom expiry');
    fireEvent.change(field, { target: { value: '2001-01-01T10:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'Set' }));
    expect(screen.getByRole('alert').textContent).toBe('That time has already passed. Delete the clip instead.');
    fireEvent.change(field, { target: { value: '2001-01-01T11:00' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(bulk.operations.bulkSetExpiry).not.toHaveBeenCalled();
  });

  it('keeps clips on this device only after its confirmation', async () => {
    const bulk = fixture([clip('a')]);
    more('Keep on this device only');
    const dialog = screen.getByRole('dialog', { name: 'Keep 1 clip on this device?' });
    expect(dialog.textContent).toContain('They will be excluded from every sync transport from now on.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep on this device' }));
    await waitFor(() => expect(bulk.operations.bulkSetLocalOnly).toHaveBeenCalledWith(['a']));
  });

  it('exports in list order, by copy or as a file, and a failed export leaves nothing behind', async () => {
    const bulk = fixture([clip('a'), clip('b')]);
    fireEvent.click(screen.getByRole('button', { name: 'Copy all 2 clips' }));
    await waitFor(() => expect(bulk.exports.copyText).toHaveBeenCalledWith('a\n\nb'));
    fireEvent.click(screen.getByRole('button', { name: 'Save as text file' }));
    await waitFor(() => expect(bulk.exports.saveText).toHaveBeenCalledWith(expect.stringMatching(/^vondo-ideas--\d{4}-\d{2}-\d{2}\.txt$/u), 'a\n\nb'));

    let fail: (error: Error) => void = () => undefined;
    bulk.exports.plaintextOfMany.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    const save = screen.getByRole('button', { name: 'Save as text file' }) as HTMLButtonElement;
    fireEvent.click(save);
    await waitFor(() => expect(save.disabled).toBe(true));
    await act(async () => fail(new Error('')));
    expect(save.disabled).toBe(false);
    expect(bulk.exports.saveText).toHaveBeenCalledTimes(1);
    expect(bulk.exports.copyText).toHaveBeenCalledTimes(1);
    expect(bulk.show).toHaveBeenLastCalledWith('Could not save the text file');
    expect(bulk.clear).not.toHaveBeenCalled();
  });
});
