// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ASK_SOURCE_BUDGET, askPrompt, packAskSources, packingWarning } from '../../src/ask/ask-sources.ts';
import type { AskSource } from '../../src/ask/ask-sources.ts';
import { AskPanel } from '../../src/ask/AskPanel.tsx';
import type { AskClip, AskServices } from '../../src/ask/AskPanel.tsx';

afterEach(cleanup);

const clip = (id: string, length: number, extra: Partial<AskClip> = {}): AskClip => ({ id, title: `T${id}`, body: 'x'.repeat(length), preview: 'p', ...extra });
const headerLength = (id: string) => `[SOURCE ${id}]\nTitle: T${id}\n`.length;

describe('packing the sources', () => {
  it.each([
    { name: 'one clip of 10,000 characters is cut to the budget', clips: [clip('a', 10_000)], included: ['a'], dropped: [], truncated: ['a'], length: ASK_SOURCE_BUDGET },
    { name: '3,000, 3,000 and 100: the second is left out, the smaller third still fits', clips: [clip('a', 3000), clip('b', 3000), clip('c', 100)], included: ['a', 'c'], dropped: ['b'], truncated: [], length: headerLength('a') + 3000 + 2 + headerLength('c') + 100 },
    { name: 'a clip that fits exactly with its separator goes in', clips: [clip('a', 100), clip('b', ASK_SOURCE_BUDGET - headerLength('a') - 100 - 2 - headerLength('b'))], included: ['a', 'b'], dropped: [], truncated: [], length: ASK_SOURCE_BUDGET },
    { name: 'one unit more is left out, never cut after the first', clips: [clip('a', 100), clip('b', ASK_SOURCE_BUDGET - headerLength('a') - 100 - 2 - headerLength('b') + 1)], included: ['a'], dropped: ['b'], truncated: [], length: headerLength('a') + 100 },
  ])('$name', ({ clips, included, dropped, truncated, length }) => {
    const packed = packAskSources(clips);
    expect(packed.included.map((each) => each.id)).toEqual(included);
    expect(packed.dropped.map((each) => each.id)).toEqual(dropped);
    expect(packed.truncated.map((each) => each.id)).toEqual(truncated);
    expect(packed.text).toHaveLength(length);
  });

  it('takes the preview when the body is not loaded, and joins blocks with a blank line', () => {
    const sources: AskSource[] = [
      { id: 'a', title: 'First', preview: 'short preview' },
      { id: 'b', title: 'Second', body: 'whole body', preview: 'ignored' },
    ];
    expect(packAskSources(sources).text).toBe('[SOURCE a]\nTitle: First\nshort preview\n\n[SOURCE b]\nTitle: Second\nwhole body');
  });

  it('warns in the singular and the plural', () => {
    const one = { id: 'x', title: '', preview: '' };
    expect(packingWarning({ dropped: [], truncated: [] })).toBe('');
    expect(packingWarning({ dropped: [], truncated: [one] })).toBe('1 clip was too long and got cut short. Results cover only the clips listed above.');
    expect(packingWarning({ dropped: [one, one], truncated: [one] })).toBe(
      "2 clips didn't fit and were left out. 1 clip was too long and got cut short. Results cover only the clips listed above.",
    );
  });

  it('asks with the trimmed question and the citation rule', () => {
    expect(askPrompt('ask', '  who signed?  ')).toBe(
      'Answer only this question about the supplied clips: who signed? Cite every claim with the exact [SOURCE id] marker from the data. Never cite a source that does not support the claim. If the clips do not answer it, say so.',
    );
    expect(askPrompt('compare')).toMatch(/^Compare agreements, differences, and conflicts across the supplied clips\. Cite every claim/u);
  });
});

/** A stream the test feeds piece by piece; it ends on `end`, fails on `fail`, and stops on abort. */
function streamDouble() {
  const runs: { text: string; prompt: string | undefined; signal: AbortSignal | undefined }[] = [];
  let push: ((piece: string | Error | null) => void) | undefined;
  const transform = (text: string, choice: { prompt?: string }, signal?: AbortSignal): AsyncIterable<string> => {
    runs.push({ text, prompt: choice.prompt, signal });
    const queue: (string | Error | null)[] = [];
    let wake: (() => void) | undefined;
    push = (piece) => {
      queue.push(piece);
      wake?.();
    };
    signal?.addEventListener('abort', () => push?.(null));
    return {
      async *[Symbol.asyncIterator]() {
        for (;;) {
          if (queue.length === 0) await new Promise<void>((resolve) => (wake = resolve));
          const next = queue.shift();
          if (next === null || next === undefined) return;
          if (next instanceof Error) throw next;
          yield next;
        }
      },
    };
  };
  return { runs, transform, feed: (piece: string | Error | null) => act(async () => push?.(piece)) };
}

