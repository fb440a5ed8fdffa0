// The AI layer over a mocked back end: what each command's answer or failure turns into, what is
// classified, and the enrichment record built from it.
import { describe, expect, it, vi } from 'vitest';
import { AiCapabilityCache, embedText, embeddingModelDescriptor, shellAiLayer } from '../../src/enrichment/ai-layer.ts';
import { buildClipEnrichment, detectTextScript } from '../../src/enrichment/build.ts';
import type { EnrichmentAbilities, EnrichmentInput } from '../../src/enrichment/build.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { PNG_BYTES, memoryEngine, textClip } from '../pictures/fixture.ts';

const NOW = '2026-03-01T12:00:00.000Z';
const ALL: EnrichmentAbilities = { ocr: true, classification: true, translation: true, linkPreviews: false };
const INFO = { embeddings: true, classification: true, ocr: true, translation: false, embeddingVersion: 'v1' };

/** A back end whose commands answer from `replies` (a function answers from the arguments; an Error rejects). */
function backEnd(replies: Record<string, unknown>) {
  const calls: { command: string; args: unknown }[] = [];
  const invoke = vi.fn<InvokeCommand>(async (command, args) => {
    calls.push({ command, args });
    if (!(command in replies)) throw new Error(`${command} is not registered`);
    const reply = replies[command];
    if (reply instanceof Error) throw reply;
    return typeof reply === 'function' ? (reply as (args: unknown) => unknown)(args) : reply;
  });
  return { invoke, calls, layer: shellAiLayer(invoke, async () => true) };
}

function input(overrides: Partial<EnrichmentInput> = {}): EnrichmentInput {
  return { text: '', image: null, targetLanguage: 'en', now: NOW, blockedPreviewDomains: [], storeLinkImage: async () => ({ id: 'b', keyId: 'k', iv: 'i', bytes: 1, mime: 'image/png' }), ...overrides };
}

async function clipOf(text: string, overrides: Partial<ClipRecord> = {}): Promise<ClipRecord> {
  return textClip(memoryEngine(), 'c', text, overrides);
}

