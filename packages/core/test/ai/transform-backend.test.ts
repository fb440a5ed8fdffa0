// The transform model's front end over a fake shell with fake timers: the streamed transform (request
// filtering, worker-wide errors, the silence limit, aborts), the backend choice, the fixed answers
// outside the shell, and the shared download view (late listeners, polls, a start done twice).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransformModelFrontEnd, SILENCE_MESSAGE } from '../../src/ai/transform-backend.ts';
import type { DownloadEvent } from '../../src/ai/model-download.ts';
import { buildTransformPrompt } from '../../src/ai/transform-prompts.ts';
import { fakeShell } from './fake-shell.ts';
import type { FakeShell, Handler } from './fake-shell.ts';

const LLM = 'llm://event';
const PROGRESS = 'llm-model://progress';
const TEXT = 'A clip text long enough to say something about.';

const settle = () => vi.advanceTimersByTimeAsync(0);

/** Reads a stream to its end; the outcome never rejects. */
function consume(stream: AsyncIterable<string>, onPiece?: (piece: string) => void) {
  const pieces: string[] = [];
  const outcome = (async () => {
    for await (const piece of stream) {
      pieces.push(piece);
      onPiece?.(piece);
    }
  })().then(
    () => ({ pieces, error: undefined as string | undefined }),
    (error: unknown) => ({ pieces, error: error instanceof Error ? error.message : String(error) }),
  );
  return { pieces, outcome };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the transform stream', () => {
  let shell: FakeShell;
  let model: TransformModelFrontEnd;
  beforeEach(() => {
    shell = fakeShell({ llm_status: () => 'ready' });
    model = new TransformModelFrontEnd(shell);
  });

  it('sends the built prompt and hands out its own pieces until its own "done"', async () => {
    const run = consume(model.localTransformBackend.transform(TEXT, { id: 'summarize' }));
    await settle();
    expect(shell.calls).toEqual([
      { command: 'llm_transform', args: { id: 'request-1', ...buildTransformPrompt(TEXT, { id: 'summarize' }), maxOutputTokens: 320 } },
    ]);
    shell.send(LLM, { kind: 'ready' });
    shell.send(LLM, { kind: 'token', id: 'request-1', text: 'Short ' });
    shell.send(LLM, { kind: 'token', id: 'other', text: 'not ours' });
    shell.send(LLM, { kind: 'done', id: 'other', cancelled: false });
    await settle();
    shell.send(LLM, { kind: 'token', id: 'request-1', text: 'answer.' });
    shell.send(LLM, { kind: 'done', id: 'request-1', cancelled: false });
    expect(await run.outcome).toEqual({ pieces: ['Short ', 'answer.'], error: undefined });
    expect(shell.listeners(LLM)).toBe(0);
  });

  it('fails every open stream on an empty-id error, one stream on its own error', async () => {
    const first = consume(model.localTransformBackend.transform(TEXT, { id: 'explain' }));
    const second = consume(model.localTransformBackend.transform(TEXT, { id: 'tone' }));
    const third = consume(model.localTransformBackend.transform(TEXT, { id: 'custom', prompt: 'Shout it.' }));
    await settle();
    shell.send(LLM, { kind: 'error', id: 'request-3', message: 'The transform model could not read this text.' });
    await settle();
    shell.send(LLM, { kind: 'error', id: '', message: 'The transform model stopped before it finished. Try again.' });
    const stopped = { pieces: [], error: 'The transform model stopped before it finished. Try again.' };
    expect(await first.outcome).toEqual(stopped);
    expect(await second.outcome).toEqual(stopped);
    expect(await third.outcome).toEqual({ pieces: [], error: 'The transform model could not read this text.' });
    expect(shell.listeners(LLM)).toBe(0);
  });

  it('fails with the back end\'s text when the request is refused, and unsubscribes', async () => {
    shell = fakeShell({
      llm_transform: () => Promise.reject('The transform model is not installed at /models/llm/x.gguf.'),
    });
    model = new TransformModelFrontEnd(shell);
    const run = consume(model.localTransformBackend.transform(TEXT, { id: 'summarize' }));
    expect(await run.outcome).toEqual({ pieces: [], error: 'The transform model is not installed at /models/llm/x.gguf.' });
    expect(shell.listeners(LLM)).toBe(0);
  });

  it('limits each wait, not the whole answer, to 120 seconds of silence', async () => {
    const run = consume(model.localTransformBackend.transform(TEXT, { id: 'summarize' }));
    await settle();
    await vi.advanceTimersByTimeAsync(119_000);
    shell.send(LLM, { kind: 'token', id: 'request-1', text: 'slow ' });
    await vi.advanceTimersByTimeAsync(119_000);
    shell.send(LLM, { kind: 'token', id: 'request-1', text: 'but alive' });
    await vi.advanceTimersByTimeAsync(121_000);
    expect(await run.outcome).toEqual({ pieces: ['slow ', 'but alive'], error: SILENCE_MESSAGE });
    expect(shell.count('llm_cancel')).toBe(0);
  });

  it('an abort before any piece ends the stream quietly and cancels once', async () => {
    const abort = new AbortController();
    const run = consume(model.localTransformBackend.transform(TEXT, { id: 'summarize' }, abort.signal));
    await settle();
    abort.abort();
    abort.abort();
    expect(await run.outcome).toEqual({ pieces: [], error: undefined });
    expect(shell.calls.filter((call) => call.command === 'llm_cancel')).toEqual([{ command: 'llm_cancel', args: { id: 'request-1' } }]);
    expect(shell.listeners(LLM)).toBe(0);
  });

  it('hands out pieces received before an abort, ignores later ones, and survives a failing cancel', async () => {
    shell = fakeShell({ llm_cancel: () => Promise.reject('The transform worker is not running.') });
    model = new TransformModelFrontEnd(shell);
    const abort = new AbortController();
    const run = consume(model.localTransformBackend.transform(TEXT, { id: 'bulletize' }, abort.signal));
    await settle();
    // Both arrive before the consumer runs again; the abort comes in between.
    shell.send(LLM, { kind: 'token', id: 'request-1', text: '- one' });
    shell.send(LLM, { kind: 'token', id: 'request-1', text: '\n- two' });
    abort.abort();
    shell.send(LLM, { kind: 'token', id: 'request-1', text: '\n- three' });
    expect(await run.outcome).toEqual({ pieces: ['- one', '\n- two'], error: undefined });
    expect(shell.count('llm_cancel')).toBe(1);
  });

  it('unsubscribes when the consumer stops early', async () => {
    const run = consume(
      (async function* () {
        for await (const piece of model.localTransformBackend.transform(TEXT, { id: 'explain' })) {
          yield piece;
          return;
        }
      })(),
    );
    await settle();
    shell.send(LLM, { kind: 'token', id: 'request-1', text: 'first' });
    expect(await run.outcome).toEqual({ pieces: ['first'], error: undefined });
    expect(shell.listeners(LLM)).toBe(0);
  });
});

