// @vitest-environment jsdom
// Ctrl+Z over the main window's undo list: the newest entry that can be undone, while it lives, and
// never from inside a text field.
import { useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NoticeLayer, useNotices } from '../../src/main-window/Notices.tsx';
import type { BulkResult } from '../../src/main-window/notices.ts';

afterEach(cleanup);

function Window({ results }: { results: readonly BulkResult[] }) {
  const api = useNotices();
  const { addResult } = api;
  useEffect(() => {
    for (const result of results) addResult(result);
  }, [results, addResult]);
  return (
    <>
      <input aria-label="Search clips" />
      <NoticeLayer api={api} />
    </>
  );
}

describe('Ctrl+Z', () => {
  it('undoes the newest delete once, leaves a text field its own undo, and does nothing with no entry', async () => {
    const undone: string[] = [];
    const deleted = (label: string): BulkResult => ({ label, changed: 1, undo: () => void undone.push(label) });
    render(<Window results={[deleted('first delete'), deleted('Clip moved to Trash')]} />);
    await screen.findByText('Clip moved to Trash');

    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search clips' }), { key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(undone).toEqual([]);

    await act(async () => fireEvent.keyDown(document.body, { key: 'z', code: 'KeyZ', ctrlKey: true }));
    expect(undone).toEqual(['Clip moved to Trash']);
    expect(screen.queryByText('Clip moved to Trash')).toBeNull();
    await act(async () => fireEvent.keyDown(document.body, { key: 'z', code: 'KeyZ', ctrlKey: true }));
    expect(undone).toEqual(['Clip moved to Trash', 'first delete']);
    await act(async () => fireEvent.keyDown(document.body, { key: 'z', code: 'KeyZ', ctrlKey: true }));
    expect(undone).toHaveLength(2);
  });
});
