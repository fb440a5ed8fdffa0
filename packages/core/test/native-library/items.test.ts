import { describe, expect, it } from 'vitest';

import { MASKED_PREVIEW } from '../../src/clips/clip-item.ts';
import { clipItemFromNative, faviconLabel, relativeTime, summaryLine } from '../../src/native-library/items.ts';
import { FakeBackEnd } from './fake-back-end.ts';

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

describe('relativeTime', () => {
  it.each([
    [0.5, 'now'],
    [1, '1m'],
    [59, '59m'],
    [60, '1h'],
    [90, '1h 30m'],
    [119, '1h 59m'],
    [120, '2h'],
    [150, '2h'],
    [23 * 60 + 59, '23h'],
    [25 * 60, '1d'],
    [-5, 'now'],
  ])('%s minutes ago reads %s', (minutes, expected) => {
    expect(relativeTime(ago(minutes), NOW)).toBe(expected);
  });
});

describe('clipItemFromNative', () => {
  const back = new FakeBackEnd();

  it('masks a sensitive clip whatever it holds and drops its body', () => {
    const item = clipItemFromNative(back.summary({ id: 's', copiedAt: ago(3), sensitive: true, text: 'hunter2 {{x}}' }), 'hunter2');
    expect(item).toMatchObject({ preview: MASKED_PREVIEW, concealed: true, kind: 'text' });
    expect(item.body).toBeUndefined();
  });

  it.each([
    ['text with placeholders in its summary', { type: 'text', text: 'Dear {{name}}' }, undefined, 'template'],
    ['code without snippet settings', { type: 'code', text: 'f({{x}})' }, undefined, 'code'],
    ['code with snippet settings', { type: 'code', text: 'f()', meta: { snippet: {} } }, undefined, 'template'],
    ['text whose body has placeholders', { type: 'text', text: 'plain' }, 'Hi {{who}}', 'template'],
    ['password', { type: 'password', text: 'secret' }, undefined, 'secret'],
    ['tracking', { type: 'tracking', text: '1Z999' }, undefined, 'text'],
    ['unknown type', { type: 'hologram', text: 'x' }, undefined, 'text'],
  ])('kind of %s', (_name, clip, body, kind) => {
    expect(clipItemFromNative(back.summary({ id: 'k', copiedAt: ago(1), ...clip }), body).kind).toBe(kind);
  });

  it('copies meta fields only when they have the right type, and the file path from the blob', () => {
    const summary = back.summary({
      id: 'f',
      type: 'file',
      text: '/home/me/a.txt\n/home/me/b.txt',
      copiedAt: ago(90),
      meta: { sourceApp: 'Files', sourceDevice: 'Desk', bytes: '12', copyCount: 3, mime: 7 },
      blob: { path: '/blobs/a.txt' },
    });
    const item = clipItemFromNative(summary, undefined, NOW);
    expect(item).toMatchObject({ sourceApp: 'Files', deviceName: 'Desk', copyCount: 3, filePath: '/blobs/a.txt', relativeTime: '1h 30m' });
    expect(item).not.toHaveProperty('bytes');
    expect(item).not.toHaveProperty('mime');
    expect(item).not.toHaveProperty('expiresAt');
    expect(clipItemFromNative({ ...summary, blob: null }, '/x/y.pdf\n/z').filePath).toBe('/x/y.pdf');
  });

  it('takes enrichment from a detail, never for a masked clip', () => {
    const detail = {
      ...back.summary({ id: 'd', copiedAt: ago(1) }),
      content: 'body',
      html: null,
      enrichment: { ocrText: 'seen', ocrConfidence: 0.9, ocrScript: null, translatedText: null, sourceLanguage: null, targetLanguage: null, labels: [], link: null },
    };
    const item = clipItemFromNative(detail, 'body');
    expect(item).toMatchObject({ ocrText: 'seen', ocrConfidence: 0.9, body: 'body' });
    expect(item).not.toHaveProperty('labels');
    expect(clipItemFromNative({ ...detail, sensitive: true }, 'body')).not.toHaveProperty('ocrText');
  });

  it('reads a stored link preview without its null fields, and drops a picture that is no blob reference', () => {
    const link = { url: 'https://example.com/', title: null, description: 'About', siteName: null, imageUrl: null, image: null, favicon: { id: 'x' } };
    const detail = {
      ...back.summary({ id: 'l', type: 'link', copiedAt: ago(1) }),
      content: 'https://example.com/',
      html: null,
      enrichment: { ocrText: null, ocrConfidence: null, ocrScript: null, translatedText: null, sourceLanguage: null, targetLanguage: null, labels: [], link },
    };
    expect(clipItemFromNative(detail as never, 'https://example.com/').link).toEqual({ url: 'https://example.com/', description: 'About' });
  });
});

describe('summary lines and favicon letters', () => {
  it.each([
    ['code', { language: 'rust' }, 'rust · 12 chars'],
    ['code', {}, 'Code · 12 chars'],
    ['color', { colorHex: '#a0b1c2' }, '#A0B1C2 · color'],
    ['color', {}, 'Title · color'],
    ['link', {}, 'Link'],
    ['image', { dimensions: '10×20' }, 'Image · 10×20'],
    ['file', {}, 'File'],
    ['password', {}, 'Concealed · secret'],
    ['text', {}, '12 characters'],
  ])('%s %j', (type, meta, line) => {
    expect(summaryLine(type, meta, 12, 'Title')).toBe(line);
  });

  it.each([
    ['www.example.com', 'E'],
    ['WWW.github.com', 'G'],
    ['news.site', 'N'],
    ['', undefined],
  ])('%s gives %s', (site, letter) => {
    expect(faviconLabel(site)).toBe(letter);
  });
});
