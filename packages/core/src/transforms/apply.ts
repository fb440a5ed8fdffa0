// Running the local text transforms: one by id, or every one that suits a clip, with its result.

import type { ClipType } from '../records/kinds.ts';
import { jsonToTypeDeclaration, stripCodeComments } from '../text-tools/code.ts';
import {
  contrastReport,
  formatComposeColor,
  formatHex,
  formatHsl,
  formatOklch,
  formatRgb,
  formatSwiftUiColor,
  parseColor,
  type Color,
} from '../text-tools/color.ts';
import { decodeIdnLink, parseLooseUrl, queryToJson, stripTrackingParams } from '../text-tools/link.ts';
import { TEXT_TRANSFORMS, type TextTransform, type TransformId } from './catalogue.ts';
import { dedent, spacesToTabs, stripAnsi, stripShellPrompt, tabsToSpaces, wrapCodeFence } from './code-cleanup.ts';
import { digestText } from './digest.ts';
import {
  base64Decode,
  base64Encode,
  escapeJsonString,
  escapeRegexTransform,
  inspectJwt,
  unescapeJsonString,
  urlDecode,
  urlEncode,
} from './encoding.ts';
import { dateToUnix, dedupeLines, extractEmails, extractUrls, sortLines, timestampToIso } from './lines.ts';
import { reflowParagraphs, toPlainText } from './markup.ts';
import { csvToMarkdown, formatSql, formatXml, formatYaml, minifyJson, prettyJson } from './structured.ts';

type Transform = (text: string) => string | undefined;

const hostWithoutWww = (url: URL): string => url.hostname.replace(/^www\./i, '');

const escapeHtml = (text: string): string =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** A transform of a loosely written link; the link is written in its normalised form. */
const onUrl =
  (format: (url: URL) => string): Transform =>
  (text) => {
    const url = parseLooseUrl(text);
    return url ? format(url) : undefined;
  };

/** A transform of a colour (CSS names allowed, out-of-range numbers clamped). */
const onColor =
  (format: (color: Color) => string | undefined): Transform =>
  (text) => {
    const color = parseColor(text, { named: true });
    return color ? format(color) : undefined;
  };

/** A conversion offered only for a colour that is not fully opaque. */
const onTranslucent = (format: (color: Color) => string): Transform =>
  onColor((color) => (color.a < 1 ? format(color) : undefined));

const allColorFormats = (color: Color): string =>
  [
    `HEX ${formatHex(color, true)}`,
    `RGB ${formatRgb(color, true)}`,
    `HSL ${formatHsl(color, true)}`,
    `OKLCH ${formatOklch(color)}`,
    `CSS color: ${formatHex(color, true)};`,
    `Compose ${formatComposeColor(color)}`,
    `SwiftUI ${formatSwiftUiColor(color)}`,
  ].join('\n');

