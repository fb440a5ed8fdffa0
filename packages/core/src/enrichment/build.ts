// Building one clip's enrichment from the abilities it is offered: text recognition of a picture,
// classification and translation of its text, and the preview of a link's page. The caller decides
// which abilities the settings allow; an ability also runs only when this computer's models provide
// it. Text recognition and preview errors reach the caller (the job fails and can be retried);
// classification and translation errors only leave their members out.
//
// What is classified is the clip's title and preview (with any recognised text), never its whole
// content; a classification under the confidence threshold is dropped with the language it gave.

import { isPreviewBlocked, mayLeaveDevice, previewAddressOf, storeLinkPreviewImages } from './link-previews.ts';
import type { PictureBytes, StoreLinkImage } from './link-previews.ts';
import type { ClipRecord } from '../records/types.ts';
import type { ClipEnrichment, LinkPreviewRecord } from '../storage/types.ts';
import { enrichmentSearchText } from '../storage/search-rules.ts';
import { embeddingModelDescriptor } from './ai-layer.ts';
import type { AiLayer, RecognisedText, TextClassification, Translation } from './ai-layer.ts';

/** A classification below this confidence is not kept. */
export const CLASSIFICATION_CONFIDENCE_THRESHOLD = 0.2;

const SCRIPTS: readonly (readonly [string, RegExp])[] = [
  ['Arabic', /\p{Script=Arabic}/u],
  ['Devanagari', /\p{Script=Devanagari}/u],
  ['Han', /\p{Script=Han}/u],
  ['Cyrillic', /\p{Script=Cyrillic}/u],
  ['Latin', /\p{Script=Latin}/u],
];

/** The first of Arabic, Devanagari, Han, Cyrillic and Latin that the text holds a character of. */
export function detectTextScript(text: string): string | undefined {
  return SCRIPTS.find(([, test]) => test.test(text))?.[0];
}

/**
 * The text that is classified and translated: a picture's recognised text, a link's preview title and
 * description, or any other clip's title and preview followed by recognised text.
 */
export function classificationInput(
  clip: Pick<ClipRecord, 'type' | 'title' | 'preview'>,
  ocrText: string | undefined,
  preview: Pick<LinkPreviewRecord, 'title' | 'description'> | undefined,
): string {
  const parts =
    clip.type === 'image' ? [ocrText] : clip.type === 'link' ? [preview?.title, preview?.description] : [clip.title, clip.preview, ocrText];
  return parts
    .filter((part): part is string => typeof part === 'string' && part.trim() !== '')
    .join('\n')
    .trim();
}

/** The abilities the settings allow for this clip. */
export interface EnrichmentAbilities {
  readonly ocr: boolean;
  readonly classification: boolean;
  readonly translation: boolean;
  /** Link previews: `richLinkPreviews` and `aiLinkMetadataEnabled` both on. */
  readonly linkPreviews: boolean;
}

export interface EnrichmentInput {
  /** The clip's plain text (empty for a picture). */
  readonly text: string;
  /** A picture's bytes, when they could be read. */
  readonly image: PictureBytes | null;
  readonly targetLanguage: string;
  /** ISO time of the enrichment. */
  readonly now: string;
  readonly blockedPreviewDomains: readonly string[];
  readonly storeLinkImage: StoreLinkImage;
}

export interface EnrichmentOutcome {
  /** What was found, or null when nothing was. */
  readonly enrichment: ClipEnrichment | null;
  /** Text recognition ran on the picture and answered (with or without text). */
  readonly ocrAnswered: boolean;
  /** The classifier's answer, for the kind it may suggest. */
  readonly classification: TextClassification | null;
}

const NOTHING: EnrichmentOutcome = { enrichment: null, ocrAnswered: false, classification: null };

function nonBlank(text: string | undefined): text is string {
  return text !== undefined && text.trim() !== '';
}

