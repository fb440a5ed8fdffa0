// The kind an enrichment's classification may give a clip. Only plain `text` clips change this way,
// never concealed ones or clips whose kind the user chose. A confident "password" conceals the clip
// as a credential; a confident address, code, colour or tracking number retypes it when the text
// bears it out.

import { retypeKinds } from '../capture/classify.ts';
import { looksLikeCodeLine } from '../capture/code-detect.ts';
import { looksLikeAddressWords } from '../capture/places.ts';
import { CONCEALED_TITLE, concealedMeta } from '../clips/conceal.ts';
import { rehashOrKeep } from '../records/hash.ts';
import { intentActionFor } from '../records/kinds.ts';
import type { ClipType } from '../records/kinds.ts';
import type { ClipChanges } from '../records/stamping.ts';
import type { ClipMeta, ClipRecord } from '../records/types.ts';
import type { ClipEnrichment } from '../storage/types.ts';
import type { TextClassification } from './ai-layer.ts';

/** A "password" suggestion conceals a text clip from this confidence on. */
export const CONCEAL_CONFIDENCE = 0.86;
/** Other suggestions retype a text clip from this confidence on. */
export const RETYPE_CONFIDENCE = 0.78;

/** A concealed credential's meta: the conceal transform's, without the language, and marked as the AI's doing. */
function credentialMeta(meta: ClipMeta): ClipMeta {
  const { language: _language, languageOverridden: _overridden, ...kept } = concealedMeta(meta);
  return { ...kept, sensitiveReason: 'credential', sensitivity: 'high', intentAction: 'search', aiTypeSuggested: true };
}

function without(meta: ClipMeta, keys: readonly string[]): Record<string, unknown> {
  const rest: Record<string, unknown> = { ...meta };
  for (const key of keys) delete rest[key];
  return rest;
}

export type KindChange =
  /** Conceal as a credential: write the changes, then delete the clip's enrichment and conflict backups. */
  | { readonly conceal: true; readonly changes: ClipChanges }
  | { readonly conceal: false; readonly changes: ClipChanges };

/**
 * The change a classification suggests for a clip, or undefined. `text` is the clip's plain text;
 * `classification` the classifier's own answer (its language and colour).
 */
export function suggestedKindChange(
  clip: ClipRecord,
  enrichment: Pick<ClipEnrichment, 'suggestedType' | 'suggestedTypeConfidence' | 'classificationConfidence'>,
  classification: Pick<TextClassification, 'language' | 'colorHex'> | null,
  text: string,
): KindChange | undefined {
  if (clip.sensitive || clip.meta.typeOverridden === true || clip.type !== 'text') return undefined;
  const suggested = enrichment.suggestedType;
  const confidence = enrichment.suggestedTypeConfidence ?? enrichment.classificationConfidence ?? 0;

  if (suggested === 'password') {
    if (confidence < CONCEAL_CONFIDENCE) return undefined;
    return {
      conceal: true,
      changes: {
        type: 'password',
        sensitive: true,
        preview: '',
        title: CONCEALED_TITLE,
        html: undefined,
        hash: rehashOrKeep('password', text, clip.hash),
        meta: credentialMeta(clip.meta),
      },
    };
  }

  if (suggested === undefined || !retypeKinds.has(suggested as ClipType) || confidence < RETYPE_CONFIDENCE) return undefined;
  const kind = suggested as ClipType;
  if (kind === 'address' && !looksLikeAddressWords(text)) return undefined;
  if (kind === 'code' && !looksLikeCodeLine(text)) return undefined;
  const colour = classification?.colorHex;
  if (kind === 'color' && (typeof colour !== 'string' || colour === '')) return undefined;

  let meta: Record<string, unknown> = { ...clip.meta, intentAction: intentActionFor(kind), aiTypeSuggested: true };
  if (kind === 'code') {
    if (typeof classification?.language === 'string' && classification.language !== '') meta.language = classification.language;
  } else {
    meta = without(meta as ClipMeta, ['language', 'languageOverridden']);
  }
  if (kind === 'color') meta.colorHex = colour;
  else meta = without(meta as ClipMeta, ['colorHex']);
  if (kind === 'address') meta = without(meta as ClipMeta, ['domain']);
  return { conceal: false, changes: { type: kind, hash: rehashOrKeep(kind, text, clip.hash), meta: meta as ClipMeta } };
}
