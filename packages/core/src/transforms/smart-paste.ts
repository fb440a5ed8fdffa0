// Smart paste: formatting is stripped from a clip pasted into a terminal; code is pasted as it is.

import type { TransformId } from './catalogue.ts';
import { applyTransform } from './apply.ts';

/** Terminal applications, by the key `smartPasteAppKey` gives. */
export const TERMINAL_APP_KEYS: ReadonlySet<string> = new Set([
  'windowsterminal', 'wt', 'cmd', 'powershell', 'pwsh', 'conhost', 'alacritty', 'wezterm-gui', 'wezterm',
  'kitty', 'hyper', 'warp', 'ghostty', 'iterm2', 'iterm', 'terminal', 'apple_terminal', 'gnome-terminal',
  'gnome-terminal-server', 'konsole', 'xterm', 'urxvt', 'tilix', 'foot',
  // Linux window classes and application ids, as the focused window names them.
  'org.gnome.terminal', 'org.gnome.console', 'kgx', 'org.gnome.ptyxis', 'ptyxis', 'org.kde.konsole',
  'com.gexperts.tilix', 'xfce4-terminal', 'mate-terminal', 'lxterminal', 'qterminal', 'terminator',
  'terminology', 'org.wezfurlong.wezterm', 'st-256color', 'rxvt', 'sakura', 'guake', 'tilda', 'yakuake',
  'footclient', 'com.raggesilver.blackbox', 'com.mitchellh.ghostty',
]);

/**
 * The key of a paste target: the identifier's last path segment without ".exe" or ".app",
 * trimmed and in lower case; undefined without an identifier.
 */
export function smartPasteAppKey(identifier: string | null | undefined): string | undefined {
  if (identifier == null) return undefined;
  const segment = identifier.slice(Math.max(identifier.lastIndexOf('/'), identifier.lastIndexOf('\\')) + 1);
  const key = segment.trim().replace(/\.(?:exe|app)$/i, '').trim().toLowerCase();
  return key === '' ? undefined : key;
}

/** The transform to run before pasting the clip into the target application, if any. */
export function smartPasteRule(
  targetApp: string | null | undefined,
  clip: { readonly type: string; readonly content: string },
): TransformId | undefined {
  const key = smartPasteAppKey(targetApp);
  if (key === undefined || !TERMINAL_APP_KEYS.has(key) || clip.type === 'code') return undefined;
  const plain = applyTransform(clip.content, 'plain-text');
  return plain !== undefined && plain !== clip.content ? 'plain-text' : undefined;
}
