// Expansion of a snippet's placeholders at paste time, and the caret position it leaves.

import { v7 as uuidv7 } from 'uuid';
import { inputField, isBareField, replaceTokens } from './grammar.ts';
import type { SnippetToken } from './grammar.ts';

export interface ExpandOptions {
  /** The moment the dates and times show; now when absent. */
  readonly now?: Date | number;
  /** A new id for every `uuid` token; version-7 UUIDs when absent. */
  readonly uuid?: () => string;
  /** The language tag of dates without their own argument; the platform's when absent. */
  readonly locale?: string;
  /** Typed values of the fill-in fields, by label. */
  readonly fields?: Readonly<Record<string, string>>;
  /** The clipboard's text; empty when there is none. */
  readonly clipboard?: string | null;
  readonly variables?: Readonly<Record<string, string>>;
}

export interface ExpandedSnippet {
  readonly text: string;
  /** Characters (UTF-16 code units) between the caret and the end of the text; null without a caret. */
  readonly cursorOffset: number | null;
}

export class SnippetLocaleError extends Error {
  override readonly name = 'SnippetLocaleError';
}

const MARKER = '\u0000';
const withoutMarkers = (value: string): string => value.replaceAll(MARKER, '');

function own(record: Readonly<Record<string, string>> | undefined, key: string): string | undefined {
  if (record === undefined || !Object.hasOwn(record, key)) return undefined;
  const value = record[key];
  return typeof value === 'string' ? value : undefined;
}

const STYLES: Readonly<Record<string, Intl.DateTimeFormatOptions>> = {
  date: { dateStyle: 'short' },
  time: { timeStyle: 'short' },
  datetime: { dateStyle: 'short', timeStyle: 'short' },
};

/** The locale a date token uses; a text that is not a language tag fails the whole expansion. */
function localeFor(argument: string | undefined, fallback: string | undefined): string | undefined {
  const tag = argument?.trim() || fallback?.trim() || undefined;
  if (tag === undefined) return undefined;
  try {
    return Intl.getCanonicalLocales(tag)[0];
  } catch {
    throw new SnippetLocaleError(`“${tag}” isn't a language tag, so the date can't be written. Use one like en-GB.`);
  }
}

/**
 * Fills in every placeholder. Values put in (clipboard, fields, variables) lose any U+0000, so only
 * `cursor` tokens place the caret: the first one does, the others are removed.
 * Throws `SnippetLocaleError` for a date argument that is not a language tag.
 */
export function expandSnippet(text: string, options: ExpandOptions = {}): ExpandedSnippet {
  const now = options.now === undefined ? new Date() : new Date(options.now);
  const newId = options.uuid ?? uuidv7;
  const substitute = (token: SnippetToken): string => {
    switch (isBareField(token) ? 'field' : token.key) {
      case 'field':
        return withoutMarkers(own(options.fields, token.name) ?? token.raw);
      case 'date':
      case 'time':
      case 'datetime':
        return new Intl.DateTimeFormat(localeFor(token.argument, options.locale), STYLES[token.key]).format(now);
      case 'clipboard':
        return withoutMarkers(options.clipboard ?? '');
      case 'uuid':
        return newId();
      case 'cursor':
        return MARKER;
      case 'variable': {
        const value = own(options.variables, (token.argument ?? '').trim());
        return value === undefined ? token.raw : withoutMarkers(value);
      }
      case 'input': {
        if (token.argument === undefined) return token.raw;
        const field = inputField(token.argument);
        const value = field.label === '' ? undefined : (own(options.fields, field.label) ?? field.default);
        return value === undefined ? token.raw : withoutMarkers(value);
      }
      default:
        return token.raw;
    }
  };
  // Literal U+0000 in the snippet's own text would pose as a caret marker; it never pastes.
  const pieces = text.split(MARKER).map((part) => replaceTokens(part, substitute));
  const expanded = pieces.join('');
  const caret = expanded.indexOf(MARKER);
  if (caret < 0) return { text: expanded, cursorOffset: null };
  const result = withoutMarkers(expanded);
  return { text: result, cursorOffset: result.length - caret };
}
