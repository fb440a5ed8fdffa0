// Which search the main window runs while it shows the back end's native list: the repository's
// (meaning search, or a query that names a time, application, device or collection), none at all
// (the kinds asked for exclude each other), or the back end's own full-text search.

import type { SettingsDocument } from '../settings/document.ts';
import { searchKinds } from './library-search.ts';
import { literalSearchPlan } from './plan.ts';
import type { SearchPlan } from './plan.ts';

export interface MainSearchOptions {
  readonly plan?: SearchPlan;
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly limit?: number;
  readonly settings: Pick<SettingsDocument, 'aiEnrichmentEnabled' | 'aiEmbeddingsEnabled' | 'keywordOnlySearch'>;
  readonly now: Date;
}

/** What the back end's `library_search` is asked, besides its request id. */
export interface NativeSearchQuery {
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  readonly limit?: number;
  /** Exact words only (the "Exact match only" setting): no abbreviations, no near spellings. */
  readonly keywordOnly?: boolean;
}

export type MainSearchRoute =
  | { readonly route: 'repo' }
  | { readonly route: 'empty' }
  | { readonly route: 'native'; readonly text: string; readonly query: NativeSearchQuery };

/**
 * The route of a main-window search over the native list. The plan is the given one or the literal
 * plan without a vocabulary, so only time phrases and kind words are recognised here.
 */
export function mainSearchRoute(query: string, options: MainSearchOptions): MainSearchRoute {
  const { settings } = options;
  if (settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled && !settings.keywordOnlySearch) return { route: 'repo' };
  const plan = options.plan ?? literalSearchPlan(query, { now: options.now });
  const named = [plan.after, plan.before, plan.sourceApp, plan.deviceName, plan.collectionId];
  if (named.some((value) => value !== undefined)) return { route: 'repo' };
  const kinds = searchKinds(plan.types, options.types);
  if (kinds === null) return { route: 'empty' };
  return {
    route: 'native',
    text: plan.text,
    query: {
      ...(kinds !== undefined ? { types: kinds } : {}),
      ...(options.pinned !== undefined ? { pinned: options.pinned } : {}),
      ...(options.collectionId !== undefined ? { collectionId: options.collectionId } : {}),
      ...(options.limit !== undefined ? { limit: options.limit } : {}),
      ...(settings.keywordOnlySearch ? { keywordOnly: true } : {}),
    },
  };
}
