// The library side of enrichment over storage in memory and a stand-in AI layer.
import { describe, expect, it, vi } from 'vitest';
import { embeddingModelDescriptor } from '../../src/enrichment/ai-layer.ts';
import type { AiLayer, TextClassification } from '../../src/enrichment/ai-layer.ts';
import { ClipEnrichments, LINK_NONE_MODEL, LINK_RETRY_MS, OCR_EMPTY_MODEL, PENDING_PAGE } from '../../src/enrichment/library-enrichment.ts';
import type { LinkPreview, PictureBytes } from '../../src/enrichment/link-previews.ts';
import { clipHash } from '../../src/records/hash.ts';
import type { ClipMeta, ClipRecord } from '../../src/records/types.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import { envelopeCodec } from '../../src/storage/seams.ts';
import type { StorageLogger } from '../../src/storage/seams.ts';
import { PNG_BYTES, memoryEngine, pictureClip, textClip } from '../pictures/fixture.ts';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const MODEL = embeddingModelDescriptor.assetId;

interface Setup {
  readonly settings?: Partial<SettingsDocument>;
  readonly classification?: TextClassification | null;
  readonly ocrText?: string | null;
  readonly ocrAvailable?: boolean;
  readonly preview?: (url: string) => Promise<LinkPreview | null>;
  readonly mayRun?: () => boolean;
}

function setup(given: Setup = {}) {
  const engine = memoryEngine();
  let settings: SettingsDocument = { ...SETTINGS_DEFAULTS, ...given.settings };
  const calls = { ocr: 0, classify: 0, fetched: [] as string[], published: [] as string[][], pushes: 0, slept: 0 };
  const ai: AiLayer = {
    provider: {
      ocrImage: async () => {
        calls.ocr += 1;
        return given.ocrText === undefined || given.ocrText === null ? null : { text: given.ocrText, model: 'ocr-test' };
      },
      classifyText: async () => {
        calls.classify += 1;
        return given.classification ?? null;
      },
      translateText: async () => null,
      fetchLinkPreview: async (url) => {
        calls.fetched.push(url);
        return given.preview === undefined ? null : given.preview(url);
      },
    },
    capabilities: async () => ({ ocr: given.ocrAvailable ?? true, classification: true, translation: false }),
    mayRunNow: async () => given.mayRun?.() ?? true,
    userLanguage: () => 'en',
  };
  const log = vi.fn<StorageLogger>();
  const stored: PictureBytes[] = [];
  const enrichments = new ClipEnrichments({
    desktop: true,
    codec: envelopeCodec,
    settings: () => settings,
    updateSetting: async (key, value) => {
      settings = { ...settings, [key]: value };
    },
    engine: async () => engine,
    imageBytes: async (id) => ((await engine.storage.getClip(id))?.type === 'image' ? { bytes: PNG_BYTES, mime: 'image/png' } : null),
    storeLinkImage: async (picture) => {
      stored.push(picture);
      return { id: `blob-${stored.length}`, keyId: engine.group.id, iv: 'iv', bytes: picture.bytes.length, mime: picture.mime };
    },
    publishClipChanges: async (ids) => {
      calls.published.push([...ids]);
    },
    pushSync: () => {
      calls.pushes += 1;
    },
    log,
    now: () => NOW,
    ai,
    sleep: async () => {
      calls.slept += 1;
    },
  });
  return { engine, enrichments, calls, log, stored, settings: () => settings };
}

const classified = (suggestedType: string, suggestedTypeConfidence: number, extra: Partial<TextClassification> = {}): TextClassification => ({
  suggestedType,
  suggestedTypeConfidence,
  labels: ['work'],
  ...extra,
});

