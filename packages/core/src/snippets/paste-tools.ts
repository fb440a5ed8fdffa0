// What pasting a snippet needs from this module, in the shape the platform bridge's paste takes:
// placeholders, the fill-in dialog, expansion, allowed applications and smart paste.

import type { BridgeClip, SnippetTools } from '../platform/paste.ts';
import { recordClipType } from '../records/kinds.ts';
import { applyTransform } from '../transforms/apply.ts';
import { smartPasteRule } from '../transforms/smart-paste.ts';
import { expandSnippet } from './expand.ts';
import { hasSnippetPlaceholders, snippetPlaceholderNames } from './grammar.ts';
import { normalizeSnippetSettings, snippetAllowedIn, snippetAvailabilityText } from './settings.ts';

export interface FillSnippetOptions {
  readonly clipboard: string | null;
  readonly variables: Readonly<Record<string, string>>;
}

/** Shows the fill-in dialog: the values typed by label, or undefined when it was cancelled. */
export type FillSnippetDialog = (text: string, options: FillSnippetOptions) => Promise<Readonly<Record<string, string>> | undefined>;

const variablesOf = (clip: BridgeClip): Readonly<Record<string, string>> => normalizeSnippetSettings(clip.snippet).variables ?? {};

export function snippetPasteTools(fill: FillSnippetDialog, options: { readonly locale?: string } = {}): SnippetTools {
  return {
    hasPlaceholders: hasSnippetPlaceholders,
    usesClipboard: (text) => snippetPlaceholderNames(text).includes('clipboard'),
    askForFields: (clip, clipboard, text) => fill(text, { clipboard, variables: variablesOf(clip) }),
    expand: (text, fields, clipboard, clip) =>
      expandSnippet(text, { fields, clipboard, variables: variablesOf(clip), ...(options.locale === undefined ? {} : { locale: options.locale }) }),
    smartPasteTransform: (targetApp, kind, text) => smartPasteRule(targetApp, { type: recordClipType(kind) ?? kind, content: text }),
    applyTransform: async (name, text) => applyTransform(text, name),
    isAllowedIn: (allowedApps, targetApp) => snippetAllowedIn({ allowedApps }, { raw: targetApp }),
    unavailableSentence: (clip) => snippetAvailabilityText({ allowedApps: clip.allowedApps ?? clip.snippet?.allowedApps }),
  };
}
