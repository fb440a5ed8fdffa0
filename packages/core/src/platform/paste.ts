// The front-end side of pasting and copying a clip: authentication before a concealed clip is
// revealed, allowed applications of snippets, snippet expansion, smart paste and the paste stack.
// The library repository and the snippet tools plug in through `configurePasteServices`; until they
// do, a clip is pasted as its own text with no snippet or smart-paste handling.
import { v7 as uuidv7 } from 'uuid';
import { callNative, listenNative } from './native.ts';
import { currentPlatform } from './environment.ts';
import { BACK_END_EVENTS } from './events.ts';

/** What the bridge needs of a list item. */
export interface BridgeClip {
  readonly id: string;
  /** The display kind ("text", "image", "template", ...). */
  readonly kind: string;
  /** The clip's plain text when the list item carries it. */
  readonly body?: string | null;
  readonly preview: string;
  readonly concealed?: boolean;
  /** Applications a snippet may be pasted into; none or empty means anywhere (else `snippet.allowedApps`). */
  readonly allowedApps?: readonly string[];
  /** The snippet settings (`meta.snippet`) of a list item. */
  readonly snippet?: Readonly<Record<string, unknown>>;
  /** The snippet's fields, handed to the fill-in dialog as they are. */
  readonly variables?: readonly unknown[];
}

export interface StackSession {
  readonly ids: readonly string[];
  readonly currentIndex: number;
  readonly paused: boolean;
  /** Text transform names keyed by clip id. */
  readonly transforms: Readonly<Record<string, string>>;
  readonly runId: string | null;
}

export interface PasteStackProgress {
  readonly remaining: number;
  readonly total: number;
  readonly active: boolean;
  readonly paused: boolean;
  readonly currentIndex: number;
  readonly targetChanged: boolean;
}

/** The parts of the settings document that pasting reads. */
export interface PasteSettings {
  readonly smartPasteEnabled?: boolean;
  readonly macIntegration?: { readonly touchId?: boolean };
  readonly windowsIntegration?: { readonly requireHello?: boolean };
}

/** The library repository's members that pasting uses. */
export interface PasteLibrary {
  /** The clip's whole text; `held` is the text the caller already has of it, used when it is current. */
  plaintextOf(id: string, held?: string): Promise<string | undefined>;
  htmlFlavorOf(id: string): Promise<string | undefined>;
  clipboardImageDataUrl(id: string): Promise<string | undefined>;
  recordPaste(id: string): Promise<void>;
  getStackSession(): Promise<StackSession | undefined>;
  saveStackSession(session: StackSession): Promise<void>;
  recordStackRun(session: StackSession): Promise<void>;
  getSettingsSnapshot(): PasteSettings;
}

export interface SnippetExpansion {
  readonly text: string;
  /** How many characters the caret goes back from the end of the pasted text; null: it stays at the end. */
  readonly cursorOffset: number | null;
}

/** Snippet templates, smart paste and allowed applications. */
export interface SnippetTools {
  hasPlaceholders(text: string): boolean;
  /** Whether one of the text's placeholders is the clipboard placeholder. */
  usesClipboard(text: string): boolean;
  /** Asks the user for the snippet's fields; undefined when the dialog was dismissed. */
  askForFields(clip: BridgeClip, clipboardText: string | null, text: string): Promise<Readonly<Record<string, string>> | undefined>;
  expand(text: string, values: Readonly<Record<string, string>>, clipboardText: string | null, clip: BridgeClip): SnippetExpansion;
  /** The transform that suits the target application for this kind and text, if any. */
  smartPasteTransform(targetApp: string | null, kind: string, text: string): string | undefined;
  /** Applies a named transform; undefined or empty when it yields nothing. */
  applyTransform(name: string, text: string): Promise<string | undefined>;
  isAllowedIn(allowedApps: readonly string[], targetApp: string | null): boolean;
  /** The sentence shown when the snippet may not be pasted into the target application. */
  unavailableSentence(clip: BridgeClip, targetApp: string | null): string;
}

const NO_LIBRARY: PasteLibrary = {
  plaintextOf: async () => undefined,
  htmlFlavorOf: async () => undefined,
  clipboardImageDataUrl: async () => undefined,
  recordPaste: async () => undefined,
  getStackSession: async () => undefined,
  saveStackSession: async () => undefined,
  recordStackRun: async () => undefined,
  getSettingsSnapshot: () => ({}),
};

