// What the library's enrichment asks of the AI layer: recognising text in pictures, classifying and
// translating text, fetching link previews, which of those this computer can do, and whether AI work
// may run now under the power and network settings.
//
// Link previews are real here (the back end's fetcher). Text recognition, classification and
// translation belong to the local-AI models; until those are handed in, `waitingAiLayer` reports
// them unavailable (so enrichment never offers them) and its members reject if called anyway. Its run
// check applies the run conditions to a page that observes nothing yet, so a restriction waits only
// for a violation someone has seen.

import { checkRunConditions, NOTHING_OBSERVED } from '../ai/run-conditions.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import { fetchLinkPreview } from './link-previews.ts';
import type { LinkPreview } from './link-previews.ts';
import type { SettingsDocument } from '../settings/document.ts';

/** What the AI layer waits for, until the local-AI models are handed in. */
export const WAITING_AI = 'local AI (text recognition, classification, translation, power and network conditions)';

export interface RecognisedText {
  readonly text: string;
  readonly confidence?: number;
  readonly script?: string;
  /** The model that answered. */
  readonly model?: string;
}

export interface TextClassification {
  readonly suggestedType?: string;
  readonly suggestedTypeConfidence?: number;
  readonly confidence?: number;
  readonly labels?: readonly string[];
  readonly intent?: string;
  /** The programming language, for a suggestion of code. */
  readonly language?: string;
  /** The colour, for a suggestion of a colour ("#rrggbb"). */
  readonly colorHex?: string;
  readonly model?: string;
}

export interface Translation {
  readonly text: string;
  readonly sourceLanguage: string;
  readonly targetLanguage: string;
  readonly model?: string;
}

/** The AI bridge enrichment uses. Each member answers null when it found nothing; errors reject. */
export interface AiProvider {
  ocrImage(bytes: Uint8Array, mime: string): Promise<RecognisedText | null>;
  classifyText(text: string): Promise<TextClassification | null>;
  /** Null when the text needs no translation into the target language. */
  translateText(text: string, targetLanguage: string): Promise<Translation | null>;
  fetchLinkPreview(url: string): Promise<LinkPreview | null>;
}

/** Which abilities the models on this computer provide. */
export interface AiCapabilities {
  readonly ocr: boolean;
  readonly classification: boolean;
  readonly translation: boolean;
}

export interface AiLayer {
  readonly provider: AiProvider;
  capabilities(): Promise<AiCapabilities>;
  /** Whether AI work may run now under the battery, charging, network, idle and thermal settings. */
  mayRunNow(settings: SettingsDocument): Promise<boolean>;
  /** The target language of translations. */
  userLanguage(): string;
}

function waiting(feature: string): Promise<never> {
  return Promise.reject(new Error(`${feature} isn't available in this version of Vondo yet.`));
}

/** The user's language as the page reports it ("en" when it reports none). */
export function pageLanguage(): string {
  const language = typeof navigator === 'undefined' ? undefined : navigator.language;
  return typeof language === 'string' && language !== '' ? language : 'en';
}

/** The AI layer until the local-AI models are handed in: link previews through the back end, nothing else. */
export function waitingAiLayer(invoke: InvokeCommand | undefined): AiLayer {
  return {
    provider: {
      ocrImage: () => waiting('Text recognition'),
      classifyText: () => waiting('Text classification'),
      translateText: () => waiting('Translation'),
      fetchLinkPreview: (url) => fetchLinkPreview(url, invoke),
    },
    capabilities: async () => ({ ocr: false, classification: false, translation: false }),
    mayRunNow: async (settings) => checkRunConditions(settings, NOTHING_OBSERVED).allowed,
    userLanguage: pageLanguage,
  };
}