describe('the backend choice', () => {
  const handlers: Record<string, Handler> = {
    llm_status: () => 'ready',
    llm_model_id: () => 'qwen2.5-1.5b-instruct-q4_k_m',
    apple_intelligence_status: () => 'unsupported',
  };

  // [stored value, macOS, effective choice]
  it.each([
    [null, false, 'local-model'],
    [null, true, 'apple-intelligence'],
    ['apple-intelligence', false, 'apple-intelligence'],
    ['local-model', true, 'local-model'],
    ['Apple-Intelligence', true, 'apple-intelligence'],
    ['cloud', false, 'local-model'],
  ] as const)('stored %s on macOS %s is %s', (stored, macos, choice) => {
    const shell = fakeShell(handlers, { macos });
    if (stored !== null) shell.stored.set('vondo.llm-backend', stored);
    expect(new TransformModelFrontEnd(shell).transformBackendChoice()).toBe(choice);
  });

  it('with "apple-intelligence" stored here answers unsupported and null, and warms nothing', async () => {
    const shell = fakeShell(handlers);
    const model = new TransformModelFrontEnd(shell);
    model.setTransformBackendChoice('apple-intelligence');
    expect(shell.dispatched).toEqual([{ event: 'vondo:llm-backend', detail: 'apple-intelligence' }]);
    expect(await model.localTransformBackend.status()).toBe('unsupported');
    expect(await model.localTransformBackend.model()).toBeNull();
    await model.localTransformBackend.warm();
    expect(shell.calls).toEqual([]);
  });

  it('with the local model answers its status and name; failures of the name and warm-up are swallowed', async () => {
    const model = new TransformModelFrontEnd(fakeShell(handlers));
    expect(await model.localTransformBackend.status()).toBe('ready');
    expect(await model.localTransformBackend.model()).toBe('qwen2.5-1.5b-instruct-q4_k_m');
    const failing = new TransformModelFrontEnd(
      fakeShell({ llm_model_id: () => Promise.reject('no'), llm_warm: () => Promise.reject('no'), llm_status: () => 'needs-download' }),
    );
    expect(await failing.localTransformBackend.model()).toBeNull();
    await expect(failing.localTransformBackend.warm()).resolves.toBeUndefined();
    expect(await failing.localTransformBackend.status()).toBe('needs-download');
  });

  it('outside the shell answers fixed values and calls nothing', async () => {
    const shell = fakeShell(handlers, { inShell: false });
    const model = new TransformModelFrontEnd(shell);
    expect(() => model.localTransformBackend.transform(TEXT, { id: 'summarize' })).toThrow('Transforms need the desktop app.');
    await expect(model.startTransformModelDownload()).rejects.toThrow('The transform model needs the desktop app.');
    expect(await model.localTransformBackend.status()).toBe('unsupported');
    expect(await model.localTransformBackend.model()).toBeNull();
    expect(await model.listTransformModels()).toEqual({
      selected: 'balanced',
      models: [],
      downloadStatus: { active: false, received: 0, total: 0, verifying: false },
    });
    expect(await model.transformModelBytes()).toBe(0);
    expect(await model.verifyTransformModel()).toBeNull();
    expect(await model.transformHardwareProfile()).toEqual({ memoryBytes: 0, gpus: [], accelerationAvailable: false, backend: 'CPU' });
    const heard: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => heard.push(event));
    expect(heard).toEqual([]);
    expect(shell.calls).toEqual([]);
  });
});

