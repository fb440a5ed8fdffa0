// The library side of AI enrichment: the per-clip step the AI job queue calls, the paced pass over
// clips still waiting for enrichment, the markers that say enrichment ran and found nothing, the kind
// a confident classification gives a clip, and the user's operations on link previews.

import { recordPlainText } from '../clips/clip-item.ts';
import type { EnrichmentHooks, LibraryEnrichment } from './contract.ts';
import {
  addBlockedPreviewDomain,
  isPreviewBlocked,
  migrateInlineLinkImages,
  removeBlockedPreviewDomain,
} from './link-previews.ts';
import type { PictureBytes } from './link-previews.ts';
import { stampEdit } from '../records/stamping.ts';
import { isSyncable } from '../records/syncable.ts';
import type { ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { ClipEnrichment } from '../storage/types.ts';
import type { AiLayer } from './ai-layer.ts';
import { buildClipEnrichment } from './build.ts';
import type { EnrichmentAbilities } from './build.ts';
import { suggestedKindChange } from './suggested-kind.ts';

/** Marker of a picture whose text recognition answered but found nothing. */
export const OCR_EMPTY_MODEL = 'ocr:empty';
/** Marker of a link without a usable preview. */
export const LINK_NONE_MODEL = 'link:none';
/** A link without a preview is tried again after this long. */
export const LINK_RETRY_MS = 7 * 24 * 60 * 60 * 1000;
/** The pending pass reads the clips in pages of this many. */
export const PENDING_PAGE = 200;
/** The pending pass waits this long after each enriched clip. */
export const PENDING_PAUSE_MS = 250;

/** Whether a clip still needs enrichment, given its record (if any). */
export function needsEnrichment(clip: Pick<ClipRecord, 'type'>, enrichment: ClipEnrichment | null | undefined, nowMs: number): boolean {
  if (enrichment === null || enrichment === undefined) return true;
  if (clip.type !== 'link' || enrichment.link !== undefined) return false;
  const updated = Date.parse(enrichment.updatedAt);
  return Number.isNaN(updated) || nowMs - updated >= LINK_RETRY_MS;
}

function linkPreviewsOn(settings: SettingsDocument): boolean {
  return settings.richLinkPreviews && settings.aiLinkMetadataEnabled;
}

export interface LibraryEnrichmentOptions extends EnrichmentHooks {
  readonly ai: AiLayer;
  /** Waits between two pending clips (a timer by default). */
  readonly sleep?: (ms: number) => Promise<void>;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ClipEnrichments implements LibraryEnrichment {
  readonly #options: LibraryEnrichmentOptions;
  readonly #sleep: (ms: number) => Promise<void>;

  constructor(options: LibraryEnrichmentOptions) {
    this.#options = options;
    this.#sleep = options.sleep ?? defaultSleep;
  }

  #nowIso(): string {
    return new Date(this.#options.now()).toISOString();
  }

  // -------------------------------------------------------------------------------------------
  // One clip

  /** Enriches one clip: stores what the AI layer found (and the kind it suggests), else a marker. */
  async enrichClip(clip: ClipRecord): Promise<void> {
    if (clip.sensitive) return;
    const engine = await this.#options.engine();
    const { storage } = engine;
    if (typeof storage.saveClipAiEnrichment !== 'function') return;
    const settings = this.#options.settings();

    let image: PictureBytes | null = null;
    let text = '';
    if (clip.type === 'image') {
      image = await this.#options.imageBytes(clip.id).catch(() => null);
    } else {
      text = recordPlainText(clip, engine.group, this.#options.codec);
    }
    const abilities: EnrichmentAbilities = {
      ocr: settings.aiOcrEnabled,
      classification: settings.aiClassificationEnabled,
      translation: settings.aiTranslationEnabled,
      linkPreviews: linkPreviewsOn(settings),
    };
    const now = this.#nowIso();
    const outcome = await buildClipEnrichment(
      clip,
      abilities,
      {
        text,
        image,
        targetLanguage: this.#options.ai.userLanguage(),
        now,
        blockedPreviewDomains: settings.blockedPreviewDomains,
        storeLinkImage: this.#options.storeLinkImage,
      },
      this.#options.ai,
    );

    if (outcome.enrichment !== null) {
      await storage.saveClipAiEnrichment(outcome.enrichment);
      await this.#applySuggestedKind(engine, clip, outcome.enrichment, outcome.classification, text);
      return;
    }
    if (clip.type === 'image' && image !== null && outcome.ocrAnswered) {
      await storage.saveClipAiEnrichment({ clipId: clip.id, model: OCR_EMPTY_MODEL, updatedAt: now });
    } else if (clip.type === 'link' && abilities.linkPreviews) {
      await storage.saveClipAiEnrichment({ clipId: clip.id, model: LINK_NONE_MODEL, updatedAt: now });
    }
  }

  async #applySuggestedKind(
    engine: StorageEngine,
    clip: ClipRecord,
    enrichment: ClipEnrichment,
    classification: Parameters<typeof suggestedKindChange>[2],
    text: string,
  ): Promise<void> {
    const { storage } = engine;
    // The record as stored now: enrichment may take long enough for an edit to land meanwhile.
    const current = await storage.getClip(clip.id);
    if (current === null || current.deletedAt !== undefined || current.hash !== clip.hash) return;
    const change = suggestedKindChange(current, enrichment, classification, text);
    if (change === undefined) return;
    const edited = stampEdit(current, change.changes, engine.clock.tick(), this.#nowIso());
    await storage.commitClipMutations([edited], isSyncable(edited) ? [{ kind: 'clip', clip: edited }] : []);
    if (change.conceal) {
      await storage.deleteClipAiEnrichment(clip.id);
      await storage.deleteClipRevisions(clip.id);
    }
    this.#options.pushSync();
  }

  // -------------------------------------------------------------------------------------------
  // The pending pass

  /**
   * Enriches the live clips still waiting, one at a time, 250 ms apart: pictures when text
   * recognition is on and available, links when previews are on. Stops when the AI layer says work
   * may not run now; a failing clip is logged (a link then gets its marker) and the pass goes on.
   */
  async enrichPending(): Promise<void> {
    const settings = this.#options.settings();
    if (!settings.aiEnrichmentEnabled) return;
    const { storage } = await this.#options.engine();
    if (storage.listClipAiEnrichments === undefined) return;
    const { ai, log } = this.#options;

    const kinds: string[] = [];
    if (settings.aiOcrEnabled && (await ai.capabilities()).ocr) kinds.push('image');
    if (linkPreviewsOn(settings)) kinds.push('link');
    if (kinds.length === 0) return;

    // In id order, a page of summaries at a time with the enrichments of that page only: the pass
    // never holds more than one page, whatever the size of the library.
    let afterId = '';
    for (;;) {
      // The storage leaves out what is plainly not due (a library's links are read in the database, not
      // here, at every start); what it gives, this pass decides.
      const writtenAfter = new Date(this.#options.now() - LINK_RETRY_MS).toISOString();
      const page = await storage.listClipSummaries({ types: kinds, afterId, limit: PENDING_PAGE, enrichmentWrittenAfter: writtenAfter });
      if (page.length === 0) return;
      afterId = page[page.length - 1]!.id;
      const ids = page.map((clip) => clip.id);
      const found =
        storage.getClipAiEnrichments !== undefined
          ? await storage.getClipAiEnrichments(ids)
          : (await storage.listClipAiEnrichments()).filter((enrichment) => ids.includes(enrichment.clipId));
      const enrichments = new Map(found.map((enrichment) => [enrichment.clipId, enrichment]));
      const now = this.#options.now();
      const waiting = page.filter((clip) => !clip.sensitive && needsEnrichment(clip, enrichments.get(clip.id), now));
      for (const [index, summary] of waiting.entries()) {
        if (!(await ai.mayRunNow(this.#options.settings()))) {
          // Those still waiting in this page; later pages are not read.
          log('debug', 'enrich.pending.deferred', { remaining: waiting.length - index });
          return;
        }
        const clip = await storage.getClip(summary.id);
        if (clip === null || clip.deletedAt !== undefined || clip.sensitive) continue;
        try {
          await this.enrichClip(clip);
        } catch (error) {
          log('warn', 'enrich.pending.failed', { kind: clip.type, error: String(error) });
          if (clip.type === 'link') {
            await storage.saveClipAiEnrichment({ clipId: clip.id, model: LINK_NONE_MODEL, updatedAt: this.#nowIso() }).catch(() => undefined);
          }
          continue;
        }
        await this.#options.publishClipChanges([clip.id], 'upsert');
        await this.#sleep(PENDING_PAUSE_MS);
      }
      if (page.length < PENDING_PAGE) return;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Link previews

  async migrateInlineLinkPictures(): Promise<number> {
    const { storage } = await this.#options.engine();
    return migrateInlineLinkImages(storage, this.#options.storeLinkImage);
  }

  /** Fetches a link clip's preview again: its enrichment is deleted and the clip enriched anew. */
  async refreshLinkPreview(id: string): Promise<void> {
    const { storage } = await this.#options.engine();
    const clip = await storage.getClip(id);
    if (clip === null || clip.type !== 'link') return;
    await storage.deleteClipAiEnrichment(id);
    await this.enrichClip(clip);
    await this.#options.publishClipChanges([id], 'upsert');
  }

  /** Removes a clip's preview, keeping the rest of its enrichment. */
  async removeLinkPreview(id: string): Promise<void> {
    const { storage } = await this.#options.engine();
    const enrichment = await storage.getClipAiEnrichment(id);
    if (enrichment !== null) await storage.saveClipAiEnrichment(withoutLink(enrichment, this.#nowIso()));
    await this.#options.publishClipChanges([id], 'upsert');
  }

  /**
   * Blocks a domain (an entry that is not a domain fails before anything changes), saves the setting,
   * and removes the previews of every clip whose page lies under a blocked domain.
   */
  async blockPreviewDomain(clipId: string, domain: string): Promise<void> {
    const blocked = addBlockedPreviewDomain(this.#options.settings().blockedPreviewDomains, domain);
    await this.#options.updateSetting('blockedPreviewDomains', blocked);
    const { storage } = await this.#options.engine();
    const changed: string[] = [];
    const now = this.#nowIso();
    for (const enrichment of (await storage.listClipAiEnrichments?.()) ?? []) {
      const url = enrichment.link?.url;
      if (typeof url !== 'string' || !isPreviewBlocked(url, blocked)) continue;
      await storage.saveClipAiEnrichment(withoutLink(enrichment, now));
      changed.push(enrichment.clipId);
    }
    await this.#options.publishClipChanges([clipId, ...changed.filter((id) => id !== clipId)], 'upsert');
  }

  async unblockPreviewDomain(domain: string): Promise<void> {
    const blocked = removeBlockedPreviewDomain(this.#options.settings().blockedPreviewDomains, domain);
    await this.#options.updateSetting('blockedPreviewDomains', blocked);
  }
}

function withoutLink(enrichment: ClipEnrichment, updatedAt: string): ClipEnrichment {
  const { link: _link, ...rest } = enrichment;
  return { ...rest, updatedAt };
}
