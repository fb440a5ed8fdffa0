// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { SnippetSettings } from '../../src/snippets/SnippetSettings';
import { abbreviationNote, variablesNote, variablesOf } from '../../src/snippets/settings-notes';

afterEach(cleanup);

const last = <T,>(mock: { mock: { calls: T[][] } }): T => mock.mock.calls.at(-1)![0]!;

describe('snippet settings notes', () => {
  it('never promise expansion while typing', () => {
    expect(abbreviationNote('')).toContain('does not expand it as you type');
    expect(abbreviationNote(' /addr ')).toBe('Searching for /addr finds this snippet. Vondo does not expand it as you type in other apps.');
  });

  it('keep the lower of equal names and warn about names equal ignoring case', () => {
    const rows = [{ name: ' Team ', value: 'a' }, { name: '', value: 'x' }, { name: 'team', value: 'b' }, { name: 'Team', value: 'c' }];
    expect(variablesOf(rows)).toEqual({ Team: 'c', team: 'b' });
    expect(variablesNote(rows)).toEqual({ text: 'Two variables are named “team”. The lower one wins. Rename or remove the other.', warning: true });
    expect(variablesNote([]).text).toBe('Give the snippet a value it can fill in with {{variable:name}}.');
  });
});

describe('SnippetSettings', () => {
  it('reports edits, commits on leaving a field, and adds chips on Enter, comma and blur', () => {
    const onChange = vi.fn();
    const onCommit = vi.fn();
    render(<SnippetSettings value={{ aliases: ['Sig'] }} onChange={onChange} onCommit={onCommit} folders={['Work', 'Home', ' ']} />);
    const abbreviation = screen.getByLabelText('Abbreviation');
    fireEvent.change(abbreviation, { target: { value: ' /sig ' } });
    expect(last(onChange)).toEqual({ abbreviation: '/sig', aliases: ['Sig'] });
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.blur(abbreviation);
    expect(last(onCommit)).toEqual({ abbreviation: '/sig', aliases: ['Sig'] });

    const names = screen.getByRole('textbox', { name: 'Other names' });
    expect(names.getAttribute('placeholder')).toBe('Add another name…');
    fireEvent.change(names, { target: { value: 'sig, Signature,' } });
    expect(last(onCommit)).toMatchObject({ aliases: ['Sig', 'Signature'] });
    fireEvent.change(names, { target: { value: 'Footer' } });
    fireEvent.keyDown(names, { key: 'Enter' });
    fireEvent.keyDown(names, { key: 'Backspace' });
    expect(last(onCommit)).toMatchObject({ aliases: ['Sig', 'Signature'] });
    fireEvent.click(screen.getByRole('button', { name: 'Remove the name Sig' }));
    expect(last(onCommit)).toMatchObject({ aliases: ['Signature'] });

    const work = within(screen.getByRole('group', { name: 'Existing folders' })).getByRole('button', { name: 'Work' });
    fireEvent.click(work);
    expect(last(onCommit)).toMatchObject({ folder: 'Work' });
    fireEvent.click(work);
    expect(last(onCommit).folder).toBeUndefined();
  });

  it('remembers the chosen apps across "Every app" and adds the last app', async () => {
    const onCommit = vi.fn();
    const lastApp = vi.fn<() => Promise<string | null>>(async () => 'code.exe');
    render(<SnippetSettings value={{ allowedApps: ['Code.exe'] }} onCommit={onCommit} lastApp={lastApp} appDisplayName={(raw) => raw.replace(/\.exe$/iu, '')} />);
    expect(screen.getByTitle('Code.exe').textContent).toContain('Code');
    expect(screen.getByText(/^Only available in Code\.exe\./u)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add the app I was just in' })));
    expect(onCommit).not.toHaveBeenCalled();
    expect(screen.getByRole('status').textContent).toBe('code.exe');

    fireEvent.click(screen.getByRole('button', { name: 'Every app' }));
    expect(last(onCommit)).toEqual({});
    expect(screen.getByText('Pastes anywhere. Restrict it when a snippet only makes sense in one place.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Only chosen apps' }));
    expect(last(onCommit)).toEqual({ allowedApps: ['Code.exe'] });

    fireEvent.click(screen.getByRole('button', { name: 'Remove Code from this snippet\'s apps' }));
    expect(screen.getByText('No apps chosen yet, so this snippet still pastes everywhere. Add one to restrict it.')).toBeTruthy();
    lastApp.mockResolvedValueOnce(null);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add the app I was just in' })));
    expect(screen.getByRole('alert').textContent).toBe('Vondo could not tell which app you came from. Type its name instead.');
  });

  it('edits variables in rows', () => {
    const onCommit = vi.fn();
    render(<SnippetSettings value={{ variables: { team: 'Core' } }} onCommit={onCommit} />);
    fireEvent.click(screen.getByRole('button', { name: '+ Add variable' }));
    const names = screen.getAllByRole('textbox', { name: 'Variable name' });
    fireEvent.change(names[1]!, { target: { value: 'TEAM' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Value of TEAM' }), { target: { value: 'Ops' } });
    fireEvent.blur(names[1]!);
    expect(last(onCommit)).toEqual({ variables: { team: 'Core', TEAM: 'Ops' } });
    expect(screen.getByText(/^Two variables are named “team”/u)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove team' }));
    expect(last(onCommit)).toEqual({ variables: { TEAM: 'Ops' } });
  });
});