const NO_SNIPPETS: SnippetTools = {
  hasPlaceholders: () => false,
  usesClipboard: () => false,
  askForFields: async () => ({}),
  expand: (text) => ({ text, cursorOffset: null }),
  smartPasteTransform: () => undefined,
  applyTransform: async () => undefined,
  isAllowedIn: () => true,
  unavailableSentence: () => '',
};

let library: PasteLibrary = NO_LIBRARY;
let snippets: SnippetTools = NO_SNIPPETS;

/** Plugs in the library repository and the snippet tools; the library does this when it starts. */
export function configurePasteServices(services: { library?: PasteLibrary; snippets?: SnippetTools }): void {
  if (services.library) library = services.library;
  if (services.snippets) snippets = services.snippets;
}

export const NOT_SYNCED_SECRET = 'This secret’s text isn’t on this device yet. It may still be syncing.';
export const NOT_SYNCED_IMAGE = 'This image isn’t on this device yet. It may still be syncing.';
export const AUTH_CANCELLED = 'Authentication cancelled';
/** A clip with no text (a file list, a picture asked for as plain text): the clipboard is left as it was. */
export const NO_TEXT_TO_PASTE = 'This clip has no text to paste.';
export const NO_TEXT_TO_COPY = 'This clip has no text to copy.';

async function clipPlaintext(clip: BridgeClip): Promise<string> {
  // A hydrated item holds the whole text already: the library reads a large clip's blob only once.
  const text = (await library.plaintextOf(clip.id, clip.body ?? undefined)) ?? clip.body ?? undefined;
  if (text !== undefined) return text;
  if (clip.concealed === true) throw new Error(NOT_SYNCED_SECRET);
  return clip.preview;
}

function revealNeedsAuth(): boolean {
  const platform = currentPlatform();
  if (platform === 'linux') return true;
  const settings = library.getSettingsSnapshot();
  if (platform === 'macos') return settings.macIntegration?.touchId !== false;
  return settings.windowsIntegration?.requireHello !== false;
}

/** Asks the system to confirm the user before a concealed clip's text is used. */
export async function authenticateSensitive(): Promise<boolean> {
  return callNative('authenticate_sensitive', {}, false);
}

async function requireRevealAuth(clip: BridgeClip): Promise<void> {
  if (clip.concealed !== true || !revealNeedsAuth()) return;
  const confirmed = await authenticateSensitive().catch(() => false);
  if (confirmed !== true) throw new Error(AUTH_CANCELLED);
}

const pasteTargetApp = (): Promise<string | null> => callNative<string | null>('paste_target_app', {}, null);

async function expandSnippetForPaste(clip: BridgeClip, text: string): Promise<SnippetExpansion | undefined> {
  if (clip.kind !== 'template' || !snippets.hasPlaceholders(text)) return { text, cursorOffset: null };
  const clipboardText = snippets.usesClipboard(text) ? await callNative<string | null>('read_clipboard', {}, null) : null;
  const values = await snippets.askForFields(clip, clipboardText, text);
  if (values === undefined) return undefined;
  return snippets.expand(text, values, clipboardText, clip);
}

async function transformed(name: string, text: string): Promise<string> {
  const result = await snippets.applyTransform(name, text);
  return result === undefined || result === null || result === '' ? text : result;
}

async function applySmartPaste(clip: BridgeClip, text: string, cursorOffset: number | null): Promise<string> {
  if (cursorOffset !== null || library.getSettingsSnapshot().smartPasteEnabled !== true) return text;
  const transform = snippets.smartPasteTransform(await pasteTargetApp(), clip.kind, text);
  return transform === undefined ? text : transformed(transform, text);
}

function allowedAppsOf(clip: BridgeClip): readonly string[] {
  if (clip.allowedApps !== undefined) return clip.allowedApps;
  const listed = clip.snippet?.allowedApps;
  return Array.isArray(listed) ? listed.filter((app): app is string => typeof app === 'string' && app.trim() !== '') : [];
}

async function requireAllowedHere(clip: BridgeClip): Promise<void> {
  const allowedApps = allowedAppsOf(clip);
  if (allowedApps.length === 0) return;
  const target = await pasteTargetApp();
  if (!snippets.isAllowedIn(allowedApps, target)) throw new Error(snippets.unavailableSentence(clip, target));
}

