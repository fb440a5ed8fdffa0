// The clip detail's plain facts: the types a clip can be given, the failure texts of the type change and
// the picture, what the panel edits of a clip, and a snippet's paste preview.
import { expandSnippet } from '@vondo/core/snippets/expand';
import { snippetFieldLabels } from '@vondo/core/snippets/grammar';
import type { CardClip } from '../cards/card-text.ts';

export type ChosenType = 'text' | 'link' | 'code' | 'email' | 'phone' | 'address' | 'color' | 'tracking' | 'auto';

export const TYPE_CHOICES: readonly { type: Exclude<ChosenType, 'auto'>; kind: string; label: string; detail: string }[] = [
  { type: 'text', kind: 'text', label: 'Text', detail: 'Notes and plain text' },
  { type: 'link', kind: 'link', label: 'Link', detail: 'A website or URL' },
  { type: 'code', kind: 'code', label: 'Code', detail: 'Source code or commands' },
  { type: 'email', kind: 'email', label: 'Email', detail: 'An email address' },
  { type: 'phone', kind: 'phone', label: 'Phone', detail: 'A phone number' },
  { type: 'address', kind: 'address', label: 'Address', detail: 'A physical location' },
  { type: 'color', kind: 'color', label: 'Color', detail: 'A color value' },
  { type: 'tracking', kind: 'text', label: 'Tracking number', detail: 'A parcel tracking code' },
];

export const TYPE_CHANGE_FAILED = 'Vondo could not change this clip type.';
export const PICTURE_FAILED = 'Vondo couldn’t open this picture.';

/** Asks the open panel to close as its own close button does (saving first). */
export const CLOSE_REQUEST = 'vondo:clip-detail-close';

/** A clip whose text was lost in an earlier sync: only its preview line is left. */
export function lostContent(clip: CardClip): boolean {
  return clip.body === '' && clip.concealed !== true && clip.kind !== 'image' && clip.kind !== 'file' && clip.preview.trim() !== '';
}

/** The text the panel edits: the body, or the preview line when that is all there is. */
export const workingTextOf = (clip: CardClip): string => (lostContent(clip) ? clip.preview : (clip.body ?? clip.preview));

/** A snippet as it would paste: a stand-in clipboard text, its variables, and each field as its label in brackets. */
export function previewSnippet(text: string, variables: Readonly<Record<string, string>> | undefined): string {
  const fields = Object.fromEntries(snippetFieldLabels(text).map((label) => [label, `[${label}]`]));
  try {
    return expandSnippet(text, { clipboard: 'Clipboard text', fields, ...(variables === undefined ? {} : { variables }) }).text;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}
