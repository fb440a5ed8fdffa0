// Search as the windows use it: the library's search over this window's storage and list (see
// search/library-search.ts), the irrelevant meaning matches the user marked, and the reads of what the
// library holds that search screens offer (the kinds of live clips, rows that do not decode).

import { plainItemBuilders } from '../clips/clip-item.ts';
import type { ClipItem, ClipItemBuilders } from '../clips/clip-item.ts';
import type { ClipRecord } from '../records/types.ts';
import { readIrrelevantMatches, recordIrrelevantMatch } from '../search/irrelevant-matches.ts';
import type { IrrelevantMatchArea } from '../search/irrelevant-matches.ts';
import { searchLibrary } from '../search/library-search.ts';
import type { LibrarySearchOptions } from '../search/library-search.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { EnvelopeCodec } from '../storage/seams.ts';
import type { ClipEnrichment, InvalidClipRow } from '../storage/types.ts';
import type { DeviceBook } from './device-book.ts';
import type { LibraryLists } from './lists.ts';
import type { WindowEngine } from './window-engine.ts';

export interface LibrarySearchServiceOptions {
  readonly engine: WindowEngine;
  readonly lists: Pick<LibraryLists, 'getSnapshot' | 'loadedClip' | 'recallVocabulary'>;
  readonly devices: Pick<DeviceBook, 'sourcePlatform'>;
  readonly settings: () => SettingsDocument;
  readonly builders?: ClipItemBuilders | undefined;
  readonly codec: EnvelopeCodec;
  readonly localStorage: IrrelevantMatchArea | null | undefined;
  readonly now: () => number;
}

export class LibrarySearch {
  readonly #options: LibrarySearchServiceOptions;

  constructor(options: LibrarySearchServiceOptions) {
    this.#options = options;
  }

  /** Searches the library (see search/library-search.ts); storage errors reject. */
  query(query: string, options: LibrarySearchOptions = {}): Promise<ClipItem[]> {
    const { engine, lists, settings, localStorage, now } = this.#options;
    return searchLibrary(
      {
        storage: async () => (await engine.engine()).storage,
        settings,
        now,
        vocabulary: () => lists.recallVocabulary(),
        loadedRecord: (id) => lists.loadedClip(id),
        items: (records) => this.#searchItems(records),
        irrelevantMatches: () => readIrrelevantMatches(localStorage),
      },
      query,
      options,
    );
  }

  /** Marks a clip as an irrelevant meaning match: it is no longer shown as one. */
  recordIrrelevantMatch(id: string): void {
    recordIrrelevantMatch(this.#options.localStorage, id);
  }

  /** Items for search results: a loaded clip's item as listed, any other built with its enrichment. */
  async #searchItems(records: readonly ClipRecord[]): Promise<ClipItem[]> {
    const { lists, devices, codec } = this.#options;
    const listed = new Map(lists.getSnapshot().map((item) => [item.id, item]));
    const unlisted = records.filter((record) => lists.loadedClip(record.id) !== record || !listed.has(record.id));
    const engine = await this.#options.engine.engine();
    const enrichments = new Map<string, ClipEnrichment>();
    if (unlisted.length > 0) {
      const { storage } = engine;
      const ids = unlisted.map((record) => record.id);
      const found =
        storage.getClipAiEnrichments !== undefined
          ? await storage.getClipAiEnrichments(ids)
          : (await Promise.all(ids.map((id) => storage.getClipAiEnrichment(id)))).filter((entry): entry is ClipEnrichment => entry !== null);
      for (const enrichment of found) enrichments.set(enrichment.clipId, enrichment);
    }
    const builders = this.#options.builders ?? plainItemBuilders;
    const concealByDefault = this.#options.settings().concealSecretsByDefault;
    return records.map((record) => {
      const item = lists.loadedClip(record.id) === record ? listed.get(record.id) : undefined;
      if (item !== undefined) return item;
      const context = {
        group: engine.group,
        source: devices.sourcePlatform(record.meta.sourceDevice, record.meta.sourceApp),
        concealByDefault,
        codec,
      };
      return builders.fromRecord(record, context, enrichments.get(record.id));
    });
  }

  /** The kinds of live, unexpired clips. */
  async liveClipTypes(): Promise<string[]> {
    const { storage } = await this.#options.engine.engine();
    if (storage.liveClipTypes !== undefined) return storage.liveClipTypes();
    return [...new Set((await storage.listClipSummaries()).map((clip) => clip.type))];
  }

  /** Stored clip rows that break the record rules. */
  async invalidClipRecords(): Promise<InvalidClipRow[]> {
    const { storage } = await this.#options.engine.engine();
    return (await storage.listInvalidClipRecords?.()) ?? [];
  }
}
