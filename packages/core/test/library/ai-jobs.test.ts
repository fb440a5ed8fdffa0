// The AI job queue over storage in memory, the real run gate with a steered webview, and fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AiRunGate } from '../../src/enrichment/run-gate.ts';
import type { GateNavigator } from '../../src/enrichment/run-gate.ts';
import { CORRECTIONS_KEY, ClipAiJobs, RECHECK_MS } from '../../src/library/ai-jobs.ts';
import type { AiJob } from '../../src/library/ai-jobs.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import { memoryEngine, textClip } from '../pictures/fixture.ts';

const NOW = '2026-03-01T12:00:00.000Z';

interface Setup {
  readonly settings?: Partial<SettingsDocument>;
  readonly navigator?: GateNavigator;
  readonly enrich?: (clip: ClipRecord) => Promise<void>;
  readonly requestIdle?: (callback: () => void, options: { readonly timeout: number }) => unknown;
}

function setup(given: Setup = {}) {
  const engine = memoryEngine();
  const settings: SettingsDocument = { ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true, aiMinimumBatteryPercent: 0, ...given.settings };
  const gate = new AiRunGate({ navigator: given.navigator });
  const runAllowed = vi.fn((current: SettingsDocument, idle: boolean) => gate.allowed(current, idle));
  const enriched: string[] = [];
  const published: string[][] = [];
  const area = new Map<string, string>();
  const jobs = new ClipAiJobs({
    settings: () => settings,
    storage: async () => engine.storage,
    cachedClip: () => undefined,
    enrich: given.enrich ?? (async (clip) => void enriched.push(clip.id)),
    clipEnriched: async () => undefined,
    publishClipChanges: async (ids) => void published.push([...ids]),
    refreshSemanticIndex: async () => undefined,
    nowIso: () => NOW,
    runAllowed,
    requestIdle: given.requestIdle,
    localStorage: { getItem: (key) => area.get(key) ?? null, setItem: (key, value) => void area.set(key, value) },
  });
  const states = () => jobs.getSnapshot().map((job: AiJob) => ({ ...job }));
  return { engine, jobs, runAllowed, enriched, published, area, states };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('ClipAiJobs', () => {
  it.each<[string, Partial<SettingsDocument>, Partial<ClipRecord>]>([
    ['enrichment off', { aiEnrichmentEnabled: false }, {}],
    ['all four features off', { aiOcrEnabled: false, aiClassificationEnabled: false, aiTranslationEnabled: false, aiLinkMetadataEnabled: false }, {}],
    ['a concealed clip', {}, { sensitive: true }],
  ])('leaves no job with %s', async (_name, settings, clip) => {
    const { engine, jobs, enriched } = setup({ settings });
    await textClip(engine, 'c', 'hello', clip);
    (jobs as unknown as { queue: (id: string) => void }).queue('c');
    await vi.runAllTimersAsync();
    expect(jobs.getSnapshot()).toEqual([]);
    expect(enriched).toEqual([]);
  });

  it('runs a queued clip and forgets its job; a deleted clip leaves no job', async () => {
    const { engine, jobs, enriched } = setup();
    await textClip(engine, 'c', 'hello');
    jobs.queue('c');
    expect(jobs.getSnapshot()).toEqual([{ clipId: 'c', state: 'queued', attempt: 1 }]);
    jobs.queue('gone');
    await vi.runAllTimersAsync();
    expect(enriched).toEqual(['c']);
    expect(jobs.getSnapshot()).toEqual([]);
  });

  it('keeps an offline job queued under wifi-only and looks again every 30 s until it may run', async () => {
    const navigator: { onLine: boolean } = { onLine: false };
    const { engine, jobs, runAllowed, enriched } = setup({ settings: { aiOnlyOnWifi: true }, navigator });
    await textClip(engine, 'c', 'hello');
    jobs.queue('c');
    await vi.advanceTimersByTimeAsync(0);
    expect(runAllowed).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(RECHECK_MS - 1);
    expect(runAllowed).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(runAllowed).toHaveBeenCalledTimes(2);
    expect(jobs.getSnapshot()).toEqual([{ clipId: 'c', state: 'queued', attempt: 1 }]);
    // Online with no connection type: the condition is not observed and no longer blocks.
    navigator.onLine = true;
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    expect(enriched).toEqual(['c']);
    expect(jobs.getSnapshot()).toEqual([]);
  });

  it('waits without an idle callback under only-while-idle, and runs from one', async () => {
    const waiting = setup({ settings: { aiOnlyWhileIdle: true } });
    await textClip(waiting.engine, 'c', 'hello');
    waiting.jobs.queue('c');
    await vi.advanceTimersByTimeAsync(RECHECK_MS * 3);
    expect(waiting.enriched).toEqual([]);
    expect(waiting.runAllowed.mock.calls.every(([, idle]) => !idle)).toBe(true);

    const idle = setup({ settings: { aiOnlyWhileIdle: true }, requestIdle: (callback) => setTimeout(callback, 5) });
    await textClip(idle.engine, 'c', 'hello');
    idle.jobs.queue('c');
    await vi.advanceTimersByTimeAsync(5);
    expect(idle.enriched).toEqual(['c']);
  });

  it('keeps a failed job with its category and attempt until it is retried', async () => {
    const failures = ['The OCR model is not installed', 'connection reset'];
    const { engine, jobs } = setup({
      enrich: async () => {
        const message = failures.shift();
        if (message !== undefined) throw new Error(message);
      },
    });
    await textClip(engine, 'c', 'hello');
    jobs.queue('c');
    await vi.runAllTimersAsync();
    expect(jobs.getSnapshot()).toEqual([{ clipId: 'c', state: 'failed', attempt: 1, failure: 'model-missing' }]);
    jobs.queue('c');
    await vi.runAllTimersAsync();
    expect(jobs.getSnapshot()).toEqual([{ clipId: 'c', state: 'failed', attempt: 2, failure: 'network' }]);
    await jobs.retry(jobs.getSnapshot()[0]);
    expect(jobs.getSnapshot()).toEqual([{ clipId: 'c', state: 'queued', attempt: 3 }]);
    await vi.runAllTimersAsync();
    expect(jobs.getSnapshot()).toEqual([]);
  });

  it('merges corrections, dropping the recognition confidence only for a corrected text, and counts them', async () => {
    const { engine, jobs, area, published } = setup();
    await jobs.correct('none', { labels: ['x'] });
    expect(area.get(CORRECTIONS_KEY)).toBeUndefined();

    await engine.storage.saveClipAiEnrichment({ clipId: 'p', ocrText: 'lnvoice', ocrConfidence: 0.4, labels: ['a'], model: 'm', updatedAt: 'then' });
    await jobs.correct('p', { labels: ['b'] });
    expect(await engine.storage.getClipAiEnrichment('p')).toEqual({ clipId: 'p', ocrText: 'lnvoice', ocrConfidence: 0.4, labels: ['b'], model: 'm', updatedAt: NOW });
    await jobs.correct('p', { ocrText: 'Invoice' });
    expect(await engine.storage.getClipAiEnrichment('p')).toEqual({ clipId: 'p', ocrText: 'Invoice', labels: ['b'], model: 'm', updatedAt: NOW });
    expect(area.get(CORRECTIONS_KEY)).toBe('2');
    expect(published).toEqual([['p'], ['p']]);
  });

  it('passes a storage failure of a correction to its caller', async () => {
    const { engine, jobs } = setup();
    await engine.storage.saveClipAiEnrichment({ clipId: 'p', labels: ['a'], model: 'm', updatedAt: 'then' });
    engine.storage.saveClipAiEnrichment = async () => {
      throw new Error('database is locked');
    };
    await expect(jobs.correct('p', { labels: ['b'] })).rejects.toThrow('locked');
  });
});
