// The list item every window renders for one clip, the order of the repository's lists, and the
// builders that turn a clip record into an item.
//
// The repository builds its items through `ClipItemBuilders`. The full builders (snippet kinds,
// summary lines, relative times, favicon letters) belong to the native-library module, which hands
// them in; `plainItemBuilders` is the small stand-in used until then and by tests: same masking,
// titles, previews and copied fields, without the display extras.

import { detachedText } from './clip-text.ts';
import type { DisplayKind } from '../records/kinds.ts';
import { displayKindOf } from '../records/kinds.ts';
import type { ClipRecord, GeneratedFrom } from '../records/types.ts';
import type { EnvelopeCodec, GroupKey } from '../storage/seams.ts';
import type { ClipEnrichment, ClipSummary, LinkPreviewRecord } from '../storage/types.ts';

/** A masked clip's preview: twelve U+2022 characters. */
export const MASKED_PREVIEW = '\u2022'.repeat(12);

/** One clip as windows render it; optional fields are absent when there is no value. */
export interface ClipItem {
  readonly id: string;
  readonly kind: DisplayKind;
  /** Platform id of the device the clip came from. */
  readonly source: string;
  readonly title: string;
  readonly preview: string;
  readonly createdAt: string;
  /** `meta.lastCopiedAt`, else `createdAt`. */
  readonly copiedAt: string;
  readonly relativeTime?: string;
  readonly favorite: boolean;
  readonly pinned: boolean;
  /** The full plain text, when loaded and not masked. */
  readonly body?: string;
  readonly cardPreview?: string;
  /** One-line summary text. */
  readonly meta?: string;
  readonly charCount?: number;
  readonly deviceName?: string;
  readonly sourceApp?: string;
  readonly language?: string;
  readonly domain?: string;
  readonly colorHex?: string;
  readonly mime?: string;
  readonly bytes?: number;
  readonly copyCount?: number;
  readonly pasteCount?: number;
  readonly lastPastedAt?: string;
  readonly generatedFrom?: GeneratedFrom;
  readonly snippet?: Readonly<Record<string, unknown>>;
  readonly sensitiveReason?: string;
  readonly localOnly?: boolean;
  readonly intentAction?: string;
  readonly faviconLabel?: string;
  readonly filePath?: string;
  readonly concealed?: boolean;
  readonly ephemeral?: boolean;
  readonly expiresAt?: string;
  readonly deletedAt?: string;
  readonly collectionIds: readonly string[];
  readonly ocrText?: string;
  readonly ocrConfidence?: number;
  readonly ocrScript?: string;
  readonly translatedText?: string;
  readonly sourceLanguage?: string;
  readonly targetLanguage?: string;
  readonly labels?: readonly string[];
  readonly link?: LinkPreviewRecord;
  /** The clip's newest version has not reached a peer yet. */
  readonly unsynced?: boolean;
  readonly nearDuplicateCount?: number;
  readonly matchedByMeaning?: boolean;
  readonly matchedByOcr?: boolean;
  readonly matchedByTime?: boolean;
  readonly matchEvidence?: readonly unknown[];
}

/** A list holds an item's body up to this many characters; a longer one keeps a preview instead. */
export const HELD_BODY_CHARS = 16 * 1024;
/** The preview a list keeps in place of a long body. */
export const HELD_PREVIEW_CHARS = 400;

/**
 * The item as a list holds it: a body longer than HELD_BODY_CHARS is left out (read it on demand), its
 * first HELD_PREVIEW_CHARS characters stand in as the card preview and `charCount` keeps its length.
 */
export function withBoundedBody(item: ClipItem): ClipItem {
  if (item.body === undefined || item.body.length <= HELD_BODY_CHARS) return item;
  const { body, ...rest } = item;
  return { ...rest, cardPreview: detachedText(body.slice(0, HELD_PREVIEW_CHARS)), charCount: item.charCount ?? body.length };
}

/** What item builders are given beside the record. */
export interface ItemBuildContext {
  readonly group: GroupKey;
  /** Platform id of the device the clip came from (resolved by the repository's device map). */
  readonly source: string;
  /** The setting `concealSecretsByDefault`. */
  readonly concealByDefault: boolean;
  readonly codec: EnvelopeCodec;
  /** The whole text's length, when the record holds only its start (a list's read of a long text). */
  readonly textChars?: number;
}

export interface ClipItemBuilders {
  /** A full item: opens the content under the group key. */
  fromRecord(record: ClipRecord, context: ItemBuildContext, enrichment?: ClipEnrichment): ClipItem;
  /** A short item without text or enrichment (the trash list). */
  summaryFromRecord(record: ClipSummary, context: ItemBuildContext): ClipItem;
}

/** The time a clip was last copied: `meta.lastCopiedAt`, else `createdAt`. */
export function copyTimeOf(clip: Pick<ClipRecord, 'meta' | 'createdAt'>): string {
  const copied = clip.meta.lastCopiedAt;
  return typeof copied === 'string' && copied !== '' ? copied : clip.createdAt;
}

