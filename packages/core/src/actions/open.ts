// Handing addresses to the desktop and running code clips: both only after the user confirmed.

import { openUrl } from '../platform/bridge.ts';
import { invoke, isDesktopShell } from '../transport/shell.ts';

/** The schemes an action may open; anything else (javascript:, file:, data:, ...) is refused. */
const OPENABLE_SCHEMES: ReadonlySet<string> = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export const NOT_OPENABLE = 'Vondo opens only web, e-mail and phone links.';
export const CODE_RUN_OUTSIDE_SHELL = 'Code execution is available only in the installed desktop app.';
export const NOT_RUNNABLE = 'Only shell, Python and JavaScript clips can be run.';

/** Whether the address parses and has a scheme an action may open. */
export function isOpenableAddress(url: string): boolean {
  try {
    return OPENABLE_SCHEMES.has(new URL(url.trim()).protocol);
  } catch {
    return false;
  }
}

/**
 * Opens an address with the desktop's default handler (in a plain browser: a new tab without
 * opener or referrer). Refuses any scheme but http, https, mailto and tel; the shell's opener
 * refuses them too.
 */
export async function openExternal(url: string): Promise<void> {
  if (!isOpenableAddress(url)) throw new Error(NOT_OPENABLE);
  await openUrl(url.trim());
}

const RUNNABLE_LANGUAGES: ReadonlySet<string> = new Set(['shell', 'python', 'javascript']);

export function isRunnableLanguage(language: string | null | undefined): boolean {
  return typeof language === 'string' && RUNNABLE_LANGUAGES.has(language.toLowerCase());
}

export interface CodeRunResult {
  readonly exitCode: number | null;
  readonly stdout: string;
  readonly stderr: string;
  readonly timedOut: boolean;
}

function asRunResult(reply: unknown): CodeRunResult {
  const value = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
  return {
    exitCode: typeof value.exitCode === 'number' ? value.exitCode : null,
    stdout: typeof value.stdout === 'string' ? value.stdout : '',
    stderr: typeof value.stderr === 'string' ? value.stderr : '',
    timedOut: value.timedOut === true,
  };
}

/**
 * Runs a code clip as a local process through the back end, which stops it after 10 seconds and
 * accepts the request only from the main window. Call it only after the user confirmed.
 */
export async function runCodeClip(code: string, language: string): Promise<CodeRunResult> {
  if (!isDesktopShell()) throw new Error(CODE_RUN_OUTSIDE_SHELL);
  if (!isRunnableLanguage(language)) throw new Error(NOT_RUNNABLE);
  try {
    return asRunResult(await invoke('run_code_confirmed', { code, language }));
  } catch (reason) {
    throw reason instanceof Error ? reason : new Error(String(reason));
  }
}