describe('kinds a classification suggests', () => {
  it.each([
    ['password at 0.85 stays text', classified('password', 0.85), 'text'],
    ['password at 0.86 is concealed', classified('password', 0.86), 'password'],
    ['password by the classification confidence alone', { suggestedType: 'password', confidence: 0.9, labels: ['secret'] }, 'password'],
  ])('%s', async (_name, classification, kind) => {
    const { engine, enrichments, calls } = setup({ classification });
    const text = 'hunter2-Correct-Horse';
    const clip = await textClip(engine, 'c', text, {
      html: envelopeCodec.sealText(engine.group, '<b>hunter2</b>'),
      meta: { sourceApp: 'Terminal', originalTitle: 'hunter2-Correct-Horse', domain: 'x.example', language: 'en', colorHex: '#fff' },
    });
    await engine.storage.saveClipRevision({ id: 'r', clipId: 'c', title: 't', content: clip.content, bytes: 1, reason: 'conflict', createdAt: '2026-01-01T00:00:00.000Z' });
    await enrichments.enrichClip(clip);
    const after = (await engine.storage.getClip('c')) as ClipRecord;
    expect(after.type).toBe(kind);
    if (kind === 'text') {
      expect(after).toEqual(clip);
      expect(engine.storage.enrichments.get('c')).toMatchObject({ suggestedType: 'password', labels: ['work'] });
      expect(calls.pushes).toBe(0);
      return;
    }
    expect(after).toMatchObject({ sensitive: true, preview: '', title: 'Concealed', hash: clipHash('password', text) });
    expect(after.html).toBeUndefined();
    expect(after.meta).toEqual({
      sourceApp: 'Terminal',
      sensitiveReason: 'credential',
      sensitivity: 'high',
      intentAction: 'search',
      aiTypeSuggested: true,
    });
    expect(after.fieldsClock).toEqual({ counter: 1, deviceId: 'device-one' });
    expect(engine.storage.enrichments.has('c')).toBe(false);
    expect(await engine.storage.listClipRevisions('c')).toEqual([]);
    expect(engine.storage.pendingChanges().map((change) => change.body)).toEqual([{ kind: 'clip', clip: after }]);
    expect(calls.pushes).toBe(1);
  });

  const none: ClipMeta = {};
  const userChose: ClipMeta = { typeOverridden: true };

  it.each([
    ['a code clip is never retyped', 'code', 'const a = 1;', classified('password', 0.99), undefined, none],
    ['a kind the user chose stays', 'text', '#ff8800', classified('color', 0.95, { colorHex: '#ff8800' }), undefined, userChose],
    ['a colour without the classifier’s colour', 'text', 'orange-ish', classified('color', 0.95), undefined, none],
    ['a colour with one', 'text', 'brand orange', classified('color', 0.78, { colorHex: '#ff8800' }), { type: 'color', colorHex: '#ff8800' }, none],
    ['below 0.78', 'text', 'brand orange', classified('color', 0.77, { colorHex: '#ff8800' }), undefined, none],
    ['code that looks like code', 'text', 'npm install left-pad', classified('code', 0.9, { language: 'shell' }), { type: 'code', language: 'shell' }, none],
    ['code that does not', 'text', 'just some words here', classified('code', 0.9), undefined, none],
    ['an address that looks like one', 'text', '221B Baker Street, London', classified('address', 0.8), { type: 'address' }, none],
    ['an address that does not', 'text', 'meeting at 10:30', classified('address', 0.8), undefined, none],
    ['a kind outside the retype set', 'text', 'hello there', classified('email', 0.99), undefined, none],
  ])('%s', async (_name, kind, text, classification, expected, meta) => {
    const { engine, enrichments } = setup({ classification });
    const clip = await textClip(engine, 'c', text, { type: kind as ClipRecord['type'], meta: { domain: 'd.example', language: 'en', colorHex: '#000', ...meta } });
    await enrichments.enrichClip(clip);
    const after = (await engine.storage.getClip('c')) as ClipRecord;
    if (expected === undefined) {
      expect(after).toEqual(clip);
      return;
    }
    expect(after.type).toBe(expected.type);
    expect(after.hash).toBe(clipHash(expected.type as ClipRecord['type'], text));
    expect(after.meta).toMatchObject({ aiTypeSuggested: true, intentAction: expected.type === 'address' ? 'navigate' : 'search' });
    expect(after.meta.colorHex).toBe('colorHex' in expected ? expected.colorHex : undefined);
    expect(after.meta.language).toBe('language' in expected ? expected.language : undefined);
    expect(after.meta.domain).toBe(expected.type === 'address' ? undefined : 'd.example');
  });
});