/** Pastes a clip into the application behind; false when the user dismissed a snippet's fields. */
export async function pasteClip(clip: BridgeClip, options: { readonly plainText?: boolean } = {}): Promise<boolean> {
  await requireRevealAuth(clip);
  await requireAllowedHere(clip);
  if (clip.kind === 'image') {
    if (options.plainText === true) throw new Error(NO_TEXT_TO_PASTE);
    const dataUrl = await library.clipboardImageDataUrl(clip.id);
    if (dataUrl === undefined) throw new Error(NOT_SYNCED_IMAGE);
    await callNative('paste_image_data_url', { dataUrl }, undefined);
    await library.recordPaste(clip.id);
    return true;
  }
  const text = await clipPlaintext(clip);
  // Writing an empty text would empty the clipboard and paste nothing.
  if (text === '') throw new Error(NO_TEXT_TO_PASTE);
  const expansion = await expandSnippetForPaste(clip, text);
  if (expansion === undefined) return false;
  const finalText = await applySmartPaste(clip, expansion.text, expansion.cursorOffset);
  const plainText = options.plainText === true;
  const html = !plainText && finalText === text ? ((await library.htmlFlavorOf(clip.id)) ?? null) : null;
  await callNative('paste_text', { text: finalText, html, plainText, cursorOffset: expansion.cursorOffset }, undefined);
  await library.recordPaste(clip.id);
  return true;
}

/** Puts a clip on the clipboard: a picture as the picture when it is here, anything else as text. */
export async function copyClip(clip: BridgeClip): Promise<void> {
  await requireRevealAuth(clip);
  if (clip.kind === 'image') {
    const dataUrl = await library.clipboardImageDataUrl(clip.id);
    if (dataUrl !== undefined) {
      await callNative('copy_image_data_url', { dataUrl }, undefined);
      return;
    }
  }
  const text = await clipPlaintext(clip);
  if (text === '') throw new Error(NO_TEXT_TO_COPY);
  const html = (await library.htmlFlavorOf(clip.id)) ?? null;
  await callNative('copy_text', { text, html }, undefined);
}

export type PasteStackStart = 'pictures' | 'cancelled' | 'missing' | 'unavailable' | 'started';

const newRunId = (): string => uuidv7();

/** Starts pasting the clips one after another, resuming a stored run of the same clips. */
export async function pasteStack(clips: readonly BridgeClip[]): Promise<PasteStackStart> {
  if (clips.some((clip) => clip.kind === 'image')) return 'pictures';
  const firstConcealed = clips.find((clip) => clip.concealed === true);
  if (firstConcealed !== undefined) {
    try {
      await requireRevealAuth(firstConcealed);
    } catch {
      return 'cancelled';
    }
  }
  const session = await library.getStackSession();
  let texts: string[];
  try {
    texts = await Promise.all(clips.map(clipPlaintext));
  } catch {
    return 'missing';
  }
  for (let i = 0; i < clips.length; i += 1) {
    const expansion = await expandSnippetForPaste(clips[i]!, texts[i]!);
    if (expansion === undefined) return 'cancelled';
    const transform = session?.transforms[clips[i]!.id];
    texts[i] = transform === undefined ? expansion.text : await transformed(transform, expansion.text);
  }
  const ids = clips.map((clip) => clip.id);
  const startIndex = session !== undefined && session.ids.join('|') === ids.join('|') ? session.currentIndex : 0;
  const started = await callNative('start_paste_stack', { texts, startIndex }, false);
  if (started !== true) return 'unavailable';
  await library.saveStackSession({
    ids,
    currentIndex: startIndex,
    paused: false,
    transforms: session?.transforms ?? {},
    runId: newRunId(),
  });
  for (const id of ids) await library.recordPaste(id);
  return 'started';
}

/** Follows the paste stack's progress, keeping the stored session in step before the handler runs. */
export function onPasteStackProgress(handler: (progress: PasteStackProgress) => void): () => void {
  return listenNative<PasteStackProgress>(BACK_END_EVENTS.pasteStackChanged, (progress) => {
    void keepSessionInStep(progress).finally(() => handler(progress));
  });
}

async function keepSessionInStep(progress: PasteStackProgress): Promise<void> {
  try {
    const finished = !progress.active && progress.currentIndex >= progress.total;
    const session = await library.getStackSession();
    if (session === undefined) return;
    if (finished) await library.recordStackRun({ ...session, currentIndex: progress.currentIndex });
    await library.saveStackSession({
      ...session,
      currentIndex: finished ? 0 : progress.currentIndex,
      paused: progress.paused,
      runId: progress.active ? session.runId : null,
    });
  } catch {
    // Bookkeeping of the stored session is best effort; the handler still hears the progress.
  }
}
