// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ClipDetail } from '../../src/detail/ClipDetail';
import type { ClipDetailProps } from '../../src/detail/ClipDetail';
import { DetailServicesProvider } from '../../src/detail/services';
import type { DetailServices } from '../../src/detail/services';
import type { CardClip } from '../../src/cards/card-text';
import { detailClip, fakeServices } from './fake-services';

afterEach(cleanup);

function renderDetail(clip: CardClip, services: DetailServices = fakeServices(), props: Partial<ClipDetailProps> = {}) {
  const onSave = vi.fn();
  render(
    <DetailServicesProvider services={services}>
      <ClipDetail clip={clip} open onExited={vi.fn()} onClose={vi.fn()} onCopy={vi.fn()} onCopyText={vi.fn()} onSave={onSave} onTogglePin={vi.fn()} onAddToStack={vi.fn()} {...props} />
    </DetailServicesProvider>,
  );
  return { services, onSave };
}

const section = (title: string) => {
  fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));
  return within(screen.getByRole('region', { name: title }));
};

// Long enough for a title suggestion; its first sentence becomes the title.
const NOTES = `Quarterly planning notes for the spring launch. ${'We go through the budget, the hiring plan and the customer calls. '.repeat(4)}`;

describe('suggestions', () => {
  it('offer a title, an expiry, collections for new labels and the near duplicates, counted on the badge', () => {
    renderDetail(detailClip({ body: NOTES, sensitiveReason: 'magic-link', labels: ['planning', 'Work'], nearDuplicateCount: 2 }), fakeServices(), {
      collections: [{ id: 'work', name: 'work' }],
      onSetCollection: vi.fn(),
    });
    const head = screen.getByRole('button', { name: /^Suggestions/ });
    // Title, expiry, one collection ("Work" exists, in any case) and the near duplicates.
    expect(head.textContent).toContain('4');
    const suggestions = section('Suggestions');
    expect(suggestions.getByText('Title: “Quarterly planning notes for the spring launch.”')).toBeTruthy();
    expect(suggestions.getByText(/^Short-lived access link · remove after /)).toBeTruthy();
    expect(suggestions.getByText('Create a “planning” collection for similar clips')).toBeTruthy();
    expect(suggestions.queryByText(/“Work” collection/)).toBeNull();
    expect(suggestions.getByText('2 visually similar screenshots found on this device.')).toBeTruthy();
  });

  it('Use title saves it with the working text and can be undone', async () => {
    const { onSave } = renderDetail(detailClip({ title: '', body: NOTES }));
    fireEvent.change(screen.getByLabelText('Clip text'), { target: { value: `${NOTES}Edited.` } });
    fireEvent.click(section('Suggestions').getByRole('button', { name: 'Use title' }));
    expect(onSave).toHaveBeenLastCalledWith({ title: 'Quarterly planning notes for the spring launch.', body: `${NOTES}Edited.` });
    expect((screen.getByLabelText('Clip title') as HTMLInputElement).value).toBe('Quarterly planning notes for the spring launch.');
    expect(screen.getByText('Title suggestion applied')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(onSave).toHaveBeenLastCalledWith({ title: '', body: NOTES });
  });

  it('Set expiry sets the suggested time', () => {
    const { services } = renderDetail(detailClip({ body: 'Your sign-in link expires soon', sensitiveReason: 'magic-link' }));
    const before = Date.now();
    fireEvent.click(section('Suggestions').getByRole('button', { name: 'Set expiry' }));
    const at = Date.parse(vi.mocked(services.setExpiry).mock.calls[0]?.[1] as string);
    expect(at - before).toBeGreaterThanOrEqual(3_600_000 - 1_000);
    expect(at - before).toBeLessThanOrEqual(3_600_000 + 1_000);
  });

  it('creates one collection at a time and files the clip in it; a failure frees the buttons', async () => {
    let finish: (id: string) => void = () => undefined;
    let fail: (error: Error) => void = () => undefined;
    const createCollection = vi.fn(
      () =>
        new Promise<string>((resolve, reject) => {
          finish = resolve;
          fail = reject;
        }),
    );
    const services = fakeServices({ createCollection });
    renderDetail(detailClip({ body: 'short', labels: ['travel', 'receipts'] }), services, { collections: [{ id: 'home', name: 'Home' }], onSetCollection: vi.fn() });
    const suggestions = section('Suggestions');
    const [travel, receipts] = suggestions.getAllByRole('button', { name: 'Create & add' });
    fireEvent.click(travel!);
    fireEvent.click(receipts!);
    expect(createCollection).toHaveBeenCalledTimes(1);
    expect((travel as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail(new Error('disk full')));
    expect(services.setClipCollection).not.toHaveBeenCalled();
    await waitFor(() => expect((travel as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(receipts!);
    await act(async () => finish('c-receipts'));
    expect(createCollection).toHaveBeenLastCalledWith('receipts');
    await waitFor(() => expect(services.setClipCollection).toHaveBeenCalledWith('c1', 'c-receipts', true));
  });

  it('are absent for a concealed clip with nothing to offer', () => {
    renderDetail(detailClip({ concealed: true, body: NOTES, labels: ['planning'] }));
    expect(screen.queryByRole('button', { name: /^Suggestions/ })).toBeNull();
  });
});

describe('found on this device', () => {
  it('a wrong label is reported and removed, keeping the others', async () => {
    const { services } = renderDetail(detailClip({ labels: ['invoice', 'recipe', 'travel'] }));
    fireEvent.click(section('Found on this device').getByRole('button', { name: 'Remove wrong label recipe' }));
    await waitFor(() => expect(services.correctAiData).toHaveBeenCalledWith('c1', { labels: ['invoice', 'travel'] }));
    expect(services.recordAiFeedback).toHaveBeenCalledWith('c1', 'wrong-type');
  });

  it('corrects the text found in a picture from the recognised text and saves it locally', () => {
    const { services } = renderDetail(detailClip({ kind: 'image', ocrText: 'Tota1 42.00' }));
    const found = section('Found on this device');
    fireEvent.click(found.getByRole('button', { name: 'Correct' }));
    expect(services.recordAiFeedback).toHaveBeenCalledWith('c1', 'bad-ocr');
    const editor = found.getByLabelText('Correct text found in image') as HTMLTextAreaElement;
    expect(editor.value).toBe('Tota1 42.00');
    fireEvent.change(editor, { target: { value: 'Total 42.00' } });
    fireEvent.click(found.getByRole('button', { name: 'Save correction locally' }));
    expect(services.correctAiData).toHaveBeenCalledWith('c1', { ocrText: 'Total 42.00' });
    expect(found.queryByLabelText('Correct text found in image')).toBeNull();
  });

  it.each([
    { available: true, shown: true },
    { available: false, shown: false },
  ])('shows a translation only when the models translate ($available)', async ({ available, shown }) => {
    const services = fakeServices({ translationAvailable: vi.fn(async () => available) });
    renderDetail(detailClip({ translatedText: 'Bonjour à tous', sourceLanguage: 'en', targetLanguage: 'fr' }), services);
    const found = section('Found on this device');
    await waitFor(() => expect(services.translationAvailable).toHaveBeenCalled());
    await act(async () => undefined);
    expect(found.queryByText('Bonjour à tous') !== null).toBe(shown);
    if (shown) expect(found.getByText("Translation · en → fr. Generated from the clip's title and preview for search.")).toBeTruthy();
  });

  it('re-runs or removes the AI data of an open clip, and offers neither for a concealed one', () => {
    const { services } = renderDetail(detailClip({ labels: ['invoice'] }));
    const found = section('Found on this device');
    fireEvent.click(found.getByRole('button', { name: 'Re-run AI' }));
    fireEvent.click(found.getByRole('button', { name: 'Remove AI data' }));
    expect(services.rerunAi).toHaveBeenCalledWith('c1');
    expect(services.removeAiData).toHaveBeenCalledWith('c1');
    cleanup();
    renderDetail(detailClip({ concealed: true, labels: ['invoice'] }));
    const concealed = section('Found on this device');
    expect(concealed.queryByRole('button', { name: 'Re-run AI' })).toBeNull();
    expect(concealed.queryByText(/Removes the text found in it/)).toBeNull();
  });
});
