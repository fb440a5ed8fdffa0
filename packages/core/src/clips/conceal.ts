// Concealing and revealing a clip: the changes each makes to the record, and the texts the windows
// show around them. A concealed clip still syncs: its record reaches the other devices with the
// content sealed, and every device shows it masked. Concealing removes the clip's derived
// plaintext (preview, title, AI data, search vector, conflict backups) on this device.

import type { ClipChanges } from '../records/stamping.ts';
import type { ClipMeta, ClipRecord } from '../records/types.ts';
import { countPhrase, previewFor } from './clip-text.ts';

/** The title of a concealed clip. */
export const CONCEALED_TITLE = 'Concealed';

/** The meta keys a concealed clip keeps; every other key is dropped and does not come back. */
const KEPT_META_KEYS: readonly string[] = [
  'sourceApp',
  'sourceDevice',
  'mime',
  'bytes',
  'dimensions',
  'language',
  'languageOverridden',
  'typeOverridden',
  'aiTypeSuggested',
  'sensitiveReason',
  'sensitivity',
  'intentAction',
  'localOnly',
  'copyCount',
  'lastCopiedAt',
  'pasteCount',
  'lastPastedAt',
  'generatedFrom',
  'snippet',
];

/** The meta of a concealed clip: the kept keys, snippet settings without their variables. */
export function concealedMeta(meta: ClipMeta): ClipMeta {
  const kept: Record<string, unknown> = {};
  for (const key of KEPT_META_KEYS) {
    if (meta[key] !== undefined) kept[key] = meta[key];
  }
  const snippet = meta.snippet;
  if (typeof snippet === 'object' && snippet !== null) {
    const { variables: _variables, ...settings } = snippet as Record<string, unknown>;
    kept.snippet = settings;
  }
  return kept as ClipMeta;
}

/** The conceal transform: no preview, the title "Concealed", the meta reduced. Content stays sealed. */
export function concealChanges(clip: Pick<ClipRecord, 'meta'>): ClipChanges {
  return { sensitive: true, preview: '', title: CONCEALED_TITLE, meta: concealedMeta(clip.meta) };
}

/**
 * The reveal transform, given the clip's text: the preview comes back from the text, and a title
 * still "Concealed" becomes the first 60 characters of that preview ("Clip" when it is empty).
 */
export function revealChanges(clip: Pick<ClipRecord, 'type' | 'title' | 'meta'>, text: string): ClipChanges {
  const preview = previewFor(clip.type, text, clip.meta.dimensions);
  const title = clip.title === CONCEALED_TITLE ? Array.from(preview).slice(0, 60).join('') || 'Clip' : clip.title;
  return { sensitive: false, preview, title };
}

// ---------------------------------------------------------------------------------------------
// Texts

/** The conceal choice of the kind menus. */
export const CONCEAL_CHOICE = { label: 'Secret', detail: 'Mask it here and on your other devices' } as const;

/** The privacy row of the clip detail, by the clip's state. */
export const CONCEAL_PRIVACY_LINES = {
  concealed: 'Masked until revealed, here and on your other devices.',
  open: 'Masks it on every device and destroys its derived plaintext.',
} as const;

/** What concealing means for sync, said wherever concealing is offered. */
export const CONCEAL_SYNC_SENTENCE = 'Concealed clips still sync to your other devices, sealed, and are masked there too.';

export interface ConfirmationText {
  readonly title: string;
  readonly paragraphs: readonly string[];
  readonly confirmLabel: string;
}

/** The confirmation before concealing `count` clips. */
export function concealConfirmation(count: number): ConfirmationText {
  const several = count !== 1;
  return {
    title: several ? `Conceal ${countPhrase(count)}?` : 'Conceal this clip?',
    paragraphs: [
      "Concealing removes every copy of the content that isn't the encrypted clip itself: the cleartext preview and title, any OCR text and translations, the semantic search vector, and the whole edit history. The history is a list of every previous value of the thing you are about to hide.",
      CONCEAL_SYNC_SENTENCE,
    ],
    confirmLabel: several ? `Conceal ${countPhrase(count)}` : 'Conceal',
  };
}

/** The confirmation before revealing `count` clips for good. */
export function revealConfirmation(count: number): ConfirmationText {
  const several = count !== 1;
  const lasting = 'What does not come back is the data concealing removed: OCR text, translations, semantic search vectors, and edit history. Those were deleted, and revealing cannot recreate them.';
  return {
    title: several ? `Stop concealing ${countPhrase(count)}?` : 'Stop concealing this clip?',
    paragraphs: several
      ? [
          'This is not a one-time look. The clips stop being secrets until you conceal them again, their plaintext goes back into previews and search, and they are no longer protected by the reveal check.',
          "Previews and titles come back, because they are re-derived from each clip's own content, which was never destroyed.",
          lasting,
        ]
      : [
          'This is not a one-time look. The clip stops being a secret until you conceal it again, its plaintext goes back into previews and search, and it is no longer protected by the reveal check. To read it once and leave it concealed, use the reveal control on the clip itself.',
          "Its preview and title come back, because they are re-derived from the clip's own content, which was never destroyed.",
          lasting,
        ],
    confirmLabel: several ? `Stop concealing ${countPhrase(count)}` : 'Stop concealing',
  };
}