/**
 * List order: pinned first, then copy time descending; equal times by id descending, so the order
 * never depends on the order the clips were read in.
 */
export function compareListItems(a: Pick<ClipItem, 'pinned' | 'copiedAt' | 'id'>, b: Pick<ClipItem, 'pinned' | 'copiedAt' | 'id'>): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.copiedAt !== b.copiedAt) return a.copiedAt > b.copiedAt ? -1 : 1;
  if (a.id === b.id) return 0;
  return a.id > b.id ? -1 : 1;
}

/** A text's first line, trimmed; 47 characters and "…" when longer than 48. */
export function firstLine(text: string): string {
  const line = (text.split(/\r?\n/u, 1)[0] ?? '').trim();
  return line.length > 48 ? `${line.slice(0, 47)}…` : line;
}

/** The content opened under the group key, or the empty text when it cannot be opened. */
export function recordPlainText(record: Pick<ClipRecord, 'content'>, group: GroupKey, codec: EnvelopeCodec): string {
  try {
    return codec.openText(group, record.content);
  } catch {
    return '';
  }
}

/** The html flavour opened, or undefined when there is none, it does not open or it is empty. */
export function recordHtml(record: Pick<ClipRecord, 'html'>, group: GroupKey, codec: EnvelopeCodec): string | undefined {
  if (record.html === undefined) return undefined;
  try {
    const html = codec.openText(group, record.html);
    return html === '' ? undefined : html;
  } catch {
    return undefined;
  }
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** Drops the keys whose value is undefined, so optional fields are absent rather than undefined. */
function compact<T extends object>(item: T): T {
  return Object.fromEntries(Object.entries(item).filter(([, value]) => value !== undefined)) as T;
}

function commonFields(record: ClipSummary, context: ItemBuildContext, masked: boolean) {
  const meta = record.meta;
  return {
    id: record.id,
    source: context.source,
    createdAt: record.createdAt,
    copiedAt: copyTimeOf(record),
    favorite: record.pinned,
    pinned: record.pinned,
    deviceName: text(meta.sourceDevice),
    sourceApp: text(meta.sourceApp),
    language: text(meta.language),
    colorHex: text(meta.colorHex),
    mime: text(meta.mime),
    bytes: count(meta.bytes),
    copyCount: count(meta.copyCount),
    pasteCount: count(meta.pasteCount),
    lastPastedAt: text(meta.lastPastedAt),
    sensitiveReason: text(meta.sensitiveReason),
    localOnly: meta.localOnly === true ? true : undefined,
    concealed: masked ? true : undefined,
    ephemeral: record.ephemeral ? true : undefined,
    expiresAt: record.expiresAt,
    deletedAt: record.deletedAt,
    collectionIds: record.collectionIds,
  };
}

/** The stand-in builders (see the head of this file). */
export const plainItemBuilders: ClipItemBuilders = {
  fromRecord(record, context, enrichment) {
    const masked = record.sensitive && context.concealByDefault;
    const revealed = record.sensitive && !context.concealByDefault;
    const body = masked ? undefined : recordPlainText(record, context.group, context.codec) || undefined;
    const opened = body ?? '';
    const shown = masked ? {} : enrichmentFields(enrichment);
    return compact<ClipItem>({
      ...commonFields(record, context, masked),
      ...shown,
      kind: displayKindOf(record.type, { masked }),
      title: revealed && opened !== '' ? firstLine(opened) : record.title,
      preview: masked ? MASKED_PREVIEW : record.preview || firstLine(opened),
      body,
      charCount: opened === '' ? record.preview.length : (context.textChars ?? opened.length),
      domain: text(record.meta.domain) ?? text(enrichment?.link?.siteName),
      filePath: record.type === 'file' && body !== undefined ? (body.split(/\r?\n/u, 1)[0] ?? '') : undefined,
    });
  },
  summaryFromRecord(record, context) {
    const masked = record.sensitive && context.concealByDefault;
    return compact<ClipItem>({
      ...commonFields(record, context, masked),
      kind: displayKindOf(record.type, { masked }),
      title: record.title,
      preview: masked ? MASKED_PREVIEW : record.preview,
      charCount: record.preview.length,
      domain: text(record.meta.domain),
    });
  },
};

function enrichmentFields(enrichment: ClipEnrichment | undefined): Partial<ClipItem> {
  if (enrichment === undefined) return {};
  return {
    ocrText: enrichment.ocrText,
    ocrConfidence: enrichment.ocrConfidence,
    ocrScript: enrichment.ocrScript,
    translatedText: enrichment.translatedText,
    sourceLanguage: enrichment.sourceLanguage,
    targetLanguage: enrichment.targetLanguage,
    labels: enrichment.labels !== undefined && enrichment.labels.length > 0 ? enrichment.labels : undefined,
    link: enrichment.link,
  };
}
