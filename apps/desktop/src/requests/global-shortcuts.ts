// The global shortcuts that act on the library: registering the four accelerators with the back end
// (writing back any that it bound differently) and pasting the newest clip as plain text.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { HudAlert } from '@vondo/core/platform/hud';
import { NO_TEXT_TO_PASTE } from '@vondo/core/platform/paste';
import { pasteFailureView } from '../strip/paste-outcome.ts';

export type HotkeySetting = 'hotkey' | 'pastePlainHotkey' | 'createClipHotkey' | 'startStackHotkey';

/** The four, in the order they are registered: summon, paste plain, create clip, start stack. */
export const HOTKEY_SETTINGS: readonly HotkeySetting[] = ['hotkey', 'pastePlainHotkey', 'createClipHotkey', 'startStackHotkey'];

export type HotkeyRegistrar = (setting: HotkeySetting, accelerator: string) => Promise<string>;

/**
 * Registers all four in order. An answer that is non-empty and differs from the setting is written
 * back, unless `current()` says a newer run has started since. A failing registration leaves its
 * setting alone and the rest still run.
 */
export async function registerGlobalShortcuts(
  settings: Readonly<Record<HotkeySetting, string>>,
  register: HotkeyRegistrar,
  writeBack: (setting: HotkeySetting, accelerator: string) => Promise<void>,
  current: () => boolean,
): Promise<void> {
  for (const setting of HOTKEY_SETTINGS) {
    const wanted = settings[setting];
    let bound: string;
    try {
      bound = await register(setting, wanted);
    } catch {
      continue;
    }
    if (!current()) return;
    if (typeof bound === 'string' && bound !== '' && bound !== wanted) await writeBack(setting, bound).catch(() => undefined);
  }
}

export const CONCEALED_PASTE_ALERT: HudAlert = {
  kind: 'info',
  title: 'Latest clip is concealed',
  detail: 'Paste it from the library or the paste strip, where Vondo can ask it’s you.',
  icon: 'blocked',
};

export const NO_TEXT_PASTE_ALERT: HudAlert = {
  kind: 'info',
  title: 'Nothing to paste as plain text',
  detail: 'The latest clip has no text. The clipboard is unchanged.',
  icon: 'blocked',
};

const PASTE_FAILED_TITLE = 'Couldn’t paste that clip';

/** The paste-plain shortcut: the newest clip as plain text, never a concealed one; news on the HUD. */
export async function pasteLatestPlain(
  latest: ClipItem | undefined,
  paste: (clip: ClipItem) => Promise<boolean>,
  hud: (alert: HudAlert) => Promise<void>,
): Promise<void> {
  if (latest === undefined) return;
  if (latest.concealed === true) {
    await hud(CONCEALED_PASTE_ALERT);
    return;
  }
  // A file list or a picture has no text: nothing is written, so the clipboard keeps what it holds.
  if (latest.kind === 'file' || latest.kind === 'image') {
    await hud(NO_TEXT_PASTE_ALERT);
    return;
  }
  try {
    await paste(latest);
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    if (message === NO_TEXT_TO_PASTE) {
      await hud(NO_TEXT_PASTE_ALERT);
      return;
    }
    const view = pasteFailureView(message);
    if (view.error === null) {
      // Only on the clipboard: the HUD says which keys finish the paste.
      if (view.hud !== null) await hud(view.hud);
      return;
    }
    await hud({ kind: 'error', title: PASTE_FAILED_TITLE, detail: message || 'Paste failed', icon: 'warning' });
  }
}