describe('building one enrichment', () => {
  it('asks nothing of the back end for a concealed clip', async () => {
    const { calls, layer } = backEnd({ ai_model_info: INFO, classify_text: { labels: ['x'] } });
    const outcome = await buildClipEnrichment(await clipOf('hunter2', { sensitive: true }), ALL, input({ text: 'hunter2' }), layer);
    expect(outcome.enrichment).toBeNull();
    expect(calls).toEqual([]);
  });

  it('classifies a text clip from its title and preview, never its whole content, and names the embedding model', async () => {
    const { calls, layer } = backEnd({
      ai_model_info: INFO,
      classify_text: { labels: ['work', ''], confidence: 0.6, suggestedType: null, sourceLanguage: 'en', provider: 'onnxruntime' },
    });
    const clip = await clipOf('whole body', { title: 'Quarterly plan', preview: 'Move the meeting' });
    const { enrichment } = await buildClipEnrichment(clip, ALL, input({ text: 'whole body that is long and private' }), layer);
    expect(calls.filter((call) => call.command === 'classify_text').map((call) => call.args)).toEqual([{ text: 'Quarterly plan\nMove the meeting' }]);
    expect(enrichment).toEqual({
      clipId: 'c',
      labels: ['work'],
      classificationConfidence: 0.6,
      sourceLanguage: 'en',
      model: embeddingModelDescriptor.assetId,
      updatedAt: NOW,
    });
  });

  it.each([
    ['confidence 0.15 is dropped with its language', { labels: ['x'], confidence: 0.15, sourceLanguage: 'de' }, null],
    ['confidence 0.2 is kept', { labels: ['x'], confidence: 0.2, sourceLanguage: 'de' }, { labels: ['x'], classificationConfidence: 0.2, sourceLanguage: 'de' }],
    ['null confidence is kept and gives its language alone', { labels: [], confidence: null, sourceLanguage: 'de' }, { sourceLanguage: 'de' }],
    ['a failing classifier leaves its members out', new Error('classifier broke'), null],
  ])('%s', async (_name, reply, expected) => {
    const { layer } = backEnd({ ai_model_info: INFO, classify_text: reply });
    const { enrichment } = await buildClipEnrichment(await clipOf('Hallo Welt'), ALL, input({ text: 'Hallo Welt' }), layer);
    expect(enrichment).toEqual(expected === null ? null : { clipId: 'c', ...expected, model: embeddingModelDescriptor.assetId, updatedAt: NOW });
  });

  it('recognises a picture’s text as a raw body, names its script, and fails the job when recognition fails', async () => {
    const picture = { bytes: PNG_BYTES, mime: 'image/png' };
    const clip = await clipOf('', { type: 'image', title: 'Screenshot', preview: '' });
    const ok = backEnd({ ai_model_info: INFO, ocr_image: '  Привет world ', classify_text: { labels: [] } });
    const { enrichment } = await buildClipEnrichment(clip, ALL, input({ image: picture }), ok.layer);
    expect(ok.calls.find((call) => call.command === 'ocr_image')?.args).toBe(PNG_BYTES);
    // The picture is classified from its recognised text only, not its title.
    expect(ok.calls.find((call) => call.command === 'classify_text')?.args).toEqual({ text: 'Привет world' });
    expect(enrichment).toMatchObject({ ocrText: 'Привет world', ocrScript: 'Cyrillic' });

    const failing = backEnd({ ai_model_info: INFO, ocr_image: new Error('could not decode the picture') });
    await expect(buildClipEnrichment(clip, ALL, input({ image: picture }), failing.layer)).rejects.toThrow('decode');
  });

  it('never translates on this platform', async () => {
    const { calls, layer } = backEnd({ ai_model_info: INFO, translate_text: { text: 'hello', sourceLanguage: 'de' } });
    expect(await layer.provider.translateText('hallo', 'en')).toBeNull();
    expect(calls.map((call) => call.command)).toEqual(['ai_model_info']);
  });
});

describe('detectTextScript', () => {
  it.each([
    ['Привет world', 'Cyrillic'],
    ['東京 Tokyo', 'Han'],
    ['مرحبا hello', 'Arabic'],
    ['नमस्ते', 'Devanagari'],
    ['plain words', 'Latin'],
    ['12 + 34 = 46', undefined],
  ])('%s', (text, script) => {
    expect(detectTextScript(text)).toBe(script);
  });
});

describe('capabilities and embeddings', () => {
  it('keeps a successful answer until reset, and asks again after a failure, which gives the defaults', async () => {
    let fail = true;
    const invoke = vi.fn<InvokeCommand>(async () => {
      if (fail) throw new Error('no back end');
      return { embeddings: true, classification: true, ocr: false, embeddingVersion: 'v2' };
    });
    const cache = new AiCapabilityCache(invoke);
    expect(await cache.get()).toEqual({ embeddings: false, classification: false, ocr: false, translation: false });
    fail = false;
    const [first, second] = await Promise.all([cache.get(), cache.get()]);
    expect(first).toEqual({ embeddings: true, classification: true, ocr: false, translation: false, embeddingVersion: 'v2' });
    expect(second).toBe(first);
    expect(invoke).toHaveBeenCalledTimes(2);
    cache.reset();
    await cache.get();
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['a vector', [0.5, -0.25], [0.5, -0.25]],
    ['an empty vector', [], null],
    ['a missing model', new Error('embedding model is not installed'), null],
  ])('embeds to %s', async (_name, reply, expected) => {
    const { invoke } = backEnd({ embed_search_text: reply });
    expect(await embedText(invoke, 'hello', 'query')).toEqual(expected);
    expect(invoke).toHaveBeenCalledWith('embed_search_text', { text: 'hello', kind: 'query' });
  });
});
