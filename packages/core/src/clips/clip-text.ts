// Texts the library derives from a clip's content when it makes or edits a clip: the one-line
// preview, the title of a typed clip, the size label of a picture, the names of copies and the count
// phrase of the bulk actions' sentences.

import { classifyContent } from '../capture/classify.ts';
import { withoutCredentials } from '../capture/links.ts';
import type { ClipType } from '../records/kinds.ts';

/** Previews are cut to this many characters, the last being "…". */
export const PREVIEW_LENGTH = 140;

/**
 * `previewLine`: the first line of the text, trimmed; the whole text trimmed when that line is
 * blank; longer than 140 characters, its first 139 followed by "…". Characters are code points, so
 * a cut never splits one.
 */
/**
 * A copy of a short piece of a long text that does not keep the long text alive: the engine may share
 * the long text's memory with a slice of it for as long as the slice lives.
 */
export function detachedText(piece: string): string {
  return piece.length === 0 ? '' : (JSON.parse(JSON.stringify(piece)) as string);
}

/** A file's name from a path or file:// address: the last segment, decoded when it is an address. */
function fileName(entry: string): string {
  let path = entry.trim();
  if (/^file:\/\//iu.test(path)) {
    path = path.replace(/^file:\/\/[^/]*/iu, '');
    try {
      path = decodeURIComponent(path);
    } catch {
      // A malformed escape: the address as written.
    }
  }
  const trimmed = path.replace(/[/\\]+$/u, '');
  const name = trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
  return name === '' ? trimmed : name;
}

/** A file list's title: the first file's name, and " + N more" for the others; undefined without files. */
export function fileListTitle(text: string): string | undefined {
  const entries = text.split(/\r?\n/u).filter((line) => line.trim() !== '' && !line.startsWith('#'));
  const [first] = entries;
  if (first === undefined) return undefined;
  const name = previewLine(fileName(first));
  return entries.length > 1 ? `${name} + ${entries.length - 1} more` : name;
}

export function previewLine(text: string): string {
  const first = (text.split('\n', 1)[0] ?? '').trim();
  const line = first === '' ? text.trim() : first;
  // Only the first PREVIEW_LENGTH + 1 code points are read; `cut` ends the first PREVIEW_LENGTH - 1.
  let points = 0;
  let cut = 0;
  for (const point of line) {
    points += 1;
    if (points > PREVIEW_LENGTH) return detachedText(`${line.slice(0, cut)}…`);
    if (points < PREVIEW_LENGTH) cut += point.length;
  }
  return line;
}

const SIZE_TEXT = /^\s*(\d+)\s*[xX×]\s*(\d+)\s*$/u;

/** `dimensionsLabel`: "800 x 600" and its spellings become "800×600"; any other text is kept. */
export function dimensionsLabel(text: string): string {
  const match = SIZE_TEXT.exec(text);
  return match === null ? text : `${match[1]}×${match[2]}`;
}

/**
 * The preview of a clip of a kind: "Image" and its size for a picture, a link's `previewLine` without
 * its user name and password, else `previewLine`.
 */
export function previewFor(kind: ClipType, text: string, dimensions?: unknown): string {
  if (kind === 'link') return previewLine(withoutCredentials(text.trim()));
  if (kind !== 'image') return previewLine(text);
  return typeof dimensions === 'string' && dimensions.trim() !== '' ? `Image ${dimensionsLabel(dimensions)}` : 'Image';
}

/**
 * `titleForText`: the title of a typed clip, from the classification of its text alone: a colour's
 * hexadecimal code in upper case, a link's domain (each else the trimmed text), "Image" for a
 * picture, the preview line for every other kind.
 */
export function titleForText(kind: ClipType, text: string): string {
  if (kind === 'image') return 'Image';
  if (kind !== 'color' && kind !== 'link') return previewLine(text);
  const classification = classifyContent({ content: text });
  if (kind === 'color') return classification.colorHex?.toUpperCase() ?? text.trim();
  return classification.domain ?? text.trim();
}

/** Copies are numbered up to this; past it the copy takes the time in milliseconds. */
const COPY_NUMBER_LIMIT = 999;
const COPY_SUFFIX = / copy(?: \d+)?$/iu;

/**
 * The name of a copy among existing names: the base (the name trimmed, without a trailing " copy"
 * or " copy " and a number, in any letter case; "Untitled" when nothing is left) with " copy"; when
 * another name equals that (trimmed, ignoring case), " copy 2", " copy 3" … up to 999; past that
 * " copy " and the current time in milliseconds.
 */
export function copyName(name: string, existing: Iterable<string>, nowMs: number = Date.now()): string {
  const base = name.trim().replace(COPY_SUFFIX, '').trim() || 'Untitled';
  const taken = new Set<string>();
  for (const other of existing) taken.add(other.trim().toLowerCase());
  const free = (candidate: string) => !taken.has(candidate.toLowerCase());
  const first = `${base} copy`;
  if (free(first)) return first;
  for (let n = 2; n <= COPY_NUMBER_LIMIT; n += 1) {
    const candidate = `${base} copy ${n}`;
    if (free(candidate)) return candidate;
  }
  return `${base} copy ${nowMs}`;
}

/** The count phrase of the bulk actions: "1 clip", "2 clips", "0 clips". */
export function countPhrase(count: number): string {
  return `${count} ${count === 1 ? 'clip' : 'clips'}`;
}
