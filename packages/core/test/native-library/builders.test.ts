import { describe, expect, it } from 'vitest';

import type { ItemBuildContext } from '../../src/clips/clip-item.ts';
import { MASKED_PREVIEW } from '../../src/clips/clip-item.ts';
import { fullItemBuilders } from '../../src/native-library/items.ts';
import type { ClipEnrichment } from '../../src/storage/types.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const builders = fullItemBuilders(() => NOW);
const context = (concealByDefault = true): ItemBuildContext => ({ group: KEY, source: 'linux', concealByDefault, codec: fakeCodec });
const copied = { lastCopiedAt: '2026-05-01T10:30:00.000Z' };

describe('fullItemBuilders', () => {
  it.each([
    ['text with placeholders', { type: 'text', text: 'Dear {{name}},' }, 'template', '14 characters'],
    ['code with placeholders only', { type: 'code', text: 'f({{x}})' }, 'code', 'Code · 8 chars'],
    ['code with snippet settings', { type: 'code', text: 'ls', meta: { ...copied, snippet: {}, language: 'sh' } }, 'template', 'sh · 2 chars'],
    ['password', { type: 'password', text: 'pw' }, 'secret', 'Concealed · secret'],
  ] as const)('%s', (_name, overrides, kind, meta) => {
    const item = builders.fromRecord(clipRecord({ meta: copied, ...overrides } as never), context());
    expect(item).toMatchObject({ kind, meta, relativeTime: '1h 30m', source: 'linux' });
  });

  it('masks a sensitive clip while concealing, and never makes it a template', () => {
    const record = clipRecord({ sensitive: true, text: 'Dear {{x}}', meta: copied });
    expect(builders.fromRecord(record, context())).toMatchObject({ kind: 'text', preview: MASKED_PREVIEW, concealed: true });
    expect(builders.fromRecord(record, context(false))).toMatchObject({ kind: 'template', body: 'Dear {{x}}' });
  });

  it('gives a link its favicon letter from the site name, else the domain', () => {
    const enrichment = { clipId: 'clip-1', model: 'm', link: { siteName: 'www.Example' } } as unknown as ClipEnrichment;
    const record = clipRecord({ type: 'link', text: 'https://docs.rs/x', meta: { domain: 'docs.rs' } });
    expect(builders.fromRecord(record, context(), enrichment)).toMatchObject({ faviconLabel: 'E', meta: 'docs.rs', domain: 'docs.rs' });
    expect(builders.fromRecord(record, context()).faviconLabel).toBe('D');
  });

  it('summary items carry the line and age but no text', () => {
    const item = builders.summaryFromRecord(clipRecord({ text: 'hello there', meta: copied }), context());
    expect(item).toMatchObject({ meta: '11 characters', relativeTime: '1h 30m' });
    expect(item).not.toHaveProperty('body');
  });
});
