// What the new clip composer decides without drawing: its kinds, the sizes and counts it writes, the
// kind a text will be saved as, whether anything typed would be lost, and the content a kind switch
// leaves behind.
import { classifyContent } from '@vondo/core/capture/classify';
import { kindLabel } from '@vondo/core/records/kinds';
import { expandSnippet } from '@vondo/core/snippets/expand';
import { snippetFieldLabels } from '@vondo/core/snippets/grammar';
import type { SnippetSettings } from '@vondo/core/snippets/settings';
import type { GlyphName } from '../ui/Glyph.tsx';
import { kindGlyph } from '../ui/kinds.ts';

export type ComposerKind = 'text' | 'code' | 'snippet' | 'photo';

export const COMPOSER_KINDS: readonly { readonly kind: ComposerKind; readonly label: string; readonly glyph: GlyphName }[] = [
  { kind: 'text', label: 'Text', glyph: 'letter' },
  { kind: 'code', label: 'Code', glyph: 'code' },
  { kind: 'snippet', label: 'Snippet', glyph: 'lines' },
  { kind: 'photo', label: 'Photo', glyph: 'picture' },
];

/** The largest picture the composer takes: 8 MB. */
export const PICTURE_LIMIT_BYTES = 8 * 1024 * 1024;

export const CURSOR_TOKEN = '{{cursor}}';

/** A picture the composer has read. */
export interface ComposedPicture {
  readonly dataUrl: string;
  readonly bytes: Uint8Array;
  readonly mime: string;
  /** Width "×" height. */
  readonly dimensions: string;
  readonly name: string;
  readonly size: number;
}

/** What the composer hands to its owner to save. */
export type ComposedClip =
  | {
      readonly kind: 'photo';
      readonly title: string;
      readonly body: '';
      readonly image: { readonly dataUrl: string; readonly bytes: Uint8Array; readonly mime: string; readonly dimensions: string };
    }
  | {
      readonly kind: 'text' | 'code' | 'snippet';
      readonly title: string;
      readonly body: string;
      readonly language?: string;
      readonly snippet?: SnippetSettings;
    };

/** "512 B", "13 KB", "8.0 MB": powers of 1,024, megabytes with one decimal. */
export function composerByteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The refusal of a picture over the limit. */
export function pictureTooLarge(bytes: number): string {
  return `That image is ${composerByteSize(bytes)}. The limit is 8 MB.`;
}

/** "1 char", "1,204 chars · 3 lines". */
export function contentCounts(content: string): string {
  const characters = Array.from(content).length;
  const lines = content.split('\n').length;
  const count = `${new Intl.NumberFormat(undefined).format(characters)} char${characters === 1 ? '' : 's'}`;
  return lines > 1 ? `${count} · ${new Intl.NumberFormat(undefined).format(lines)} lines` : count;
}

/**
 * The kind a text typed in the Text tab will be saved as, when it is neither text nor code: the
 * label and glyph the tab shows instead of "Text". Secrets and anything with a sensitivity stay text.
 */
export function detectedKind(content: string): { readonly type: string; readonly label: string; readonly glyph: GlyphName } | undefined {
  if (content.trim() === '') return undefined;
  const result = classifyContent({ content });
  if (result.sensitive === true || result.sensitivity !== undefined) return undefined;
  if (result.type === 'text' || result.type === 'code' || result.type === 'tracking') return undefined;
  return { type: result.type, label: kindLabel(result.type), glyph: kindGlyph(result.type) };
}

/** The content after switching from `from` to `to`: a blank snippet gets the cursor, an untouched one loses it. */
export function contentAfterSwitch(content: string, from: ComposerKind, to: ComposerKind): string {
  if (to === 'snippet' && content.trim() === '') return CURSOR_TOKEN;
  if (from === 'snippet' && to !== 'snippet' && content.trim() === CURSOR_TOKEN) return '';
  return content;
}

/** Whether closing now would lose something the user wrote or picked. */
export function hasUnsavedInput(state: { readonly kind: ComposerKind; readonly title: string; readonly content: string; readonly picture: unknown }): boolean {
  if (state.title.trim() !== '' || state.picture !== null) return true;
  if (state.kind === 'snippet' && state.content === CURSOR_TOKEN) return false;
  return state.content.trim() !== '';
}

/** A snippet as it would paste: a stand-in clipboard text, its variables, each field as its label in brackets. */
export function snippetPreview(content: string, variables: Readonly<Record<string, string>> | undefined): string {
  const fields = Object.fromEntries(snippetFieldLabels(content).map((label) => [label, `[${label}]`]));
  try {
    return expandSnippet(content, { clipboard: 'Clipboard text', fields, ...(variables === undefined ? {} : { variables }) }).text;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}
