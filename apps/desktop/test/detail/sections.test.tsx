// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ClipDetail } from '../../src/detail/ClipDetail';
import { DetailServicesProvider } from '../../src/detail/services';
import type { DetailServices } from '../../src/detail/services';
import type { CardClip } from '../../src/cards/card-text';
import { detailClip, fakeServices } from './fake-services';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderDetail(clip: CardClip, services: DetailServices = fakeServices(), onOpenClip = vi.fn()) {
  render(
    <DetailServicesProvider services={services}>
      <ClipDetail clip={clip} open onExited={vi.fn()} onClose={vi.fn()} onCopy={vi.fn()} onCopyText={vi.fn()} onSave={vi.fn()} onTogglePin={vi.fn()} onAddToStack={vi.fn()} onOpenClip={onOpenClip} />
    </DetailServicesProvider>,
  );
  return { services, onOpenClip };
}

const openSection = (title: string) => fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));
const LONG_TEXT = Array.from({ length: 30 }, (_, index) => `word${index}`).join(' ');

/** A stream whose pieces the test releases one at a time; it ends when aborted or closed. */
function gatedStream() {
  const pending: ((piece: string | null) => void)[] = [];
  const waiting: (string | null)[] = [];
  const next = () =>
    new Promise<string | null>((resolve) => {
      const ready = waiting.shift();
      if (ready !== undefined) resolve(ready);
      else pending.push(resolve);
    });
  const push = (piece: string | null) => {
    const taker = pending.shift();
    if (taker !== undefined) taker(piece);
    else waiting.push(piece);
  };
  const transform = vi.fn(async function* (_text: string, _choice: unknown, signal?: AbortSignal) {
    signal?.addEventListener('abort', () => push(null));
    for (;;) {
      const piece = await next();
      if (piece === null) return;
      yield piece;
    }
  });
  return { transform, push };
}

