// Changing a clip's kind (`setClipType`): to a kind the user chose, or "auto", which asks the
// classifier again and, for plain text, code and addresses, the on-device AI classifier.

import { classifyContent } from '../capture/classify.ts';
import { looksLikeCode } from '../capture/code-detect.ts';
import { containsAddress } from '../capture/places.ts';
import { rehashOrKeep } from '../records/hash.ts';
import { intentActionFor, recordClipType } from '../records/kinds.ts';
import type { ClipType } from '../records/kinds.ts';
import { stampEdit } from '../records/stamping.ts';
import type { ClipMeta } from '../records/types.ts';
import type { ClipEnrichment } from '../storage/types.ts';
import { commitClips, isoNow, readClipText } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';
import { UNKNOWN_KIND } from './edits.ts';

export const CLIP_NOT_HERE_YET = 'This clip is not available on this device yet.';
export const SENSITIVE_FOUND = 'Vondo found sensitive content. Use Conceal to protect it.';
export const AI_CREDENTIAL_FOUND = 'AI found a possible credential. Use Conceal to protect it.';

/** The AI classifier's suggestion for a text (the on-device model's answer). */
export interface AiTypeSuggestion {
  readonly suggestedType?: string;
  readonly suggestedTypeConfidence?: number;
  readonly confidence?: number;
}

/** Asks the on-device AI classifier; undefined when it has no answer. */
export type AiTextClassifier = (text: string) => Promise<AiTypeSuggestion | undefined>;

/** Until local AI hands in its classifier, there is no suggestion. */
export const noAiClassifier: AiTextClassifier = async () => undefined;

/** Confidence at or above which an AI suggestion decides (a snippet needs less). */
export const AI_KIND_CONFIDENCE = 0.78;
export const AI_SNIPPET_CONFIDENCE = 0.72;

/** Kinds the classifier is asked about on "auto", and kinds it may turn a clip into. */
const AI_ASKED: ReadonlySet<ClipType> = new Set<ClipType>(['text', 'code', 'address']);
const AI_KINDS: ReadonlySet<string> = new Set(['text', 'address', 'code', 'color', 'tracking']);

function confidenceOf(suggestion: AiTypeSuggestion): number {
  const value = suggestion.suggestedTypeConfidence ?? suggestion.confidence ?? 0;
  return Number.isFinite(value) ? value : 0;
}

function without(meta: Record<string, unknown>, ...keys: string[]): void {
  for (const key of keys) delete meta[key];
}

/**
 * Sets a clip's kind. Missing or concealed clips do nothing, as does "auto" for a blank text.
 * Refuses with a message (nothing written) when the text turns out to be a secret, or when the clip's
 * content lives in a blob that is not on this device yet.
 */
export async function setClipType(host: EditHost, classifyText: AiTextClassifier, id: string, requested: string): Promise<void> {
  const auto = requested === 'auto';
  const chosen = auto ? undefined : recordClipType(requested);
  if (!auto && chosen === undefined) throw new RangeError(UNKNOWN_KIND);

  const engine = await host.engine();
  const clip = await engine.storage.getClip(id);
  if (clip === null || clip.sensitive) return;
  const text = await readClipText(engine, host.codec, clip);
  if (text === undefined) {
    if (clip.blob !== undefined) throw new Error(CLIP_NOT_HERE_YET);
  }
  const plain = text ?? '';
  if (auto && plain.trim() === '') return;

  const mime = typeof clip.meta.mime === 'string' ? clip.meta.mime : undefined;
  const classified = classifyContent({
    content: plain,
    ...(mime === undefined ? {} : { mime }),
    isFile: clip.type === 'file',
    isImage: clip.type === 'image',
  });
  let kind: ClipType;
  let aiSuggested = false;
  let snippet = clip.meta.snippet;
  if (chosen !== undefined) {
    kind = chosen;
  } else {
    if (classified.sensitive === true || classified.sensitivity !== undefined || classified.type === 'password') {
      throw new Error(SENSITIVE_FOUND);
    }
    kind = classified.type;
    if (AI_ASKED.has(kind) && host.settings().aiClassificationEnabled) {
      const suggestion = await classifyText(plain).catch(() => undefined);
      if (suggestion !== undefined) {
        const confidence = confidenceOf(suggestion);
        const suggested = suggestion.suggestedType;
        if (suggested === 'password' && confidence >= AI_KIND_CONFIDENCE) throw new Error(AI_CREDENTIAL_FOUND);
        if (suggested === 'snippet' && confidence >= AI_SNIPPET_CONFIDENCE) {
          snippet = typeof snippet === 'object' && snippet !== null ? snippet : {};
          aiSuggested = true;
        } else if (suggested !== undefined && AI_KINDS.has(suggested) && confidence >= AI_KIND_CONFIDENCE) {
          const looksRight =
            (suggested !== 'address' || containsAddress(plain)) && (suggested !== 'code' || looksLikeCode(plain));
          if (looksRight) {
            kind = suggested as ClipType;
            aiSuggested = true;
          }
        }
      }
    }
  }

  const meta: Record<string, unknown> = { ...clip.meta, intentAction: intentActionFor(kind) };
  if (chosen !== undefined) meta.typeOverridden = true;
  else without(meta, 'typeOverridden');
  if (aiSuggested) meta.aiTypeSuggested = true;
  else without(meta, 'aiTypeSuggested');
  if (snippet === undefined) without(meta, 'snippet');
  else meta.snippet = snippet;
  if (kind === 'link' && classified.domain !== undefined) meta.domain = classified.domain;
  else without(meta, 'domain');
  without(meta, 'language', 'languageOverridden');
  if (kind === 'code' && classified.language !== undefined) meta.language = classified.language;
  if (kind === 'color') meta.colorHex = classified.colorHex ?? plain.trim().toLowerCase();
  else without(meta, 'colorHex');

  const unchanged =
    clip.type === kind &&
    (clip.meta.typeOverridden === true) === (chosen !== undefined) &&
    (clip.meta.aiTypeSuggested === true) === aiSuggested &&
    (clip.meta.snippet !== undefined) === (snippet !== undefined);
  if (unchanged) return;

  const now = isoNow(host);
  const edited = stampEdit(clip, { type: kind, hash: rehashOrKeep(kind, plain, clip.hash), meta: meta as ClipMeta }, engine.clock.tick(), now);
  await commitClips(engine, [edited]);

  const enrichment = await engine.storage.getClipAiEnrichment(id);
  if (enrichment !== null) {
    const { suggestedType: _type, suggestedTypeConfidence: _confidence, link, ...kept } = enrichment;
    const updated: ClipEnrichment = { ...kept, ...(kind === 'link' && link !== undefined ? { link } : {}), updatedAt: now };
    await engine.storage.saveClipAiEnrichment(updated);
  }
  if (chosen !== undefined && chosen !== clip.type) {
    await engine.storage.saveAiFeedback({ clipId: id, kind: 'wrong-type', createdAt: now });
  }
  await host.publishClipChanges([id]);
  host.pushSync();
}