describe('the download view', () => {
  const idle = { downloadStatus: { active: false, received: 0, total: 0, verifying: false } };

  it('tells a late listener the running download at once, "verifying" included', async () => {
    const shell = fakeShell({ llm_models: () => Promise.reject('busy') });
    const model = new TransformModelFrontEnd(shell);
    await model.subscribeTransformModelDownload(() => undefined);
    shell.send(PROGRESS, { phase: 'progress', received: 4_194_304, total: 9_000_000 });
    shell.send(PROGRESS, { phase: 'verifying' });
    const heard: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => heard.push(event));
    expect(heard).toEqual([{ phase: 'progress', received: 4_194_304, total: 9_000_000 }, { phase: 'verifying' }]);
  });

  it.each([
    ['ready', 'done'],
    ['needs-download', 'cancelled'],
  ] as const)('turns a download that ended silently into an outcome by the status (%s gives %s)', async (status, phase) => {
    let active = true;
    const shell = fakeShell({
      llm_models: () => (active ? { downloadStatus: { active: true, received: 10, total: 100, verifying: false } } : idle),
      llm_status: () => status,
    });
    const model = new TransformModelFrontEnd(shell);
    const heard: DownloadEvent[] = [];
    const remove = await model.subscribeTransformModelDownload((event) => heard.push(event));
    expect(heard.at(-1)).toEqual({ phase: 'progress', received: 10, total: 100 });
    active = false;
    await vi.advanceTimersByTimeAsync(500);
    expect(heard.at(-1)).toEqual({ phase });
    // The timer stopped with the outcome: no further polls.
    const polls = shell.count('llm_models');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(shell.count('llm_models')).toBe(polls);
    remove();
  });

  it('sends one download request for two quick starts and reports its size as the first progress', async () => {
    const shell = fakeShell({ llm_models: () => idle, llm_model_bytes: () => 1_117_320_736 });
    const model = new TransformModelFrontEnd(shell);
    const heard: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => heard.push(event));
    await Promise.all([model.startTransformModelDownload(), model.startTransformModelDownload()]);
    expect(shell.count('llm_download_model')).toBe(1);
    expect(heard[0]).toEqual({ phase: 'progress', received: 0, total: 1_117_320_736 });
  });

  it('reports a failed start to the listeners and the caller', async () => {
    const shell = fakeShell({ llm_models: () => idle, llm_model_bytes: () => 5, llm_download_model: () => Promise.reject('No space left on the disk.') });
    const model = new TransformModelFrontEnd(shell);
    const heard: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => heard.push(event));
    await expect(model.startTransformModelDownload()).rejects.toThrow('No space left on the disk.');
    expect(heard).toEqual([{ phase: 'error', message: 'No space left on the disk.' }]);
  });

  it('forgets the view when another model is chosen, without telling the listeners', async () => {
    const shell = fakeShell({ llm_models: () => Promise.reject('busy') });
    const model = new TransformModelFrontEnd(shell);
    const first: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => first.push(event));
    shell.send(PROGRESS, { phase: 'error', message: 'The download failed.' });
    await model.selectTransformModel('quality');
    expect(shell.calls.at(-1)).toEqual({ command: 'llm_select_model', args: { id: 'quality' } });
    expect(first).toEqual([{ phase: 'error', message: 'The download failed.' }]);
    const later: DownloadEvent[] = [];
    await model.subscribeTransformModelDownload((event) => later.push(event));
    expect(later).toEqual([]);
  });
});
