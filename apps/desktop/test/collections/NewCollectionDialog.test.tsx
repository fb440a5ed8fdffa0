// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NewCollectionDialog } from '../../src/collections/NewCollectionDialog.tsx';

afterEach(cleanup);

describe('new collection dialog', () => {
  it('creates with the trimmed name and the chosen look, and closes at once', () => {
    const onCreate = vi.fn();
    const onClose = vi.fn();
    render(<NewCollectionDialog onCreate={onCreate} onClose={onClose} />);
    const name = screen.getByRole('textbox', { name: 'Collection name' });
    expect(document.activeElement).toBe(name);
    const create = screen.getByRole('button', { name: 'Create collection' }) as HTMLButtonElement;
    fireEvent.change(name, { target: { value: '   ' } });
    expect(create.disabled).toBe(true);
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(onCreate).not.toHaveBeenCalled();

    fireEvent.change(name, { target: { value: '  Receipts ' } });
    expect(screen.getByRole('dialog', { name: 'Receipts' })).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: '🧾' }));
    fireEvent.click(screen.getByRole('radio', { name: '#e11d48' }));
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(onCreate).toHaveBeenCalledWith('Receipts', '🧾', '#e11d48');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('starts with the default look and cancels on Escape', () => {
    const onClose = vi.fn();
    render(<NewCollectionDialog onCreate={vi.fn()} onClose={onClose} />);
    expect(screen.getByRole('radio', { name: '🗂' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('radio', { name: '#0d9488' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Collection name' }), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
