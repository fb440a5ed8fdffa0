/** The eleven record kinds of a clip, in the order content hashes are tried. */
export const CLIP_TYPES = [
  'text',
  'link',
  'code',
  'color',
  'email',
  'phone',
  'address',
  'image',
  'file',
  'password',
  'tracking',
] as const;

export type ClipType = (typeof CLIP_TYPES)[number];

export function isClipType(value: unknown): value is ClipType {
  return typeof value === 'string' && (CLIP_TYPES as readonly string[]).includes(value);
}

/** The primary action of a clip of each kind, kept in `meta.intentAction`. */
export type IntentAction = 'open' | 'call' | 'compose' | 'navigate' | 'search';

export function intentActionFor(type: ClipType): IntentAction {
  switch (type) {
    case 'link':
    case 'image':
    case 'file':
      return 'open';
    case 'phone':
      return 'call';
    case 'email':
      return 'compose';
    case 'address':
      return 'navigate';
    default:
      return 'search';
  }
}

/** The kinds lists and cards show. `url` is an older spelling of `link` that is still read. */
export const DISPLAY_KINDS = [
  'text',
  'address',
  'link',
  'code',
  'email',
  'phone',
  'image',
  'file',
  'template',
  'color',
  'secret',
] as const;

export type DisplayKind = (typeof DISPLAY_KINDS)[number];

const DISPLAY_KIND_OF_TYPE: Readonly<Record<ClipType, DisplayKind>> = {
  text: 'text',
  link: 'link',
  code: 'code',
  color: 'color',
  email: 'email',
  phone: 'phone',
  address: 'address',
  image: 'image',
  file: 'file',
  password: 'secret',
  tracking: 'text',
};

/**
 * The display kind of a clip. A `text` or `code` clip that is a snippet shows as `template` unless
 * it is shown masked; a type this build does not know shows as `text`.
 */
export function displayKindOf(
  type: string,
  options: { readonly snippet?: boolean; readonly masked?: boolean } = {},
): DisplayKind {
  if (!isClipType(type)) return 'text';
  if ((type === 'text' || type === 'code') && options.snippet === true && options.masked !== true) {
    return 'template';
  }
  return DISPLAY_KIND_OF_TYPE[type];
}

/** Reads the older spelling `url` as `link`; every other kind is returned as it is. */
export function canonicalClipType(kind: string): string {
  return kind === 'url' ? 'link' : kind;
}

/**
 * Turns a display kind back into the record kind it stands for: `url` is `link`, `secret` is
 * `password`, `template` is `text`. Anything that is not a record kind then gives undefined.
 */
export function recordClipType(kind: string): ClipType | undefined {
  const canonical = canonicalClipType(kind);
  const type = canonical === 'secret' ? 'password' : canonical === 'template' ? 'text' : canonical;
  return isClipType(type) ? type : undefined;
}

const KIND_LABELS: Readonly<Record<DisplayKind | 'url', string>> = {
  text: 'Text',
  address: 'Address',
  link: 'Link',
  url: 'Link',
  code: 'Code',
  email: 'Email',
  phone: 'Phone',
  image: 'Image',
  file: 'File',
  template: 'Snippet',
  color: 'Color',
  secret: 'Secret',
};

/** The label of a display kind for menus, filters and the kind picker; an unknown kind as given. */
export function kindLabel(kind: string): string {
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind as DisplayKind] : kind;
}

export const DEVICE_PLATFORMS = ['android', 'ios', 'linux', 'macos', 'windows', 'web'] as const;

export type DevicePlatform = (typeof DEVICE_PLATFORMS)[number];

const PLATFORM_LABELS: Readonly<Record<DevicePlatform, string>> = {
  android: 'Android',
  ios: 'iOS',
  linux: 'Linux',
  macos: 'macOS',
  windows: 'Windows',
  web: 'Web',
};

export function isDevicePlatform(value: unknown): value is DevicePlatform {
  return typeof value === 'string' && (DEVICE_PLATFORMS as readonly string[]).includes(value);
}

/** The label of a device platform; an unknown platform as given. */
export function platformLabel(platform: string): string {
  return isDevicePlatform(platform) ? PLATFORM_LABELS[platform] : platform;
}

export interface CodeLanguage {
  readonly id: string;
  readonly label: string;
}

/**
 * The code languages the language picker offers, in picker order. The classifier may set other ids
 * on a clip; those are kept as they are.
 */
export const codeLanguages: readonly CodeLanguage[] = [
  { id: 'bash', label: 'Shell' },
  { id: 'cpp', label: 'C++' },
  { id: 'csharp', label: 'C#' },
  { id: 'css', label: 'CSS' },
  { id: 'go', label: 'Go' },
  { id: 'java', label: 'Java' },
  { id: 'javascript', label: 'JavaScript' },
  { id: 'json', label: 'JSON' },
  { id: 'kotlin', label: 'Kotlin' },
  { id: 'php', label: 'PHP' },
  { id: 'python', label: 'Python' },
  { id: 'ruby', label: 'Ruby' },
  { id: 'rust', label: 'Rust' },
  { id: 'sql', label: 'SQL' },
  { id: 'swift', label: 'Swift' },
  { id: 'typescript', label: 'TypeScript' },
  { id: 'xml', label: 'HTML / XML' },
  { id: 'yaml', label: 'YAML' },
];
