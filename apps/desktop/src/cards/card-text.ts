// What a clip card says and how it paints: the plate's title and subtitle, search marks, the colour
// art's lettering, the file extension, the seeded street map, the web address of a link, and the
// relative copy time.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { kindLabel } from '@vondo/core/records/kinds';
import { relativeTime } from '@vondo/core/native-library/items';

/** A list item as a card reads it; demo clips also name one of the demo pictures. */
export type CardClip = ClipItem & { readonly imageUrl?: string };

export const MONOSPACED_KINDS: ReadonlySet<string> = new Set(['code', 'color', 'email', 'phone', 'address']);

/** The first of body, card preview, preview and title that is not blank, trimmed; else "". */
export function displayText(clip: Pick<CardClip, 'body' | 'cardPreview' | 'preview' | 'title'>): string {
  for (const text of [clip.body, clip.cardPreview, clip.preview, clip.title]) {
    if (text !== undefined && text.trim() !== '') return text.trim();
  }
  return '';
}

const REASON_LABELS: Readonly<Record<string, string>> = {
  'credit-card': 'Credit card',
  ssn: 'Government ID',
  jwt: 'Auth token',
  'api-token': 'API token',
  'magic-link': 'Sign-in link',
  credential: 'Credential',
  'temporary-password': 'Temporary password',
  'license-key': 'License key',
};

/** A concealed clip's title: its reason's label, "Concealed" without one, "" for an unknown reason. */
export function concealedTitle(reason: string | undefined): string {
  if (reason === undefined || reason === '') return 'Concealed';
  return Object.hasOwn(REASON_LABELS, reason) ? (REASON_LABELS[reason] ?? '') : '';
}

export const isConcealed = (clip: Pick<CardClip, 'concealed' | 'kind'>): boolean => clip.concealed === true;
const kindOf = (clip: Pick<CardClip, 'kind'>): string => (clip.kind === ('url' as string) ? 'link' : clip.kind);

/** A link's address without its scheme, a leading "www." and trailing slashes. */
export function shortAddress(text: string): string {
  return text.replace(/^[a-z][a-z0-9+.-]*:\/\//iu, '').replace(/^www\./iu, '').replace(/\/+$/u, '');
}

export interface PlateText {
  readonly title: string;
  readonly subtitle?: string;
  /** The subtitle explains a search match (drawn muted rather than faint). */
  readonly evidence: boolean;
  /** The title line is drawn monospaced. */
  readonly mono: boolean;
}

const evidenceText = (entry: unknown): string => (typeof entry === 'string' ? entry : typeof entry === 'object' && entry !== null && 'text' in entry ? String((entry as { text: unknown }).text) : String(entry));

/** The plate's title line and subtitle. */
export function plateText(clip: CardClip): PlateText {
  const kind = kindOf(clip);
  const concealed = isConcealed(clip);
  const name = concealed ? concealedTitle(clip.sensitiveReason) : clip.title;
  let title: string;
  if (kind === 'address' && !concealed) title = displayText(clip).replace(/\s*\r?\n\s*/gu, ', ');
  else if (!concealed && ['text', 'code', 'color', 'template'].includes(kind)) title = kindLabel(kind);
  else if (kind === 'link' && !concealed && name === clip.domain && (clip.link?.title ?? '').trim() !== '') title = (clip.link?.title ?? '').trim();
  else title = name.trim() !== '' ? name : kindLabel(kind);
  const mono = MONOSPACED_KINDS.has(kind) && !(!concealed && (kind === 'code' || kind === 'color'));
  const evidence = clip.matchEvidence ?? [];
  if (evidence.length > 0) return { title, subtitle: evidenceText(evidence[0]), evidence: true, mono };
  if (kind !== 'link' || concealed) return { title, evidence: false, mono };
  const short = shortAddress(displayText(clip));
  const subtitle = title === clip.domain && short !== title ? short : clip.domain;
  return subtitle !== undefined && subtitle !== '' && subtitle !== title ? { title, subtitle, evidence: false, mono } : { title, evidence: false, mono };
}

/** The title split into plain and marked pieces for the words of `highlight` (two characters or more). */
export function markedPieces(title: string, highlight: string | undefined): { readonly text: string; readonly hit: boolean }[] {
  const words = (highlight ?? '')
    .trim()
    .split(/\s+/u)
    .filter((word) => word.length >= 2)
    .sort((a, b) => b.length - a.length);
  if (words.length === 0 || title === '') return [{ text: title, hit: false }];
  const pattern = new RegExp(`(${words.map((word) => word.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&')).join('|')})`, 'giu');
  return title
    .split(pattern)
    .filter((piece) => piece !== '')
    .map((piece) => ({ text: piece, hit: words.some((word) => word.toLowerCase() === piece.toLowerCase()) }));
}

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/iu;

/** The colour art's value: `colorHex`, else the display text, trimmed. */
export function colourValue(clip: CardClip): string {
  return (clip.colorHex ?? displayText(clip)).trim();
}

/** Whether the value paints the art (a hexadecimal colour, or text beginning with "rgb"). */
export function paintsArt(value: string): boolean {
  return HEX_COLOUR.test(value) || /^rgb/iu.test(value);
}

/** Luminance without a gamma step over the first three channels; a value that is not a hex colour is dark. */
export function colourLuminance(value: string): number {
  if (!HEX_COLOUR.test(value)) return 0;
  let digits = value.slice(1);
  if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join('');
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16) / 255) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The lettering on a colour: dark ink on a light colour, white otherwise. */
export function colourLettering(value: string): string {
  return colourLuminance(value) > 0.6 ? '#0f1a26' : '#ffffff';
}

/** The upper-cased extension of a file title ending in "." and 1 to 6 letters or digits; else undefined. */
export function fileExtension(title: string): string | undefined {
  const match = /\.([\p{L}\p{N}]{1,6})$/u.exec(title.trim());
  return match ? (match[1] ?? '').toUpperCase() : undefined;
}

/** The 32-bit FNV-1a hash of a text's UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let at = 0; at < text.length; at += 1) {
    hash ^= text.charCodeAt(at);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** The seeded value of slot `slot` between lo and hi for a map of seed `seed`. */
export function mapValue(seed: number, slot: number, lo: number, hi: number): number {
  const x = Math.sin(seed * 0.0001 + slot * 12.9898) * 43758.5453;
  return lo + (x - Math.floor(x)) * (hi - lo);
}

/** The seed of an address's street map: the same for the same address, whatever its case. */
export function mapSeed(address: string): number {
  return fnv1a(address.toLowerCase());
}

/** The web address a link clip opens, or undefined (not a link, concealed, or not http(s)). */
export function webAddress(clip: CardClip): string | undefined {
  if (kindOf(clip) !== 'link' || isConcealed(clip)) return undefined;
  const word = (clip.body ?? clip.preview).trim().split(/\s+/u)[0] ?? '';
  if (word === '') return undefined;
  const candidate = /^[a-z][a-z0-9+.-]*:/iu.test(word) ? word : `https://${word}`;
  try {
    const url = new URL(candidate);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
  } catch {
    return undefined;
  }
}

/** The card's copy time: formatted from `copiedAt` against `now`, else the item's own text. */
export function cardTime(clip: Pick<CardClip, 'copiedAt' | 'relativeTime'>, now: number): string {
  return clip.copiedAt ? relativeTime(clip.copiedAt, now) : (clip.relativeTime ?? '');
}