describe('one clip', () => {
  it('marks a picture whose text recognition found nothing, and offers none when it is off', async () => {
    const found = setup({ ocrText: '  ' });
    await pictureClip(found.engine, 'p');
    await found.enrichments.enrichClip((await found.engine.storage.getClip('p'))!);
    expect(found.engine.storage.enrichments.get('p')).toEqual({ clipId: 'p', model: OCR_EMPTY_MODEL, updatedAt: new Date(NOW).toISOString() });

    const off = setup({ ocrText: 'text', settings: { aiOcrEnabled: false } });
    await pictureClip(off.engine, 'p');
    await off.enrichments.enrichClip((await off.engine.storage.getClip('p'))!);
    expect(off.calls.ocr).toBe(0);
    expect(off.engine.storage.enrichments.has('p')).toBe(false);
  });

  it('stores recognised text of a picture', async () => {
    const { engine, enrichments } = setup({ ocrText: 'Invoice 42' });
    await pictureClip(engine, 'p');
    await enrichments.enrichClip((await engine.storage.getClip('p'))!);
    expect(engine.storage.enrichments.get('p')).toMatchObject({ ocrText: 'Invoice 42', ocrScript: 'Latin', model: MODEL });
  });

  it('fetches a link’s preview and keeps its pictures as blobs', async () => {
    const preview: LinkPreview = {
      url: 'https://example.com/final',
      title: 'Example',
      description: null,
      siteName: 'example.com',
      imageUrl: 'https://example.com/hero.jpg',
      image: { bytes: new Uint8Array([255, 216, 255]), mime: 'image/jpeg' },
    };
    const { engine, enrichments, calls, stored } = setup({ preview: async () => preview, settings: { aiClassificationEnabled: false } });
    const clip = await textClip(engine, 'l', 'https://example.com/start', { type: 'link', meta: { url: 'https://example.com/start' } });
    await enrichments.enrichClip(clip);
    expect(calls.fetched).toEqual(['https://example.com/start']);
    expect(stored).toEqual([preview.image]);
    expect(engine.storage.enrichments.get('l')).toEqual({
      clipId: 'l',
      link: { url: 'https://example.com/final', title: 'Example', siteName: 'example.com', imageUrl: 'https://example.com/hero.jpg', image: expect.objectContaining({ id: 'blob-1' }) },
      model: MODEL,
      updatedAt: new Date(NOW).toISOString(),
    });
  });

  it.each([
    ['a blocked domain', { settings: { blockedPreviewDomains: ['example.com'] } }, {}],
    ['a local-only clip', {}, { meta: { localOnly: true } }],
    ['an ephemeral clip', {}, { ephemeral: true }],
    ['an address that is not http', {}, { meta: { url: 'ftp://example.com/file' } }],
  ] as const)('fetches nothing for %s and marks the link', async (_name, given, overrides) => {
    const { engine, enrichments, calls } = setup({ ...given, preview: async () => ({ url: 'x', title: 't', description: null, siteName: null, imageUrl: null }) });
    const clip = await textClip(engine, 'l', 'https://news.example.com/a', { type: 'link', ...overrides } as Partial<ClipRecord>);
    await enrichments.enrichClip(clip);
    expect(calls.fetched).toEqual([]);
    expect(engine.storage.enrichments.get('l')?.model).toBe(LINK_NONE_MODEL);
  });

  it('does nothing for a concealed clip, and no link marker while previews are off', async () => {
    const { engine, enrichments, calls } = setup({ settings: { richLinkPreviews: false } });
    await enrichments.enrichClip(await textClip(engine, 's', 'secret', { sensitive: true }));
    await enrichments.enrichClip(await textClip(engine, 'l', 'https://example.com/', { type: 'link' }));
    // A link without a preview has nothing to classify: its address is not its description.
    expect(calls.classify).toBe(0);
    expect(engine.storage.enrichments.size).toBe(0);
  });
});