function leavingFlags(clip: ClipRecord) {
  return { sensitive: clip.sensitive, ephemeral: clip.ephemeral, localOnly: clip.meta.localOnly === true };
}

/** Enriches one clip; nothing for a concealed clip. */
export async function buildClipEnrichment(
  clip: ClipRecord,
  abilities: EnrichmentAbilities,
  input: EnrichmentInput,
  ai: AiLayer,
): Promise<EnrichmentOutcome> {
  if (clip.sensitive) return NOTHING;
  const capabilities = await ai.capabilities();
  const { provider } = ai;

  let recognised: RecognisedText | null = null;
  let ocrAnswered = false;
  if (clip.type === 'image' && input.image !== null && abilities.ocr && capabilities.ocr) {
    recognised = await provider.ocrImage(input.image.bytes, input.image.mime);
    ocrAnswered = true;
  }
  const ocrText = nonBlank(recognised?.text) ? recognised.text.trim() : undefined;

  let link: LinkPreviewRecord | undefined;
  if (clip.type === 'link' && abilities.linkPreviews && mayLeaveDevice(leavingFlags(clip), 'external-provider')) {
    const address = previewAddressOf(clip, input.text);
    if (address !== undefined && !isPreviewBlocked(address, input.blockedPreviewDomains)) {
      const preview = await provider.fetchLinkPreview(address);
      if (preview !== null) link = await storeLinkPreviewImages(preview, input.storeLinkImage);
    }
  }

  const subject = classificationInput(clip, ocrText, link);
  if (subject === '' && link === undefined) return { enrichment: null, ocrAnswered, classification: null };
  const orNull = <T>(work: () => Promise<T | null>): Promise<T | null> => work().catch(() => null);
  const classify = abilities.classification && capabilities.classification && subject !== '';
  const translate = abilities.translation && capabilities.translation && subject !== '';
  const [classified, translated] = await Promise.all([
    classify ? orNull(() => provider.classifyText(subject)) : null,
    translate ? orNull(() => provider.translateText(subject, input.targetLanguage)) : null,
  ]);
  const confidence = classified?.confidence;
  const classification: TextClassification | null =
    confidence === undefined || confidence >= CLASSIFICATION_CONFIDENCE_THRESHOLD ? classified : null;
  const translation: Translation | null = translated !== null && nonBlank(translated.text) ? translated : null;
  const labels = (classification?.labels ?? []).filter((label) => label.trim() !== '');
  const sourceLanguage = nonBlank(translation?.sourceLanguage) ? translation.sourceLanguage : classification?.sourceLanguage;

  const enrichment: ClipEnrichment = {
    clipId: clip.id,
    ...(ocrText === undefined ? {} : { ocrText }),
    ...(ocrText !== undefined && recognised?.confidence !== undefined ? { ocrConfidence: recognised.confidence } : {}),
    ...(ocrText === undefined ? {} : optional('ocrScript', recognised?.script ?? detectTextScript(ocrText))),
    ...(translation === null ? {} : { translatedText: translation.text.trim(), targetLanguage: input.targetLanguage }),
    ...optional('sourceLanguage', sourceLanguage),
    ...(labels.length === 0 ? {} : { labels }),
    ...optional('classificationConfidence', classification?.confidence),
    ...optional('suggestedType', classification?.suggestedType),
    ...optional('suggestedTypeConfidence', classification?.suggestedTypeConfidence),
    ...optional('intent', classification?.intent),
    ...(link === undefined ? {} : { link }),
    model: embeddingModelDescriptor.assetId,
    updatedAt: input.now,
  };
  if (enrichmentSearchText(enrichment) === '') return { enrichment: null, ocrAnswered, classification: null };
  return { enrichment, ocrAnswered, classification };
}

function optional<K extends string, V>(key: K, value: V | null | undefined): { [P in K]?: V } {
  return value === undefined || value === null || value === '' ? {} : ({ [key]: value } as { [P in K]?: V });
}
