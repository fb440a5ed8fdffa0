import { describe, expect, it } from 'vitest';
import { mainSearchRoute } from '../../src/search/main-route.ts';
import type { MainSearchOptions } from '../../src/search/main-route.ts';
import { literalSearchPlan } from '../../src/search/plan.ts';

process.env.TZ = 'UTC';

const NOW = new Date('2024-06-15T12:00:00.000Z');
const KEYWORDS = { aiEnrichmentEnabled: true, aiEmbeddingsEnabled: false, keywordOnlySearch: false };

describe('mainSearchRoute', () => {
  const route = (query: string, options: Partial<MainSearchOptions> = {}) =>
    mainSearchRoute(query, { settings: KEYWORDS, now: NOW, ...options });

  it('sends every search to the repository while meaning search is on and matching is not exact', () => {
    const settings = { aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, keywordOnlySearch: false };
    expect(route('links', { settings, types: ['image'] })).toEqual({ route: 'repo' });
    // The back end's search is told to match exact words only, as the repository's would.
    expect(route('deploy', { settings: { ...settings, keywordOnlySearch: true } })).toEqual({
      route: 'native',
      text: 'deploy',
      query: { keywordOnly: true },
    });
  });

  it.each([
    ['deploy notes', {}, { route: 'native', text: 'deploy notes', query: {} }],
    // Without a vocabulary an application is just words.
    ['notes from Slack', { limit: 20 }, { route: 'native', text: 'notes from Slack', query: { limit: 20 } }],
    ['links deploy', { pinned: true, collectionId: 'w' }, { route: 'native', text: 'deploy', query: { types: ['link'], pinned: true, collectionId: 'w' } }],
    ['links', { types: ['link', 'code'] }, { route: 'native', text: '', query: { types: ['link'] } }],
    ['links', { types: ['image'] }, { route: 'empty' }],
    ['deploy yesterday', {}, { route: 'repo' }],
  ])('%j %j', (query, options, expected) => {
    expect(route(query, options)).toEqual(expected);
  });

  it('follows a plan made elsewhere', () => {
    const plan = { ...literalSearchPlan('deploy', { now: NOW }), sourceApp: 'Slack' };
    expect(route('deploy', { plan })).toEqual({ route: 'repo' });
  });
});