describe('the pending pass', () => {
  it('visits no picture while text recognition is off or unavailable', async () => {
    for (const given of [{ settings: { aiOcrEnabled: false } }, { ocrAvailable: false }]) {
      const { engine, enrichments, calls } = setup({ ...given, ocrText: 'hello', settings: { ...given.settings, richLinkPreviews: false } });
      await pictureClip(engine, 'p');
      await enrichments.enrichPending();
      expect(calls.ocr).toBe(0);
    }
  });

  it('marks a link whose preview failed and visits it again only after 7 days', async () => {
    const { engine, enrichments, calls, log } = setup({
      preview: async () => {
        throw new Error('provider broke');
      },
    });
    await textClip(engine, 'l', 'https://example.com/', { type: 'link' });
    await textClip(engine, 's', 'https://example.com/secret', { type: 'link', sensitive: true });
    await enrichments.enrichPending();
    expect(calls.fetched).toEqual(['https://example.com/']);
    expect(log).toHaveBeenCalledWith('warn', 'enrich.pending.failed', expect.objectContaining({ kind: 'link' }));
    expect(engine.storage.enrichments.get('l')?.model).toBe(LINK_NONE_MODEL);
    expect(calls.published).toEqual([]);

    await enrichments.enrichPending();
    expect(calls.fetched).toHaveLength(1);
    const marker = engine.storage.enrichments.get('l')!;
    await engine.storage.saveClipAiEnrichment({ ...marker, updatedAt: new Date(NOW - LINK_RETRY_MS).toISOString() });
    await enrichments.enrichPending();
    expect(calls.fetched).toHaveLength(2);
  });

  it('enriches waiting clips one at a time, publishing each, and stops when work may not run', async () => {
    let allowed = 2;
    const { engine, enrichments, calls, log } = setup({
      preview: async (url) => ({ url, title: 'T', description: null, siteName: null, imageUrl: null }),
      mayRun: () => allowed-- > 0,
    });
    for (const id of ['a', 'b', 'c']) await textClip(engine, id, `https://example.com/${id}`, { type: 'link' });
    await engine.storage.saveClipAiEnrichment({ clipId: 'b', model: 'link-preview', updatedAt: new Date(NOW).toISOString(), link: { url: 'https://example.com/b' } });
    await textClip(engine, 'd', 'https://example.com/d', { type: 'link' });
    await enrichments.enrichPending();
    expect(calls.published).toEqual([['a'], ['c']]);
    expect(calls.slept).toBe(2);
    expect(log).toHaveBeenCalledWith('debug', 'enrich.pending.deferred', { remaining: 1 });
  });
  it('walks a library of several pages and enriches exactly the clips still waiting', async () => {
    const { engine, enrichments, calls } = setup({
      preview: async (url) => ({ url, title: 'T', description: null, siteName: null, imageUrl: null }),
      settings: { aiClassificationEnabled: false },
    });
    const ids = Array.from({ length: 2 * PENDING_PAGE + 7 }, (_, n) => `l${String(n).padStart(4, '0')}`);
    const done = new Set(ids.filter((_, n) => n % 3 === 0));
    for (const id of ids) {
      await textClip(engine, id, `https://example.com/${id}`, { type: 'link' });
      if (done.has(id)) await engine.storage.saveClipAiEnrichment({ clipId: id, model: 'link-preview', updatedAt: new Date(NOW).toISOString() });
    }
    await textClip(engine, 't', 'plain words');
    await enrichments.enrichPending();
    expect(calls.published.flat()).toEqual(ids.filter((id) => !done.has(id)));
  });
});

describe('preview operations', () => {
  it('blocking a domain saves the setting and removes the previews under it', async () => {
    const { engine, enrichments, calls, settings } = setup();
    const at = '2026-01-01T00:00:00.000Z';
    await engine.storage.saveClipAiEnrichment({ clipId: 'a', model: 'link-preview', updatedAt: at, labels: ['x'], link: { url: 'https://news.example.com/1' } });
    await engine.storage.saveClipAiEnrichment({ clipId: 'b', model: 'link-preview', updatedAt: at, link: { url: 'https://other.org/' } });
    await enrichments.blockPreviewDomain('a', 'WWW.Example.com/path');
    expect(settings().blockedPreviewDomains).toEqual(['example.com']);
    expect(engine.storage.enrichments.get('a')).toEqual({ clipId: 'a', model: 'link-preview', labels: ['x'], updatedAt: new Date(NOW).toISOString() });
    expect(engine.storage.enrichments.get('b')?.link).toEqual({ url: 'https://other.org/' });
    expect(calls.published).toEqual([['a']]);

    await expect(enrichments.blockPreviewDomain('a', 'localhost')).rejects.toThrow('"localhost" isn\'t a domain Vondo can block.');
    expect(settings().blockedPreviewDomains).toEqual(['example.com']);
    await enrichments.unblockPreviewDomain('example.com');
    expect(settings().blockedPreviewDomains).toEqual([]);
  });

  it('refreshes only link clips, and removes a preview keeping the rest', async () => {
    const { engine, enrichments, calls } = setup({
      preview: async (url) => ({ url, title: 'Fresh', description: null, siteName: null, imageUrl: null }),
      settings: { aiClassificationEnabled: false },
    });
    await textClip(engine, 'l', 'https://example.com/', { type: 'link' });
    await textClip(engine, 't', 'plain words');
    await engine.storage.saveClipAiEnrichment({ clipId: 'l', model: LINK_NONE_MODEL, updatedAt: new Date(NOW).toISOString() });
    await enrichments.refreshLinkPreview('l');
    await enrichments.refreshLinkPreview('t');
    expect(engine.storage.enrichments.get('l')?.link).toEqual({ url: 'https://example.com/', title: 'Fresh' });
    expect(calls.published).toEqual([['l']]);

    await enrichments.removeLinkPreview('l');
    expect(engine.storage.enrichments.get('l')).toEqual({ clipId: 'l', model: MODEL, updatedAt: new Date(NOW).toISOString() });
  });
});
