// Building one clip's enrichment from the abilities it is offered: text recognition of a picture,
// classification and translation of its text, and the preview of a link's page. The caller decides
// which abilities the settings allow; an ability also runs only when this computer's models provide
// it. Provider errors reach the caller; a preview that cannot be fetched is simply absent.

import { isPreviewBlocked, mayLeaveDevice, previewAddressOf, storeLinkPreviewImages } from './link-previews.ts';
import type { PictureBytes, StoreLinkImage } from './link-previews.ts';
import type { ClipRecord } from '../records/types.ts';
import type { ClipEnrichment, LinkPreviewRecord } from '../storage/types.ts';
import type { AiLayer, RecognisedText, TextClassification, Translation } from './ai-layer.ts';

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
export async function buildEnrichment(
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
  const subject = clip.type === 'image' ? (ocrText ?? '') : input.text;

  let classification: TextClassification | null = null;
  if (abilities.classification && capabilities.classification && nonBlank(subject)) {
    classification = await provider.classifyText(subject);
  }
  let translation: Translation | null = null;
  if (abilities.translation && capabilities.translation && nonBlank(subject)) {
    translation = await provider.translateText(subject, input.targetLanguage);
  }

  let link: LinkPreviewRecord | undefined;
  if (clip.type === 'link' && abilities.linkPreviews && mayLeaveDevice(leavingFlags(clip), 'external-provider')) {
    const address = previewAddressOf(clip, input.text);
    if (address !== undefined && !isPreviewBlocked(address, input.blockedPreviewDomains)) {
      const preview = await provider.fetchLinkPreview(address);
      if (preview !== null) link = await storeLinkPreviewImages(preview, input.storeLinkImage);
    }
  }

  if (ocrText === undefined && classification === null && translation === null && link === undefined) {
    return { enrichment: null, ocrAnswered, classification: null };
  }
  const models = [
    ocrText === undefined ? undefined : (recognised?.model ?? 'ocr'),
    classification === null ? undefined : (classification.model ?? 'classifier'),
    translation === null ? undefined : (translation.model ?? 'translator'),
    link === undefined ? undefined : 'link-preview',
  ].filter((model): model is string => model !== undefined);

  const enrichment: ClipEnrichment = {
    clipId: clip.id,
    ...(ocrText === undefined ? {} : { ocrText }),
    ...(ocrText !== undefined && recognised?.confidence !== undefined ? { ocrConfidence: recognised.confidence } : {}),
    ...(ocrText !== undefined && recognised?.script !== undefined ? { ocrScript: recognised.script } : {}),
    ...(translation === null
      ? {}
      : { translatedText: translation.text, sourceLanguage: translation.sourceLanguage, targetLanguage: translation.targetLanguage }),
    ...(classification?.labels === undefined ? {} : { labels: [...classification.labels] }),
    ...(classification?.confidence === undefined ? {} : { classificationConfidence: classification.confidence }),
    ...(classification?.suggestedType === undefined ? {} : { suggestedType: classification.suggestedType }),
    ...(classification?.suggestedTypeConfidence === undefined ? {} : { suggestedTypeConfidence: classification.suggestedTypeConfidence }),
    ...(classification?.intent === undefined ? {} : { intent: classification.intent }),
    ...(link === undefined ? {} : { link }),
    model: models.join('+'),
    updatedAt: input.now,
  };
  return { enrichment, ocrAnswered, classification };
}
