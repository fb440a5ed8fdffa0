// The library search a window runs (`clipRepo.search`): the query becomes a plan; a plan without
// words lists clips page by page, any other asks the storage layer's full-text and meaning search;
// each hit becomes a list item that says why it matched.

import type { ClipItem } from '../clips/clip-item.ts';
import type { ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { SearchOptions, Storage } from '../storage/types.ts';
import { explainMatch } from './explain.ts';
import { literalSearchPlan, withinPlanDates } from './plan.ts';
import type { RecallVocabulary, SearchPlan } from './plan.ts';
import type { SearchEvidence, SearchHit } from './scorer.ts';

export const LIBRARY_SEARCH_LIMIT = 120;
const LIST_PAGE_MIN = 100;
const LIST_PAGE_MAX = 200;

export interface LibrarySearchOptions {
  /** A plan made elsewhere (the language-model planner); the literal plan when absent. */
  readonly plan?: SearchPlan;
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  /** 120 when absent. */
  readonly limit?: number;
}

/** What the search needs of the window's repository. */
export interface LibrarySearchHost {
  storage(): Promise<Storage>;
  settings(): Pick<SettingsDocument, 'aiEnrichmentEnabled' | 'aiEmbeddingsEnabled' | 'keywordOnlySearch' | 'semanticMinScore'>;
  /** Milliseconds since the epoch. */
  now(): number;
  vocabulary(): RecallVocabulary;
  /** The record this window has loaded, if any. */
  loadedRecord(id: string): ClipRecord | undefined;
  /** List items for the records, one each in their order. */
  items(records: readonly ClipRecord[]): Promise<ClipItem[]>;
  /** Clips never to be shown as matches found only by meaning. */
  irrelevantMatches(): ReadonlySet<string>;
}

/**
 * The kinds a search may return: those of the request that the plan also names (all the plan's
 * kinds when the request names none), else the request's. Null when the plan excludes every kind
 * asked for.
 */
export function searchKinds(planTypes: readonly string[] | undefined, requested: readonly string[] | undefined): readonly string[] | undefined | null {
  if (planTypes === undefined || planTypes.length === 0) return requested;
  if (requested === undefined || requested.length === 0) return planTypes;
  const kept = requested.filter((type) => planTypes.includes(type));
  return kept.length === 0 ? null : kept;
}

/** Whether an item comes from the plan's application (ignoring case and blanks), device and collection. */
export function passesPlanNames(item: Pick<ClipItem, 'sourceApp' | 'deviceName' | 'collectionIds'>, plan: SearchPlan): boolean {
  if (plan.sourceApp !== undefined && (item.sourceApp ?? '').trim().toLowerCase() !== plan.sourceApp.trim().toLowerCase()) return false;
  if (plan.deviceName !== undefined && item.deviceName !== plan.deviceName) return false;
  if (plan.collectionId !== undefined && !item.collectionIds.includes(plan.collectionId)) return false;
  return true;
}

const meaningSearchOn = (settings: ReturnType<LibrarySearchHost['settings']>): boolean =>
  settings.aiEnrichmentEnabled && settings.aiEmbeddingsEnabled;

function withUnsynced(item: ClipItem, pending: ReadonlySet<string>): ClipItem {
  if (pending.has(item.id)) return item.unsynced === true ? item : { ...item, unsynced: true };
  if (item.unsynced === undefined) return item;
  const { unsynced: _unsynced, ...rest } = item;
  return rest;
}

function isGone(record: ClipRecord, nowMs: number): boolean {
  return record.deletedAt !== undefined || (record.expiresAt !== undefined && Date.parse(record.expiresAt) <= nowMs);
}

/** Runs a library search (see the head of this file); storage errors reject. */
export async function searchLibrary(host: LibrarySearchHost, query: string, options: LibrarySearchOptions = {}): Promise<ClipItem[]> {
  const plan = options.plan ?? literalSearchPlan(query, { now: new Date(host.now()), vocabulary: host.vocabulary() });
  const kinds = searchKinds(plan.types, options.types);
  if (kinds === null) return [];
  const storage = await host.storage();
  const limit = options.limit ?? LIBRARY_SEARCH_LIMIT;
  const collectionId = options.collectionId ?? plan.collectionId;
  const filter = {
    ...(kinds !== undefined && kinds.length > 0 ? { types: kinds } : {}),
    ...(options.pinned === true ? { pinned: true } : {}),
    ...(collectionId !== undefined ? { collectionId } : {}),
    ...(plan.after !== undefined ? { after: plan.after } : {}),
    ...(plan.before !== undefined ? { before: plan.before } : {}),
  };
  if (plan.text.trim() === '' && plan.semanticText.trim() === '') return listLibrary(host, storage, plan, filter, limit);

  const settings = host.settings();
  const searchOptions: SearchOptions = {
    ...filter,
    ...(plan.sourceApp !== undefined ? { sourceApp: plan.sourceApp } : {}),
    ...(plan.deviceName !== undefined ? { deviceName: plan.deviceName } : {}),
    limit,
    semantic: meaningSearchOn(settings),
    semanticQuery: plan.semanticText,
    keywordOnly: settings.keywordOnlySearch,
    minSemanticScore: settings.semanticMinScore,
  };
  const hits = (await storage.searchClips(plan.text, searchOptions)) as unknown as readonly SearchHit[];
  if (hits.length === 0) return [];

  const nowMs = host.now();
  const missing = hits.map((hit) => hit.id).filter((id) => host.loadedRecord(id) === undefined);
  const read = missing.length === 0 ? [] : await storage.getClips(missing);
  const stored = new Map(read.map((record) => [record.id, record]));
  const kept: { hit: SearchHit; record: ClipRecord }[] = [];
  for (const hit of hits) {
    const record = host.loadedRecord(hit.id) ?? stored.get(hit.id);
    if (record === undefined || isGone(record, nowMs) || !withinPlanDates(record.createdAt, plan)) continue;
    kept.push({ hit, record });
  }
  const items = await host.items(kept.map(({ record }) => record));
  const pending = new Set(await storage.pendingClipIds());
  const irrelevant = host.irrelevantMatches();
  const results: ClipItem[] = [];
  kept.forEach(({ hit }, index) => {
    const item = items[index];
    if (item === undefined || !passesPlanNames(item, plan)) return;
    if (hit.semantic === true && irrelevant.has(hit.id)) return;
    const evidence: readonly SearchEvidence[] = Array.isArray(hit.evidence) ? hit.evidence : [];
    results.push({
      ...withUnsynced(item, pending),
      ...(hit.semantic === true ? { matchedByMeaning: true } : {}),
      matchedByOcr: evidence.some((entry) => entry.field === 'ocr'),
      matchedByTime: evidence.some((entry) => entry.field === 'date'),
      matchEvidence: explainMatch(evidence),
    });
  });
  return results;
}

/** A plan without words: live clips page by page in list order, up to the limit. */
async function listLibrary(
  host: LibrarySearchHost,
  storage: Storage,
  plan: SearchPlan,
  filter: Readonly<Record<string, unknown>>,
  want: number,
): Promise<ClipItem[]> {
  const pageSize = Math.min(LIST_PAGE_MAX, Math.max(LIST_PAGE_MIN, want));
  const found: ClipItem[] = [];
  for (let offset = 0; found.length < want; offset += pageSize) {
    const records = await storage.listClips({ ...filter, limit: pageSize, offset });
    for (const item of await host.items(records)) {
      if (passesPlanNames(item, plan)) found.push(item);
      if (found.length === want) break;
    }
    if (records.length < pageSize) break;
  }
  if (found.length === 0) return found;
  const pending = new Set(await storage.pendingClipIds());
  return found.map((item) => withUnsynced(item, pending));
}
