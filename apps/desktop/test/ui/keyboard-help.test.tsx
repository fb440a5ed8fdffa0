// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { KeyboardHelp, keyboardHelpSections } from '../../src/shortcuts/KeyboardHelp';

afterEach(cleanup);

describe('keyboard help', () => {
  it('lists the globals, the registry groups in order of first appearance, then the fixed sections', () => {
    const sections = keyboardHelpSections({ hotkey: 'CmdOrCtrl+Alt+V', pastePlainHotkey: '' }, [
      { group: 'General', label: 'Open command palette', accelerator: 'CmdOrCtrl+K' },
      { group: 'Library', label: 'Focus search', accelerator: 'CmdOrCtrl+F' },
      { group: 'General', label: 'Keyboard shortcuts', accelerator: '?' },
    ]);
    expect(sections.map((section) => section.title)).toEqual([
      'Anywhere on this computer',
      'General',
      'Library',
      'Paste strip',
      'Inside the command palette',
      'In the clip grid',
      'Clips and lists',
      'Image viewer',
    ]);
    expect(sections[0]?.rows.slice(0, 2)).toEqual([
      { label: 'Summon paste strip', keys: 'Ctrl+Alt+V' },
      { label: 'Paste latest as plain text', keys: '' },
    ]);
    expect(sections[1]?.rows.map((row) => row.keys)).toEqual(['Ctrl+K', '?']);

    const onChange = vi.fn();
    render(<KeyboardHelp sections={sections} onChangeShortcuts={onChange} onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    const anywhere = within(dialog).getByRole('region', { name: 'Anywhere on this computer' });
    expect(within(anywhere).getAllByText('Not set')).toHaveLength(3);
    expect(within(dialog).getByRole('region', { name: 'Paste strip' }).textContent).toContain("When the search box isn't focused");
    fireEvent.click(within(dialog).getByRole('button', { name: 'Change shortcuts' }));
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