const TRANSFORMS: Readonly<Record<TransformId, Transform>> = {
  'plain-text': toPlainText,
  markdown: reflowParagraphs,
  'json-pretty': prettyJson,
  'json-minify': minifyJson,
  'csv-markdown': csvToMarkdown,
  'url-markdown': onUrl((url) => `[${hostWithoutWww(url)}](${url.href})`),
  'url-strip-tracking': stripTrackingParams,
  'url-domain': onUrl(hostWithoutWww),
  'url-query-json': queryToJson,
  'url-html-anchor': onUrl((url) => `<a href="${escapeHtml(url.href)}">${escapeHtml(hostWithoutWww(url))}</a>`),
  'url-punycode-decode': decodeIdnLink,
  'url-encode': urlEncode,
  'url-decode': urlDecode,
  'base64-encode': base64Encode,
  'base64-decode': base64Decode,
  'jwt-inspect': inspectJwt,
  'yaml-format': formatYaml,
  'xml-format': formatXml,
  'sql-format': formatSql,
  'json-to-ts': jsonToTypeDeclaration,
  'escape-json-string': escapeJsonString,
  'unescape-json-string': unescapeJsonString,
  'strip-comments': stripCodeComments,
  dedent,
  'tabs-to-spaces': tabsToSpaces,
  'spaces-to-tabs': spacesToTabs,
  'wrap-code-fence': wrapCodeFence,
  'strip-ansi': stripAnsi,
  'strip-shell-prompt': stripShellPrompt,
  'escape-regex': escapeRegexTransform,
  'line-sort': sortLines,
  'line-dedupe': dedupeLines,
  'extract-urls': extractUrls,
  'extract-emails': extractEmails,
  'timestamp-iso': timestampToIso,
  'timestamp-unix': dateToUnix,
  'color-hex': onColor((color) => formatHex(color)),
  'color-hex-alpha': onTranslucent((color) => formatHex(color, true)),
  'color-rgb': onColor((color) => formatRgb(color)),
  'color-rgba': onTranslucent((color) => formatRgb(color, true)),
  'color-hsl': onColor((color) => formatHsl(color)),
  'color-hsla': onTranslucent((color) => formatHsl(color, true)),
  'color-oklch': onColor(formatOklch),
  'color-swiftui': onColor(formatSwiftUiColor),
  'color-compose': onColor(formatComposeColor),
  'color-css-var': onColor((color) => `--color: ${formatHex(color, true)};`),
  'color-contrast': onColor(contrastReport),
  'color-formats': onColor(allColorFormats),
  sha1: (text) => digestText(text, 'sha1', 'hex'),
  sha256: (text) => digestText(text, 'sha256', 'hex'),
  sha512: (text) => digestText(text, 'sha512', 'hex'),
};

/**
 * The text run through the transform, or undefined when it does not apply (or the id is unknown).
 * A text past the engine's limits (nesting too deep for the stack, a result too long for a string)
 * counts as not applying rather than failing the whole list of suggestions.
 */
export function applyTransform(text: string, id: string): string | undefined {
  if (!Object.hasOwn(TRANSFORMS, id)) return undefined;
  try {
    return TRANSFORMS[id as TransformId](text);
  } catch (error) {
    if (error instanceof RangeError) return undefined;
    throw error;
  }
}

export interface TransformSuggestion {
  readonly id: TransformId;
  readonly label: string;
  readonly output: string;
}

/**
 * The transforms worth offering for a clip: a password is offered only its digests; another kind
 * the general transforms and its own, its own first; no kind, every transform. A transform is
 * offered when it applies and changes the text.
 */
export function suggestTransforms(text: string, options: { readonly type?: ClipType } = {}): TransformSuggestion[] {
  const { type } = options;
  let candidates: readonly TextTransform[];
  if (type === 'password') {
    candidates = TEXT_TRANSFORMS.filter((transform) => transform.category === 'hash');
  } else if (type !== undefined) {
    const own = TEXT_TRANSFORMS.filter((transform) => transform.types?.includes(type));
    const general = TEXT_TRANSFORMS.filter((transform) => transform.types === undefined);
    candidates = [...own, ...general];
  } else {
    candidates = TEXT_TRANSFORMS;
  }
  const suggestions: TransformSuggestion[] = [];
  for (const { id, label } of candidates) {
    const output = applyTransform(text, id);
    if (output !== undefined && output !== text) suggestions.push({ id, label, output });
  }
  return suggestions;
}

export type JsonCheck = { readonly valid: true; readonly value: unknown } | { readonly valid: false; readonly error: string };

/** Whether the text is JSON, with the parser's message when it is not. */
export function parseJsonCheck(text: string): JsonCheck {
  try {
    return { valid: true, value: JSON.parse(text) as unknown };
  } catch (error) {
    const message = error instanceof Error ? error.message : '';
    return { valid: false, error: message === '' ? 'Invalid JSON' : message };
  }
}
