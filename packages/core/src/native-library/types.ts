// The back end's native library replies, as the front end reads them. Every key is present in a reply;
// absent values arrive as null.

import type { LinkPreviewRecord } from '../storage/types.ts';

/** A position in the list order: the copy time and id of the last clip of the previous page. */
export interface LibraryCursor {
  readonly copiedAt: string;
  readonly id: string;
}

/** What a list asks `library_page` for; absent fields do not filter. */
export interface LibraryQuery {
  readonly collectionId?: string;
  readonly cursor?: LibraryCursor;
  readonly limit?: number;
  readonly includeDeleted?: boolean;
  readonly types?: readonly string[];
  readonly pinned?: boolean;
}

/** One clip of a page, without its content. */
export interface NativeClipSummary {
  readonly id: string;
  readonly type: string;
  readonly preview: string;
  readonly title: string;
  readonly meta: Readonly<Record<string, unknown>>;
  readonly pinned: boolean;
  readonly sensitive: boolean;
  readonly ephemeral: boolean;
  readonly expiresAt: string | null;
  readonly collectionIds: readonly string[];
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly deletedAt: string | null;
  readonly blob: Readonly<Record<string, unknown>> | null;
  readonly copiedAt: string;
  readonly hasPlaceholders: boolean;
}

export interface NativeEnrichment {
  readonly ocrText: string | null;
  readonly ocrConfidence: number | null;
  readonly ocrScript: string | null;
  readonly translatedText: string | null;
  readonly sourceLanguage: string | null;
  readonly targetLanguage: string | null;
  readonly labels: readonly string[];
  readonly link: LinkPreviewRecord | null;
}

/** A summary with the clip's content and its enrichment (null when it has none). */
export interface NativeClipDetail extends NativeClipSummary {
  readonly content: string;
  readonly html: string | null;
  readonly enrichment: NativeEnrichment | null;
  /**
   * Asked with `heldChars` only: the text was longer than that many UTF-16 units, so `content` is
   * only its start and `contentChars` the whole text's length.
   */
  readonly contentCut?: true;
  readonly contentChars?: number;
}

export interface LibraryPage {
  readonly items: readonly NativeClipSummary[];
  readonly nextCursor: LibraryCursor | null;
  readonly hasMore: boolean;
  readonly revision: number;
  /**
   * Search pages only: more clips matched than a search ranks, so only the newest matches were ranked
   * (the window shows "showing the most recent matches").
   */
  readonly recentOnly?: boolean;
}

export interface LibraryCounts {
  readonly total: number;
  readonly pinned: number;
  readonly concealed: number;
  readonly trash: number;
}

export interface BootstrapPayload {
  readonly surface: string;
  readonly page: LibraryPage;
  readonly counts: LibraryCounts;
  readonly collectionCounts: Readonly<Record<string, number>>;
  /**
   * The back end is still counting the library in the background: the counts are not the library's
   * yet (the window shows that it is counting).
   */
  readonly counting?: boolean;
  readonly settings: unknown;
}

export interface CardPreview {
  readonly id: string;
  readonly preview: string;
  /** The stored JSON as it is: fields may be null. */
  readonly link?: LinkPreviewRecord | null;
}

/** The window surfaces that keep a native list. */
export type LibrarySurface = 'main' | 'strip' | 'tray';

/**
 * The most items a surface's list holds. Past them, a list says it stopped (`capped`): older clips are
 * found by searching or filtering.
 */
export const SURFACE_CAPS: Readonly<Record<LibrarySurface, number>> = { main: Number.POSITIVE_INFINITY, strip: 1000, tray: 20 };