describe('AI transform', () => {
  it('streams the output, Stop keeps it, and Save as new clip makes one clip', async () => {
    const stream = gatedStream();
    const base = fakeServices();
    const services = fakeServices({ transforms: { ...base.transforms, transform: stream.transform } });
    const { onOpenClip } = renderDetail(detailClip({ body: LONG_TEXT }), services);
    fireEvent.click(await screen.findByRole('button', { name: 'Summarize' }));
    await act(async () => stream.push('First part. '));
    expect(screen.getByTestId('transform-output').textContent).toBe('First part. ▍');
    await act(async () => stream.push('Second.'));
    expect(screen.getByTestId('transform-output').textContent).toBe('First part. Second.▍');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(screen.getByTestId('transform-output').textContent).toBe('First part. Second.'));
    const save = screen.getByRole('button', { name: 'Save as new clip' });
    fireEvent.click(save);
    fireEvent.click(save);
    await screen.findByRole('button', { name: 'Saved as new clip' });
    expect(services.createGeneratedClip).toHaveBeenCalledTimes(1);
    expect(services.createGeneratedClip).toHaveBeenCalledWith('First part. Second.', ['c1'], 'summarize', 'small-model');
    expect(onOpenClip).toHaveBeenCalledWith('generated-clip');
    expect(screen.getByRole('button', { name: 'Regenerate summarize' })).not.toBeNull();
  });

  it('a failed run shows the model-error wording and offers Retry', async () => {
    const base = fakeServices();
    const services = fakeServices({
      transforms: {
        ...base.transforms,
        // eslint-disable-next-line require-yield
        transform: vi.fn(async function* () {
          throw new Error('worker crashed at /usr/lib/x.so');
        }),
      },
    });
    renderDetail(detailClip({ body: LONG_TEXT }), services);
    fireEvent.click(await screen.findByRole('button', { name: 'Explain' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Couldn’t finish that. Try again.');
    expect(screen.getByRole('button', { name: 'Retry' })).not.toBeNull();
  });

  it.each([
    ['pins it', true],
    ['does not pin it', false],
  ])('offers the model download only when the release list %s', async (_name, pinned) => {
    const base = fakeServices();
    const services = fakeServices({
      transforms: { ...base.transforms, status: vi.fn(async () => 'needs-download' as const), downloadable: vi.fn(async () => pinned) },
    });
    renderDetail(detailClip({ body: LONG_TEXT }), services);
    await waitFor(() => expect(services.transforms.downloadable).toHaveBeenCalled());
    await act(async () => undefined);
    const note = "This build has no pinned model release yet, so models can't be downloaded.";
    await waitFor(() => expect(screen.queryByText(note) !== null).toBe(!pinned));
    expect(screen.queryByRole('button', { name: /^Download transform model/ }) !== null).toBe(pinned);
    expect(services.transforms.startDownload).not.toHaveBeenCalled();
  });

  it('is absent when transforms are off, even with the model ready', async () => {
    const services = fakeServices({}, { aiTransformsEnabled: false });
    renderDetail(detailClip({ body: LONG_TEXT }), services);
    await waitFor(() => expect(services.transforms.status).toHaveBeenCalled());
    await act(async () => undefined);
    expect(screen.queryByRole('button', { name: 'Summarize' })).toBeNull();
  });

  it('a clip under 25 words cannot be summarised and says why under the chips', async () => {
    renderDetail(detailClip({ body: 'one two three four five six seven eight nine ten eleven twelve thirteen' }));
    expect(await screen.findByRole('button', { name: 'Summarize' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Bulletize' })).toHaveProperty('disabled', false);
    expect(screen.getByText('This clip is already short; there is nothing to summarize.')).not.toBeNull();
  });

  it('saves a 50-character prompt under its first 42 characters and "…"; the same prompt reads Saved', async () => {
    const { services } = renderDetail(detailClip({ body: LONG_TEXT }));
    fireEvent.click(await screen.findByRole('button', { name: 'Custom' }));
    const prompt = 'Turn this into a friendly note for the whole team.';
    expect(prompt).toHaveLength(50);
    fireEvent.change(screen.getByLabelText('Custom prompt'), { target: { value: prompt } });
    fireEvent.click(screen.getByRole('button', { name: 'Save prompt' }));
    await waitFor(() => expect(services.updateSetting).toHaveBeenCalledTimes(1));
    const [key, saved] = vi.mocked(services.updateSetting).mock.calls[0]!;
    expect(key).toBe('savedPrompts');
    expect(saved).toMatchObject([{ name: `${prompt.slice(0, 42)}…`, prompt }]);
    const again = await screen.findByRole('button', { name: 'Saved' });
    expect(again).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: `${prompt.slice(0, 42)}…` })).not.toBeNull();
  });
});

describe('privacy and expiry', () => {
  it('the 24-hour preset sets 1,440 minutes from now; an expiry 30 s off still presses it', async () => {
    const now = Date.now();
    const { services } = renderDetail(detailClip({ body: 'x', expiresAt: new Date(now + 1_440 * 60_000 + 30_000).toISOString() }));
    openSection('Privacy & expiry');
    const chip = screen.getByRole('button', { name: '24 hours' });
    expect(chip.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: '7 days' }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(chip);
    await waitFor(() => expect(services.setExpiry).toHaveBeenCalledTimes(1));
    const at = Date.parse(vi.mocked(services.setExpiry).mock.calls[0]![1]!);
    expect(Math.round((at - now) / 60_000)).toBe(1_440);
  });

  it('refuses a second change while one saves, and a failure says so and leaves the clip as it was', async () => {
    let finish: (ok: boolean) => void = () => undefined;
    const services = fakeServices({
      setExpiry: vi.fn(() => new Promise<void>((resolve, reject) => (finish = (ok) => (ok ? resolve() : reject(new Error('locked')))))),
    });
    renderDetail(detailClip({ body: 'x' }), services);
    openSection('Privacy & expiry');
    fireEvent.click(screen.getByRole('button', { name: '1 hour' }));
    const localOnly = screen.getByRole('switch', { name: 'Keep this clip on this device only' });
    expect(localOnly).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: '7 days' }));
    expect(services.setExpiry).toHaveBeenCalledTimes(1);
    await act(async () => finish(false));
    expect(screen.getByRole('alert').textContent).toBe('Vondo could not save this privacy setting. Please try again.');
    fireEvent.click(localOnly);
    await waitFor(() => expect(services.setLocalOnly).toHaveBeenCalledWith('c1', true));
  });

  it('a custom expiry in the past shows the rule and saves nothing', () => {
    const { services } = renderDetail(detailClip({ body: 'x' }));
    openSection('Privacy & expiry');
    fireEvent.click(screen.getByRole('button', { name: 'Custom…' }));
    fireEvent.change(screen.getByLabelText('Custom expiry'), { target: { value: '2001-01-01T10:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'Set' }));
    expect(screen.getByRole('alert').textContent).toBe('That time has already passed. Delete the clip instead.');
    expect(services.setExpiry).not.toHaveBeenCalled();
  });
});

describe('code tools', () => {
  // result, what the box shows
  it.each([
    [{ exitCode: null, stdout: 'tick\n', stderr: '', timedOut: true }, 'Stopped after 10 seconds\ntick\n'],
    [{ exitCode: 1, stdout: '', stderr: 'boom', timedOut: false }, 'Exit 1\n\nboom'],
  ])('runs only after the confirmation and shows %j', async (result, shown) => {
    const services = fakeServices({ runCode: vi.fn(async () => result) });
    renderDetail(detailClip({ kind: 'code', language: 'shell', body: 'while true; do echo tick; done' }), services);
    openSection('Code tools');
    fireEvent.click(screen.getByRole('button', { name: 'Run code…' }));
    expect(services.runCode).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Run code' }));
    await waitFor(() => expect(document.querySelector('.detail-output')?.textContent).toBe(shown));
    expect(services.runCode).toHaveBeenCalledWith('while true; do echo tick; done', 'shell');
  });

  it('shows a missing runner as the error, and offers no run for other languages', async () => {
    const services = fakeServices({ runCode: vi.fn(async () => Promise.reject(new Error('Unknown command: not found'))) });
    renderDetail(detailClip({ kind: 'code', language: 'python', body: 'print(1)' }), services);
    openSection('Code tools');
    fireEvent.click(screen.getByRole('button', { name: 'Run code…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Run code' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Unknown command: not found');
    cleanup();
    renderDetail(detailClip({ kind: 'code', language: 'rust', body: 'fn main() {}' }));
    openSection('Code tools');
    expect(screen.getByRole('button', { name: 'Run code…' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Vondo will not guess a runtime. Copy this rust clip into the appropriate tool.')).not.toBeNull();
  });
});

describe('provenance and conflicts', () => {
  it.each([
    [1, '1 source clip is no longer available on this device.'],
    [2, '2 source clips are no longer available on this device.'],
  ])('with %i source gone it says so', (missing, sentence) => {
    const services = fakeServices({ provenanceSources: vi.fn(() => ({ present: [detailClip({ id: 's1', title: 'Meeting notes' })], missing })) });
    renderDetail(detailClip({ body: 'x', generatedFrom: { sourceClipIds: ['s1', 'gone1', 'gone2'].slice(0, missing + 1), operation: 'summarize', model: 'small-model', generatedAt: '2026-03-01T10:00:00.000Z' } }), services);
    openSection('Details');
    expect(screen.getByText(sentence)).not.toBeNull();
    expect(screen.getByRole('button', { name: '↑ Meeting notes' })).not.toBeNull();
  });

  it('shows the conflict notice for a newest conflict revision and restores it', async () => {
    const revision = { id: 'r1', clipId: 'c1', title: 't', content: {} as never, bytes: 1, reason: 'conflict', operation: 'from Laptop', createdAt: '2026-03-01T10:00:00.000Z' };
    const services = fakeServices({ listRevisions: vi.fn(async () => [revision]) });
    renderDetail(detailClip({ body: 'Dear {{name}}' }), services);
    await screen.findByText('This snippet was edited on two devices at once');
    expect(screen.getByText(/arrived from Laptop\./)).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Restore my version' }));
    await waitFor(() => expect(services.restoreRevision).toHaveBeenCalledWith('c1', 'r1'));
  });
});
