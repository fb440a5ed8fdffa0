// The local text transforms, in the order the clip detail lists them. Every one runs synchronously
// in the front end without a model; `applyTransform` (apply.ts) holds their behaviour.

import type { ClipType } from '../records/kinds.ts';

export type TransformCategory = 'format' | 'convert' | 'extract' | 'inspect' | 'encode' | 'hash';

export interface TextTransform {
  readonly id: TransformId;
  readonly label: string;
  readonly category: TransformCategory;
  /** The clip kinds the transform is meant for; absent means any kind. */
  readonly types?: readonly ClipType[];
  /** Shown beside the transform's result. */
  readonly warning?: string;
}

export const TRANSFORM_IDS = [
  'plain-text',
  'markdown',
  'json-pretty',
  'json-minify',
  'csv-markdown',
  'url-markdown',
  'url-strip-tracking',
  'url-domain',
  'url-query-json',
  'url-html-anchor',
  'url-punycode-decode',
  'url-encode',
  'url-decode',
  'base64-encode',
  'base64-decode',
  'jwt-inspect',
  'yaml-format',
  'xml-format',
  'sql-format',
  'json-to-ts',
  'escape-json-string',
  'unescape-json-string',
  'strip-comments',
  'dedent',
  'tabs-to-spaces',
  'spaces-to-tabs',
  'wrap-code-fence',
  'strip-ansi',
  'strip-shell-prompt',
  'escape-regex',
  'line-sort',
  'line-dedupe',
  'extract-urls',
  'extract-emails',
  'timestamp-iso',
  'timestamp-unix',
  'color-hex',
  'color-hex-alpha',
  'color-rgb',
  'color-rgba',
  'color-hsl',
  'color-hsla',
  'color-oklch',
  'color-swiftui',
  'color-compose',
  'color-css-var',
  'color-contrast',
  'color-formats',
  'sha1',
  'sha256',
  'sha512',
] as const;

export type TransformId = (typeof TRANSFORM_IDS)[number];

export function isTransformId(value: unknown): value is TransformId {
  return typeof value === 'string' && (TRANSFORM_IDS as readonly string[]).includes(value);
}

export const PUNYCODE_WARNING =
  'This domain uses characters that can imitate another domain. Check it before trusting the link.';
export const JWT_WARNING =
  'UNVERIFIED: decoded claims are untrusted until the signature is verified with the correct key.';

const LINK: readonly ClipType[] = ['link'];
const CODE: readonly ClipType[] = ['code'];
const COLOR: readonly ClipType[] = ['color'];

export const TEXT_TRANSFORMS: readonly TextTransform[] = [
  { id: 'plain-text', label: 'Plain text', category: 'format' },
  { id: 'markdown', label: 'Markdown', category: 'format' },
  { id: 'json-pretty', label: 'Format JSON', category: 'format' },
  { id: 'json-minify', label: 'Minify JSON', category: 'format' },
  { id: 'csv-markdown', label: 'CSV → table', category: 'format' },
  { id: 'url-markdown', label: 'URL → link', category: 'format', types: LINK },
  { id: 'url-strip-tracking', label: 'Remove tracking', category: 'convert', types: LINK },
  { id: 'url-domain', label: 'Domain only', category: 'extract', types: LINK },
  { id: 'url-query-json', label: 'Query → JSON', category: 'convert', types: LINK },
  { id: 'url-html-anchor', label: 'HTML link', category: 'format', types: LINK },
  { id: 'url-punycode-decode', label: 'Decode punycode', category: 'inspect', types: LINK, warning: PUNYCODE_WARNING },
  { id: 'url-encode', label: 'URL encode', category: 'encode' },
  { id: 'url-decode', label: 'URL decode', category: 'encode' },
  { id: 'base64-encode', label: 'Base64 encode', category: 'encode' },
  { id: 'base64-decode', label: 'Base64 decode', category: 'encode' },
  { id: 'jwt-inspect', label: 'Inspect JWT', category: 'inspect', warning: JWT_WARNING },
  { id: 'yaml-format', label: 'Format YAML', category: 'format' },
  { id: 'xml-format', label: 'Format XML', category: 'format' },
  { id: 'sql-format', label: 'Format SQL', category: 'format' },
  { id: 'json-to-ts', label: 'JSON → TypeScript', category: 'convert', types: CODE },
  { id: 'escape-json-string', label: 'Escape for JSON', category: 'encode', types: CODE },
  { id: 'unescape-json-string', label: 'Unescape JSON string', category: 'encode', types: CODE },
  { id: 'strip-comments', label: 'Strip comments', category: 'format', types: CODE },
  { id: 'dedent', label: 'Remove indentation', category: 'format', types: CODE },
  { id: 'tabs-to-spaces', label: 'Tabs → spaces', category: 'format', types: CODE },
  { id: 'spaces-to-tabs', label: 'Spaces → tabs', category: 'format', types: CODE },
  { id: 'wrap-code-fence', label: 'Wrap in code fence', category: 'format', types: CODE },
  { id: 'strip-ansi', label: 'Strip terminal colors', category: 'format', types: CODE },
  { id: 'strip-shell-prompt', label: 'Strip prompts', category: 'format', types: CODE },
  { id: 'escape-regex', label: 'Escape for regex', category: 'encode', types: CODE },
  { id: 'line-sort', label: 'Sort lines', category: 'format' },
  { id: 'line-dedupe', label: 'Deduplicate lines', category: 'format' },
  { id: 'extract-urls', label: 'Extract URLs', category: 'extract' },
  { id: 'extract-emails', label: 'Extract emails', category: 'extract' },
  { id: 'timestamp-iso', label: 'Timestamp → ISO', category: 'convert' },
  { id: 'timestamp-unix', label: 'Date → Unix', category: 'convert' },
  { id: 'color-hex', label: 'HEX', category: 'convert', types: COLOR },
  { id: 'color-hex-alpha', label: 'HEX + alpha', category: 'convert', types: COLOR },
  { id: 'color-rgb', label: 'rgb()', category: 'convert', types: COLOR },
  { id: 'color-rgba', label: 'rgba()', category: 'convert', types: COLOR },
  { id: 'color-hsl', label: 'hsl()', category: 'convert', types: COLOR },
  { id: 'color-hsla', label: 'hsla()', category: 'convert', types: COLOR },
  { id: 'color-oklch', label: 'oklch()', category: 'convert', types: COLOR },
  { id: 'color-swiftui', label: 'SwiftUI Color', category: 'convert', types: COLOR },
  { id: 'color-compose', label: 'Compose Color', category: 'convert', types: COLOR },
  { id: 'color-css-var', label: 'CSS variable', category: 'convert', types: COLOR },
  { id: 'color-contrast', label: 'Contrast check', category: 'inspect', types: COLOR },
  { id: 'color-formats', label: 'All color formats', category: 'convert', types: COLOR },
  { id: 'sha1', label: 'SHA-1', category: 'hash' },
  { id: 'sha256', label: 'SHA-256', category: 'hash' },
  { id: 'sha512', label: 'SHA-512', category: 'hash' },
];

/** The catalogue entry of a transform id, or undefined for an id this build does not know. */
export function transformById(id: string): TextTransform | undefined {
  return TEXT_TRANSFORMS.find((transform) => transform.id === id);
}
