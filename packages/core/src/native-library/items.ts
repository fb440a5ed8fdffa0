// List items from the native library's summaries and details, the full item builders the library
// repository uses, and the short age text shown on cards.

import type { ClipItem, ClipItemBuilders } from '../clips/clip-item.ts';
import { MASKED_PREVIEW, plainItemBuilders, recordPlainText } from '../clips/clip-item.ts';
import { isSnippet } from '../clips/snippet-marks.ts';
import { displayKindOf } from '../records/kinds.ts';
import type { ClipMeta } from '../records/types.ts';
import { linkPreviewRecordOf } from '../storage/link-record.ts';
import type { NativeClipDetail, NativeClipSummary, NativeEnrichment } from './types.ts';

const MINUTE = 60_000;

/** How long ago `time` was, shortly: "now", "5m", "1h 30m" (under two hours), "2h", "1d". */
export function relativeTime(time: string, now: number = Date.now()): string {
  const at = Date.parse(time);
  const minutes = Number.isFinite(at) ? Math.max(0, Math.floor((now - at) / MINUTE)) : 0;
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) {
    const rest = minutes % 60;
    return minutes < 120 && rest !== 0 ? `${hours}h ${rest}m` : `${hours}h`;
  }
  return `${Math.floor(hours / 24)}d`;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function compact<T extends object>(item: T): T {
  return Object.fromEntries(Object.entries(item).filter(([, value]) => value !== undefined)) as T;
}

function isDetail(clip: NativeClipSummary | NativeClipDetail): clip is NativeClipDetail {
  return 'content' in clip && typeof clip.content === 'string';
}

function enrichmentFields(enrichment: NativeEnrichment | null | undefined): Partial<ClipItem> {
  if (enrichment === null || enrichment === undefined) return {};
  return {
    ocrText: enrichment.ocrText ?? undefined,
    ocrConfidence: enrichment.ocrConfidence ?? undefined,
    ocrScript: enrichment.ocrScript ?? undefined,
    translatedText: enrichment.translatedText ?? undefined,
    sourceLanguage: enrichment.sourceLanguage ?? undefined,
    targetLanguage: enrichment.targetLanguage ?? undefined,
    labels: Array.isArray(enrichment.labels) && enrichment.labels.length > 0 ? enrichment.labels : undefined,
    link: linkPreviewRecordOf(enrichment.link),
  };
}

/**
 * An item from a back-end summary or detail. A sensitive clip is always masked here: the native list
 * never shows its text. `body` is the clip's full text when the caller has it.
 */
export function clipItemFromNative(clip: NativeClipSummary | NativeClipDetail, body?: string, now: number = Date.now()): ClipItem {
  const masked = clip.sensitive;
  const meta = clip.meta ?? {};
  const snippet =
    !masked &&
    ((body === undefined && clip.hasPlaceholders && clip.type === 'text') ||
      isSnippet({ type: clip.type as never, meta: meta as ClipMeta }, body ?? clip.preview));
  const copiedAt = text(clip.copiedAt) || text(meta.lastCopiedAt) || clip.createdAt;
  const blobPath = text(clip.blob?.path);
  const shownText = body ?? clip.preview;
  return compact<ClipItem>({
    ...(masked || !isDetail(clip) ? {} : enrichmentFields(clip.enrichment)),
    id: clip.id,
    kind: displayKindOf(clip.type, { snippet, masked }),
    source: '',
    title: clip.title,
    preview: masked ? MASKED_PREVIEW : clip.preview,
    createdAt: clip.createdAt,
    copiedAt,
    relativeTime: relativeTime(text(meta.lastCopiedAt) || clip.createdAt, now),
    favorite: clip.pinned,
    pinned: clip.pinned,
    body: masked ? undefined : body,
    sourceApp: text(meta.sourceApp),
    // Records keep the device's name as `sourceDevice`, as the repository's items read it.
    deviceName: text(meta.sourceDevice) ?? text(meta.deviceName),
    language: text(meta.language),
    domain: text(meta.domain),
    colorHex: text(meta.colorHex),
    mime: text(meta.mime),
    lastPastedAt: text(meta.lastPastedAt),
    bytes: count(meta.bytes),
    copyCount: count(meta.copyCount),
    pasteCount: count(meta.pasteCount),
    filePath: blobPath ?? (clip.type === 'file' ? (shownText.split(/\r?\n/u, 1)[0] ?? '') : undefined),
    concealed: masked ? true : undefined,
    expiresAt: clip.expiresAt ?? undefined,
    deletedAt: clip.deletedAt ?? undefined,
    collectionIds: clip.collectionIds ?? [],
  });
}

/** The one-line summary under a repository item. */
export function summaryLine(type: string, meta: ClipMeta, n: number, title: string): string {
  switch (type) {
    case 'code':
      return `${text(meta.language) || 'Code'} · ${n} chars`;
    case 'color':
      return `${text(meta.colorHex)?.toUpperCase() || title} · color`;
    case 'link':
      return text(meta.domain) || 'Link';
    case 'image':
      return text(meta.dimensions) ? `Image · ${text(meta.dimensions)}` : 'Image';
    case 'file':
      return text(meta.mime) || 'File';
    case 'password':
      return 'Concealed · secret';
    default:
      return `${n} characters`;
  }
}

/** A link's favicon letter: the site's first letter, upper-cased, after a leading "www.". */
export function faviconLabel(site: string | undefined): string | undefined {
  if (site === undefined) return undefined;
  const letter = site.replace(/^www\./iu, '').charAt(0);
  return letter === '' ? undefined : letter.toUpperCase();
}

function metaExtras(meta: ClipMeta): Partial<ClipItem> {
  const snippet = meta.snippet;
  return {
    generatedFrom: typeof meta.generatedFrom === 'object' && meta.generatedFrom !== null ? meta.generatedFrom : undefined,
    snippet: typeof snippet === 'object' && snippet !== null ? (snippet as Readonly<Record<string, unknown>>) : undefined,
    intentAction: text(meta.intentAction),
  };
}

/** The full builders: the plain ones with snippet kinds, summary lines, ages and favicon letters. */
export function fullItemBuilders(now: () => number = Date.now): ClipItemBuilders {
  return {
    fromRecord(record, context, enrichment) {
      const base = plainItemBuilders.fromRecord(record, context, enrichment);
      const masked = base.concealed === true;
      const opened = masked ? '' : recordPlainText(record, context.group, context.codec);
      const snippet = !masked && isSnippet(record, opened);
      const n = base.charCount ?? 0;
      return compact<ClipItem>({
        ...base,
        ...metaExtras(record.meta),
        kind: displayKindOf(record.type, { snippet, masked }),
        meta: summaryLine(record.type, record.meta, n, record.title),
        relativeTime: relativeTime(base.copiedAt, now()),
        faviconLabel: record.type === 'link' ? faviconLabel(text(enrichment?.link?.siteName) ?? base.domain) : undefined,
      });
    },
    summaryFromRecord(record, context) {
      const base = plainItemBuilders.summaryFromRecord(record, context);
      return compact<ClipItem>({
        ...base,
        ...metaExtras(record.meta),
        meta: summaryLine(record.type, record.meta, base.charCount ?? 0, record.title),
        relativeTime: relativeTime(base.copiedAt, now()),
      });
    },
  };
}
