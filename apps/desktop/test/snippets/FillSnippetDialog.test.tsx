// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { FillSnippetDialog } from '../../src/snippets/FillSnippetDialog';
import { fillSnippetDialog } from '../../src/snippets/fill-snippet';

afterEach(cleanup);

const TEXT = 'Hello {{input:Name=friend}}, {{company}} and {{input:Name=other}} {{variable:team}}';

describe('FillSnippetDialog', () => {
  it('asks once per field, prefilled, with a live preview; Enter answers the values', () => {
    const onSubmit = vi.fn();
    render(<FillSnippetDialog text={TEXT} variables={{ team: 'Core' }} onSubmit={onSubmit} onCancel={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Fill in snippet' });
    const inputs = within(dialog).getAllByRole('textbox');
    expect(inputs.map((input) => input.getAttribute('autocomplete'))).toEqual(['off', 'off']);
    expect(screen.getByLabelText('Name')).toHaveProperty('value', 'friend');
    expect(document.activeElement).toBe(inputs[0]);
    expect(within(dialog).getByRole('region', { name: 'Preview' }).textContent).toContain('Hello friend,  and friend Core');

    fireEvent.change(screen.getByLabelText('company'), { target: { value: 'Acme' } });
    expect(within(dialog).getByRole('region', { name: 'Preview' }).textContent).toContain('Hello friend, Acme and friend Core');
    fireEvent.submit(dialog);
    expect(onSubmit).toHaveBeenCalledWith({ Name: 'friend', company: 'Acme' });
  });

  it('cuts a long preview, keeps Tab inside and cancels on Escape', () => {
    const onCancel = vi.fn();
    render(<FillSnippetDialog text={`{{x}}${'y'.repeat(700)}`} onSubmit={() => undefined} onCancel={onCancel} />);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('region', { name: 'Preview' }).textContent).toBe(`Preview${'y'.repeat(600)}…`);
    const fillButton = screen.getByRole('button', { name: 'Fill & paste' });
    fillButton.focus();
    fireEvent.keyDown(fillButton, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('textbox'));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(fillButton);
    fireEvent.keyDown(fillButton, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('fillSnippetDialog', () => {
  it('answers at once without fields, and nothing when cancelled', async () => {
    await expect(fillSnippetDialog('{{date}} {{cursor}}')).resolves.toEqual({});
    const answer = fillSnippetDialog('Hi {{input:Who}}');
    await act(async () => undefined);
    fireEvent.change(await screen.findByLabelText('Who'), { target: { value: 'Ann' } });
    fireEvent.click(screen.getByRole('button', { name: 'Fill & paste' }));
    await expect(answer).resolves.toEqual({ Who: 'Ann' });
    expect(screen.queryByRole('dialog')).toBeNull();

    const cancelled = fillSnippetDialog('Hi {{input:Who}}');
    await act(async () => undefined);
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await expect(cancelled).resolves.toBeUndefined();
  });
});
