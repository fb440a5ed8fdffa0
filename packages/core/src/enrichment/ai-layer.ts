// What the library's enrichment asks of the AI layer: recognising text in pictures, classifying and
// translating text, fetching link previews, which of those this computer can do, and whether AI work
// may run now under the power and network settings.
//
// Everything goes through the back end's on-device models: `ai_model_info` says which exist (cached
// for the page until `resetAiCapabilities`), `classify_text` and `ocr_image` answer, and translation
// has no model on this platform. Failures of the capability question and of embedding never surface:
// they give the defaults and null.

import { invoke as shellInvoke, isDesktopShell } from '../transport/shell.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import { fetchLinkPreview } from './link-previews.ts';
import type { LinkPreview } from './link-previews.ts';
import type { SettingsDocument } from '../settings/document.ts';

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
  /** The language the text is written in, when the classifier could tell. */
  readonly sourceLanguage?: string;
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
  readonly embeddings?: boolean;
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

/** The embedding model whose vectors the library stores. Its `assetId` names the model of every enrichment. */
export const embeddingModelDescriptor = {
  id: 'sentence-transformers/all-MiniLM-L6-v2',
  assetId: 'all-MiniLM-L6-v2-onnx-int8',
  dimensions: 384,
  queryPrefix: '',
  passagePrefix: '',
} as const;

/** What `ai_model_info` answers, over the defaults. */
export interface AiModelInfo extends AiCapabilities {
  readonly embeddings: boolean;
  readonly embeddingVersion?: string;
  readonly [key: string]: unknown;
}

export const defaultAiCapabilities: AiModelInfo = { embeddings: false, classification: false, ocr: false, translation: false };

/** The part of the page's language tag before the first "-", in lower case ("en" when there is none). */
export function preferredLanguage(): string {
  const language = typeof navigator === 'undefined' ? '' : String(navigator.language ?? '');
  const head = language.split('-')[0]!.trim().toLowerCase();
  return head === '' ? 'en' : head;
}

// Every cache of this page, so that one reset (the AI settings panel's refresh) reaches them all.
const pageCaches = new Set<AiCapabilityCache>();

/** A capability cache of this page (each window has its own). */
export class AiCapabilityCache {
  readonly #invoke: InvokeCommand | undefined;
  #pending: Promise<AiModelInfo> | undefined;

  constructor(invoke: InvokeCommand | undefined) {
    this.#invoke = invoke;
    pageCaches.add(this);
  }

  /** The capabilities; a success stays cached until `reset`, a failure gives the defaults and is asked again. */
  get(): Promise<AiModelInfo> {
    const invoke = this.#invoke;
    if (invoke === undefined) return Promise.resolve(defaultAiCapabilities);
    if (this.#pending === undefined) {
      const request = invoke('ai_model_info', {}).then(
        (reply) => ({ ...defaultAiCapabilities, ...(typeof reply === 'object' && reply !== null ? (reply as Partial<AiModelInfo>) : {}) }),
        (error: unknown) => {
          if (this.#pending === request) this.#pending = undefined;
          throw error;
        },
      );
      this.#pending = request;
    }
    return this.#pending.catch(() => defaultAiCapabilities);
  }

  reset(): void {
    this.#pending = undefined;
  }
}

let pageCache: AiCapabilityCache | undefined;

/** What this computer's models can do, asked of the back end once until `resetAiCapabilities`. */
export function aiCapabilities(): Promise<AiModelInfo> {
  pageCache ??= new AiCapabilityCache(isDesktopShell() ? (command, args, options) => shellInvoke(command, args, options) : undefined);
  return pageCache.get();
}

/** Forgets every cached answer of this page, so the next question asks the back end again. */
export function resetAiCapabilities(): void {
  for (const cache of pageCaches) cache.reset();
}

function readClassification(reply: unknown): TextClassification | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const value = reply as Record<string, unknown>;
  const number = (key: string) => (typeof value[key] === 'number' ? { [key]: value[key] as number } : {});
  const text = (key: string) => (typeof value[key] === 'string' && value[key] !== '' ? { [key]: value[key] as string } : {});
  return {
    labels: Array.isArray(value.labels) ? value.labels.filter((label): label is string => typeof label === 'string') : [],
    ...number('confidence'),
    ...text('suggestedType'),
    ...number('suggestedTypeConfidence'),
    ...text('sourceLanguage'),
  };
}

/** The providers over the back end's commands; `capabilities` decides which answer at all. */
export function shellAiProvider(call: InvokeCommand | undefined, capabilities: () => Promise<AiCapabilities>): AiProvider {
  return {
    classifyText: async (text) => {
      if (call === undefined || !(await capabilities()).classification) return null;
      return readClassification(await call('classify_text', { text }));
    },
    ocrImage: async (bytes) => {
      if (call === undefined || !(await capabilities()).ocr) return null;
      const reply = await call('ocr_image', bytes);
      return { text: typeof reply === 'string' ? reply : '' };
    },
    translateText: async (text, targetLanguage) => {
      if (call === undefined || !(await capabilities()).translation) return null;
      const reply = (await call('translate_text', { text, targetLanguage })) as Partial<Translation> | null;
      if (typeof reply?.text !== 'string') return null;
      return { text: reply.text, sourceLanguage: String(reply.sourceLanguage ?? ''), targetLanguage };
    },
    fetchLinkPreview: (url) => fetchLinkPreview(url, call),
  };
}

/** The embedding of a text through the back end, or null (outside the shell, without a model, on any failure). */
export async function embedText(invoke: InvokeCommand | undefined, text: string, kind: 'passage' | 'query' = 'passage'): Promise<number[] | null> {
  if (invoke === undefined) return null;
  try {
    const reply = await invoke('embed_search_text', { text, kind });
    return Array.isArray(reply) && reply.length > 0 && reply.every((value) => typeof value === 'number') ? (reply as number[]) : null;
  } catch {
    return null;
  }
}

/** The window's AI layer over the back end; `allowed` is the run gate's answer for background work. */
export function shellAiLayer(
  invoke: InvokeCommand | undefined,
  allowed: (settings: SettingsDocument) => Promise<boolean>,
  cache: AiCapabilityCache = new AiCapabilityCache(invoke),
): AiLayer {
  const capabilities = () => cache.get();
  return {
    provider: shellAiProvider(invoke, capabilities),
    capabilities,
    mayRunNow: allowed,
    userLanguage: preferredLanguage,
  };
}
