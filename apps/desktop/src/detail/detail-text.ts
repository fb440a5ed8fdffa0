// What the clip detail panel computes without drawing: the editing limit and its note, the picture
// viewer's zoom, the relink box's path cleaning, sizes, saved prompts, the code run's result text, the
// provenance sentences and the wording of model failures.

/** A working text longer than this is too large to edit. */
export const EDIT_LIMIT = 200_000;
/** How much of a too-large text is shown. */
export const SHOWN_WHEN_TOO_LARGE = 20_000;

// One formatter for the panel: building one per call (what toLocaleString does) costs more than a
// keystroke's whole render.
const GROUPING = new Intl.NumberFormat('en-US');
/** A count with thousands separators ("200,000"). */
export const grouped = (value: number): string => GROUPING.format(value);

export const isTooLargeToEdit = (text: string): boolean => text.length > EDIT_LIMIT;

/** The text the editor shows: all of it, or its first 20,000 characters when too large. */
export const shownText = (text: string): string => (isTooLargeToEdit(text) ? text.slice(0, SHOWN_WHEN_TOO_LARGE) : text);

export function tooLargeNote(length: number): string {
  return `Showing the first ${grouped(SHOWN_WHEN_TOO_LARGE)} of ${grouped(length)} characters. This clip is too large to edit here. Copy and Paste still use all of it.`;
}

export function copySelectionLabel(length: number): string {
  return `Copy selection · ${grouped(length)} char${length === 1 ? '' : 's'}`;
}

/** A run of this many characters without a blank offers the wrap switch. */
export const LONG_WORD = 48;
export const hasLongWord = (text: string): boolean => new RegExp(`\\S{${LONG_WORD},}`, 'u').test(text);

// Picture viewer

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;
export const KEY_ZOOM_STEP = 1.25;
export const WHEEL_ZOOM_STEP = 1.12;

export const clampZoom = (zoom: number): number => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
export const zoomIn = (zoom: number): number => clampZoom(zoom * KEY_ZOOM_STEP);
export const zoomOut = (zoom: number): number => clampZoom(zoom / KEY_ZOOM_STEP);

export interface ViewerPoint {
  readonly x: number;
  readonly y: number;
}

export interface ViewerView {
  readonly zoom: number;
  readonly offset: ViewerPoint;
}

/**
 * One wheel step over the picture. `pointer` is the pointer's place relative to the centre of the
 * picture area; the point of the picture under it stays there.
 */
export function wheelZoom(view: ViewerView, pointer: ViewerPoint, deltaY: number): ViewerView {
  const zoom = clampZoom(deltaY < 0 ? view.zoom * WHEEL_ZOOM_STEP : view.zoom / WHEEL_ZOOM_STEP);
  const q = zoom / view.zoom;
  const rx = pointer.x - view.offset.x;
  const ry = pointer.y - view.offset.y;
  return { zoom, offset: { x: view.offset.x - rx * (q - 1), y: view.offset.y - ry * (q - 1) } };
}

/** The percentage tag: the zoom times the shown width over the natural width. */
export function zoomPercent(zoom: number, shownWidth: number, naturalWidth: number): string {
  const scale = naturalWidth > 0 ? shownWidth / naturalWidth : 1;
  return `${Math.round(zoom * scale * 100)}%`;
}

// Files

/**
 * A path as typed, pasted or dropped into the relink box, cleaned: trimmed, one pair of surrounding
 * double quotes removed, a file URL turned back into its path (left encoded when it does not decode),
 * and a slash before a drive letter dropped.
 */
export function cleanRelinkPath(raw: string): string {
  let path = raw.trim();
  if (path.length >= 2 && path.startsWith('"') && path.endsWith('"')) path = path.slice(1, -1).trim();
  const url = /^file:\/\/(?:localhost)?/iu.exec(path);
  if (url !== null) {
    const rest = path.slice(url[0].length);
    try {
      path = decodeURIComponent(rest);
    } catch {
      path = rest;
    }
  }
  if (/^\/[A-Za-z]:/u.test(path)) path = path.slice(1);
  return path;
}

