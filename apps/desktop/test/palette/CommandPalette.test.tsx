// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { effectiveShortcuts } from '@vondo/core/shortcuts/app-commands';
import { CommandPalette } from '../../src/palette/CommandPalette.tsx';
import { foundClipCommand, paletteCommands } from '../../src/palette/palette-commands.ts';
import type { PaletteCommand } from '../../src/palette/palette-model.ts';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const clip = (id: string, title: string, extra: Partial<ClipItem> = {}) => ({ id, title, kind: 'text', preview: '', ...extra }) as unknown as ClipItem;

function commands(options: { clips?: readonly ClipItem[]; appShortcuts?: Record<string, string>; run?: (id: string) => void } = {}) {
  return paletteCommands({
    shortcuts: effectiveShortcuts(options.appShortcuts ?? {}),
    capturePaused: false,
    stackSize: 1,
    trashSize: 0,
    clips: options.clips ?? [],
    runCommand: options.run ?? (() => undefined),
    openClip: (id) => options.run?.(`clip:${id}`),
  });
}

function open(list: readonly PaletteCommand[], onSearch?: (query: string) => Promise<readonly PaletteCommand[]>) {
  const onClose = vi.fn();
  render(<CommandPalette commands={list} onClose={onClose} {...(onSearch === undefined ? {} : { onSearch })} />);
  return { onClose, input: screen.getByRole('textbox', { name: 'Filter commands' }) };
}

const shown = () => [...document.querySelectorAll('.palette-heading, .palette-label')].map((node) => node.textContent);
const type = (input: HTMLElement, value: string) => fireEvent.change(input, { target: { value } });

describe('command palette', () => {
  it('lists everything with group headings, then ranks by score without them', () => {
    const { input } = open(commands({ clips: [clip('t', 'Trashed notes'), clip('v', 'Indigo van'), clip('i', 'Invoice March')] }));
    expect(shown()).toEqual([
      'Keyboard shortcuts',
      'Open settings',
      'Search clips',
      'Open paste stack',
      'Open trash',
      'New clip',
      'Pause capture',
      'Send files to a device',
      'Pair a device',
      'Set up on-device AI',
      'CLIPS',
      'Trashed notes',
      'Indigo van',
      'Invoice March',
    ]);
    expect(screen.getByText('1 clip')).toBeTruthy();
    type(input, 'trash');
    expect(shown()).toEqual(['Trashed notes', 'Open trash']);
    // A clip matches only when its title or hint holds the query; commands may match by letters in order.
    type(input, 'inv');
    expect(shown()).toEqual(['Invoice March']);
    type(input, 'xyz');
    expect(screen.getByText('No matching commands')).toBeTruthy();
  });

  it('shows no keys for a command whose shortcut was emptied', () => {
    open(commands({ appShortcuts: { settings: '' } }));
    const row = (label: string) => screen.getByText(label).closest('[role="option"]')!;
    expect(row('Open settings').querySelector('.shortcut-chord')).toBeNull();
    expect(row('Search clips').querySelector('.shortcut-chord')?.getAttribute('aria-label')).toBe('Ctrl+F');
  });

  it('moves the highlight within the ends, runs the highlighted command after closing, and closes on Escape', () => {
    const order: string[] = [];
    const list = commands({ run: (id) => order.push(id) });
    const { input, onClose } = open(list);
    onClose.mockImplementation(() => order.push('closed'));
    const selected = () => screen.getAllByRole('option').findIndex((option) => option.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selected()).toBe(0);
    fireEvent.keyDown(input, { key: 'End' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selected()).toBe(list.length - 1);
    fireEvent.keyDown(input, { key: 'Home' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(order).toEqual(['closed', 'settings']);
    type(input, 'stack');
    expect(selected()).toBe(0);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('searches the library from two characters 140 ms after the last change and keeps only the newest answer', async () => {
    vi.useFakeTimers();
    const answers = new Map<string, (found: readonly PaletteCommand[]) => void>();
    const onSearch = vi.fn((query: string) => new Promise<readonly PaletteCommand[]>((resolve) => answers.set(query, resolve)));
    const { input } = open(commands({ clips: [clip('a', 'Alpha notes')] }), onSearch);
    const searching = () => screen.queryByText('Searching your library…') !== null;

    type(input, 'n');
    expect(searching()).toBe(false);
    type(input, 'no');
    expect(searching()).toBe(true);
    await act(async () => vi.advanceTimersByTime(139));
    expect(onSearch).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onSearch).toHaveBeenLastCalledWith('no');

    type(input, 'not');
    await act(async () => vi.advanceTimersByTime(140));
    const found = (id: string, title: string) => ({ id: `clip-${id}`, label: title, hint: 'Clip', run: () => undefined });
    await act(async () => answers.get('no')!([found('late', 'Late answer')]));
    expect(shown()).not.toContain('Late answer');
    await act(async () => answers.get('not')!([found('a', 'Alpha notes'), found('b', 'Beta notes')]));
    expect(shown()).toEqual(['Alpha notes', 'Found in your library', 'Beta notes']);
    expect(searching()).toBe(false);

    type(input, 'n');
    expect(shown()).not.toContain('Found in your library');
    expect(shown()).not.toContain('Beta notes');
  });

  it('counts a failed search as no results', async () => {
    vi.useFakeTimers();
    const { input } = open([], () => Promise.reject(new Error('locked')));
    type(input, 'zz');
    await act(async () => vi.advanceTimersByTime(140));
    expect(screen.getByText('No matching commands')).toBeTruthy();
  });
});

describe('a library find as a palette command', () => {
  it.each([
    ['the first evidence other than the typed words', { matchEvidence: ['Matched the words you typed', 'Corrected to “invoice”'], preview: 'Total 12' }, 'inv', 'Corrected to “invoice”'],
    ['the preview when the title lacks the query', { preview: 'Total 12' }, 'total', 'Total 12'],
    ['nothing when the title holds the query', { preview: 'Total 12' }, ' RENT ', undefined],
    ['nothing for a concealed clip', { preview: '••••', concealed: true }, 'total', undefined],
  ] as const)('shows %s', (_name, extra, query, detail) => {
    const command = foundClipCommand(clip('c', 'Rent invoice', extra), query, () => undefined);
    expect([command.id, command.hint, command.detail]).toEqual(['clip-c', 'Clip', detail]);
  });

  it('hints a snippet with its folder, abbreviation and aliases', () => {
    const snippet = clip('s', 'Address', { kind: 'template', snippet: { folder: 'Mail', abbreviation: '/addr', aliases: ['home'] } } as Partial<ClipItem>);
    expect(foundClipCommand(snippet, 'addr', () => undefined).hint).toBe('Snippet · Mail · /addr · home');
  });
});