function services(overrides: Partial<AskServices> = {}) {
  const stream = streamDouble();
  const all: AskServices = {
    status: vi.fn(async () => 'ready' as const),
    model: vi.fn(async () => 'balanced'),
    transform: stream.transform,
    createGeneratedClip: vi.fn(async () => 'new-clip'),
    copyText: vi.fn(async () => undefined),
    ...overrides,
  };
  return { all, stream };
}

/** The run button: a mode's name without the pressed state of the mode buttons. */
const runButton = (name: string) => screen.getAllByRole('button', { name }).find((button) => !button.hasAttribute('aria-pressed')) as HTMLButtonElement;

describe('the ask panel', () => {
  it('draws nothing with transforms off, or where the model cannot run', async () => {
    for (const [enabled, status] of [
      [false, 'ready'],
      [true, 'unsupported'],
    ] as const) {
      const { all } = services({ status: async () => status });
      const { container, unmount } = render(<AskPanel clips={[clip('a', 10)]} transformsEnabled={enabled} services={all} onClose={vi.fn()} />);
      await waitFor(() => expect(all.model).toHaveBeenCalled());
      await act(async () => undefined);
      expect(container.innerHTML).toBe('');
      unmount();
    }
  });

  it('says what to install while the model is missing', async () => {
    const { all } = services({ status: async () => 'needs-download' });
    render(<AskPanel clips={[clip('a', 10)]} transformsEnabled services={all} onClose={vi.fn()} />);
    expect(screen.getByText('Checking the local model…')).toBeTruthy();
    expect(await screen.findByText('Install and enable the local transform model to use multi-clip operations.')).toBeTruthy();
  });

  it('leaves concealed clips out, streams a cited run, saves once, and a new run can save again', async () => {
    const { all, stream } = services();
    const onClose = vi.fn();
    render(<AskPanel clips={[clip('a', 10), clip('s', 10, { concealed: true, body: 'the secret' })]} transformsEnabled services={all} onClose={onClose} />);
    expect(await screen.findByText('Local AI · 1 of 2 source clips')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Ask selected' }));
    const run = runButton('Ask');
    expect(run.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Ask about these clips…'), { target: { value: '  what is it? ' } });
    expect(run.disabled).toBe(false);
    fireEvent.click(run);
    expect(screen.getByRole('button', { name: 'Working…' })).toBeTruthy();
    expect(stream.runs[0]!.text).toBe(`[SOURCE a]\nTitle: Ta\n${'x'.repeat(10)}`);
    expect(stream.runs[0]!.text).not.toContain('secret');
    expect(stream.runs[0]!.prompt).toBe(askPrompt('ask', 'what is it?'));
    await stream.feed('It is x ');
    await stream.feed('[SOURCE a].');
    await stream.feed(null);
    expect(screen.getByTestId('ask-output').textContent).toBe('It is x [SOURCE a].');

    fireEvent.click(screen.getByRole('button', { name: 'Save as new clip' }));
    expect(all.createGeneratedClip).toHaveBeenCalledWith('It is x [SOURCE a].', ['a'], 'multi-ask', 'balanced');
    const saved = screen.getByRole('button', { name: 'Saved' }) as HTMLButtonElement;
    expect(saved.disabled).toBe(true);
    fireEvent.click(saved);
    expect(all.createGeneratedClip).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    await stream.feed('Again.');
    await stream.feed(null);
    expect((screen.getByRole('button', { name: 'Save as new clip' }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('cancels without an error, and a failure keeps the output with a retry', async () => {
    const { all, stream } = services();
    render(<AskPanel clips={[clip('a', 10)]} transformsEnabled services={all} onClose={vi.fn()} />);
    await screen.findByText('Local AI · 1 of 1 source clips');
    await screen.findByRole('group', { name: 'What to do' });
    fireEvent.click(runButton('Summarize'));
    await stream.feed('partial');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => undefined);
    expect(stream.runs[0]!.signal!.aborted).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(runButton('Summarize').disabled).toBe(false);

    fireEvent.click(runButton('Summarize'));
    await stream.feed('half an answer');
    await stream.feed(new Error('ENOSPC: no space left on device'));
    expect(screen.getByRole('alert').textContent).toBe('There isn’t enough free disk space for this model. Free some space, then try again.');
    expect(screen.getByTestId('ask-output').textContent).toBe('half an answer');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(stream.runs).toHaveLength(3);
    expect(stream.runs[2]!.prompt).toBe(askPrompt('summarize'));
  });
});