export function formatSize(bytes: number | undefined): string {
  if (bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return 'Unknown';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** A model download size in gigabytes of 10^9 bytes; nothing for 0 or less. */
export function modelSizeText(bytes: number): string {
  return bytes > 0 ? `${(bytes / 1e9).toFixed(2)} GB` : '';
}

/** A file's extension, upper-cased, else the MIME type, else "File". */
export function fileTypeLabel(path: string | undefined, mime: string | undefined): string {
  const name = (path ?? '').split(/[\\/]/u).at(-1) ?? '';
  const dot = name.lastIndexOf('.');
  if (dot > 0 && dot < name.length - 1) return name.slice(dot + 1).toUpperCase();
  if (mime !== undefined && mime !== '') return mime.toUpperCase();
  return 'File';
}

// Saved prompts

export interface SavedPrompt {
  readonly id: string;
  readonly name: string;
  readonly prompt: string;
  readonly createdAt: string;
}

export const SAVED_PROMPT_NAME_CHARS = 42;

export function savedPromptName(prompt: string): string {
  const chars = [...prompt];
  return chars.length > SAVED_PROMPT_NAME_CHARS ? `${chars.slice(0, SAVED_PROMPT_NAME_CHARS).join('')}…` : prompt;
}

/** The stored list read leniently: entries without a prompt are dropped. */
export function readSavedPrompts(value: unknown): SavedPrompt[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): SavedPrompt[] => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { id, name, prompt, createdAt } = entry as Record<string, unknown>;
    if (typeof prompt !== 'string' || prompt.trim() === '') return [];
    return [{ id: typeof id === 'string' ? id : prompt, name: typeof name === 'string' ? name : savedPromptName(prompt), prompt, createdAt: typeof createdAt === 'string' ? createdAt : '' }];
  });
}

export const isPromptSaved = (prompts: readonly SavedPrompt[], prompt: string): boolean => prompts.some((entry) => entry.prompt.trim() === prompt.trim());

/** The list with the trimmed prompt appended; the same list when it is blank or already saved. */
export function withSavedPrompt(prompts: readonly SavedPrompt[], prompt: string, id: string, now: Date): readonly SavedPrompt[] {
  const trimmed = prompt.trim();
  if (trimmed === '' || isPromptSaved(prompts, trimmed)) return prompts;
  return [...prompts, { id, name: savedPromptName(trimmed), prompt: trimmed, createdAt: now.toISOString() }];
}

// Code runs

export interface CodeRunShown {
  readonly exitCode: number | null;
  readonly stdout: string;
  readonly stderr: string;
  readonly timedOut: boolean;
}

export function codeRunText(result: CodeRunShown): string {
  const head = result.timedOut ? 'Stopped after 10 seconds\n' : `Exit ${result.exitCode ?? 'unknown'}\n`;
  return head + result.stdout + (result.stderr === '' ? '' : `\n${result.stderr}`);
}

// Provenance

export function missingSourcesText(count: number): string {
  return `${count} source clip${count === 1 ? ' is' : 's are'} no longer available on this device.`;
}

export function derivedHeading(count: number): string {
  return `${count} clip${count === 1 ? '' : 's'} generated from this one:`;
}

// Model failures

export const RUN_FAILED_DEFAULT = 'Couldn’t finish that. Try again.';

/** A model failure as the user reads it: known causes in plain words, a tidy message as it is, else the default. */
export function modelErrorMessage(error: unknown, fallback = 'That didn’t finish. Try again.'): string {
  const message = (error instanceof Error ? error.message : typeof error === 'string' ? error : '').trim();
  if (message === '') return fallback;
  if (/ENOSPC|no space left|disk full/iu.test(message)) return 'There isn’t enough free disk space for this model. Free some space, then try again.';
  if (/checksum|sha-?256 mismatch|hash mismatch/iu.test(message)) return 'The downloaded file wasn’t the one Vondo expected, so nothing was installed. Try again.';
  const status = /\bHTTP (?:status )?(\d{3})\b/iu.exec(message);
  if (status !== null) return `The download server isn’t answering right now (error ${status[1]}). Try again later.`;
  if (/interrupted|connection reset|partial/iu.test(message)) return 'The download was interrupted. Try again to pick up where it stopped.';
  if (/ENOTFOUND|ECONNREFUSED|network|resolve host|timed out connecting|offline/iu.test(message)) return 'Couldn’t reach the download server. Check your connection and try again.';
  if (/EACCES|EPERM|permission denied|read-only file system|could not write|failed to write/iu.test(message)) return 'Vondo couldn’t save the model on this computer. Check there is free disk space, then try again.';
  const tidy = /^\p{Lu}/u.test(message) && message.length <= 200 && !/[a-z][a-z0-9+.-]*:\/\//iu.test(message) && !/(?:^|\s)(?:~?\/|[A-Za-z]:\\)\S/u.test(message);
  return tidy ? message : fallback;
}

/** The number of lines of a text (one more than its line breaks), without splitting it. */
export function countLines(text: string): number {
  let count = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
}
