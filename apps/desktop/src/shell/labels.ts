// Display texts shared by every view: accelerators, shortcut rows, type and platform labels, the
// clip count, the version and the support link.
import { canonicalClipType, kindLabel, platformLabel, recordClipType } from '@vondo/core/records/kinds';
import type { Platform } from '@vondo/core/platform/environment';
import { version } from '../../package.json';
import { defaultAccelerators } from './tokens.ts';
import type { AcceleratorName } from './tokens.ts';

export { canonicalClipType, platformLabel, recordClipType };

/** The label of a clip type ("url" reads "Link", "template" reads "Snippet"). */
export const clipTypeLabel = kindLabel;

const MAC_MODIFIER_ORDER = ['⌃', '⌥', '⇧', '⌘'];

function keyLabel(part: string, platform: Platform): string {
  const mac = platform === 'macos';
  switch (part.toLowerCase()) {
    case 'cmdorctrl':
    case 'commandorcontrol':
      return mac ? '⌘' : 'Ctrl';
    case 'cmd':
    case 'command':
    case 'meta':
    case 'super':
      return mac ? '⌘' : platform === 'windows' ? 'Win' : 'Super';
    case 'ctrl':
    case 'control':
      return mac ? '⌃' : 'Ctrl';
    case 'alt':
    case 'option':
      return mac ? '⌥' : 'Alt';
    case 'shift':
      return mac ? '⇧' : 'Shift';
    case 'enter':
    case 'return':
      return mac ? '⏎' : 'Enter';
    case 'space':
      return 'Space';
    default:
      return part.length === 1 ? part.toUpperCase() : part;
  }
}

/**
 * The display label of an accelerator such as "CmdOrCtrl+Alt+V": "Ctrl+Alt+V" off macOS; on macOS
 * the modifier symbols in the order ⌃ ⌥ ⇧ ⌘, then the other keys, without separators.
 */
export function formatAccelerator(accelerator: string, platform: Platform): string {
  const labels = accelerator.split('+').map((part) => keyLabel(part.trim(), platform));
  if (platform !== 'macos') return labels.join('+');
  const modifiers = MAC_MODIFIER_ORDER.filter((symbol) => labels.includes(symbol));
  const others = labels.filter((label) => !MAC_MODIFIER_ORDER.includes(label));
  return [...modifiers, ...others].join('');
}

/** `formatAccelerator` on Linux. */
export function acceleratorLabel(accelerator: string): string {
  return formatAccelerator(accelerator, 'linux');
}

/** A platform's default for one of the four global shortcuts. */
export function defaultAccelerator(platform: Platform, which: AcceleratorName = 'summon'): string {
  return defaultAccelerators[which].replace('CmdOrCtrl', platform === 'macos' ? 'Command' : 'Ctrl');
}

/** A hint such as "Ctrl + Alt + V"; without a platform it names both spellings. */
export function hotkeyHint(platform?: Platform, which: AcceleratorName = 'summon'): string {
  const accelerator = platform === undefined ? defaultAccelerators[which] : defaultAccelerator(platform, which);
  const alt = platform === 'macos' ? 'Option' : platform === undefined ? 'Alt/Option' : 'Alt';
  return accelerator
    .split('+')
    .map((part) => (part === 'CmdOrCtrl' ? 'Ctrl/Command' : part === 'Alt' ? alt : part))
    .join(' + ');
}

export interface ShortcutRow {
  readonly label: string;
  readonly keys: string;
}

/** The shortcuts of the clip list and the paste strip, as display text. */
export function keyboardHelpRows(platform: Platform): ShortcutRow[] {
  const key = (accelerator: string) => formatAccelerator(accelerator, platform);
  const indexModifier = key(platform === 'windows' ? 'Shift+Alt' : 'Alt');
  return [
    { label: 'Paste selected clip', keys: key('Enter') },
    { label: 'Paste as plain text', keys: key('Alt+Enter') },
    { label: 'Paste by index', keys: `${indexModifier}${platform === 'macos' ? '' : '+'}1-9` },
    { label: 'Quick preview', keys: key(platform === 'windows' ? 'Alt+P' : 'Alt+Space') },
    { label: 'Add to stack', keys: key('Alt+S') },
    { label: 'Delete selected clip', keys: key('Alt+Delete') },
  ];
}

/** The paste strip's key rows on Linux. */
export const stripShortcutRows: readonly ShortcutRow[] = keyboardHelpRows('linux');

/**
 * The clip list's count: "Counting…" with no count; "40 of 1,200 clips" (or "40+ of …" when more
 * may follow) when both counts are known and differ; else the one count with "clip" or "clips".
 */
export function clipCountLabel(shown?: number | null, total?: number | null, more = false): string {
  const known = (count: number | null | undefined): count is number => typeof count === 'number';
  const format = (count: number) => count.toLocaleString();
  if (!known(shown) && !known(total)) return 'Counting…';
  if (known(shown) && known(total) && (shown !== total || more)) {
    return `${format(shown)}${more ? '+' : ''} of ${format(total)} clips`;
  }
  const count = known(shown) ? shown : (total as number);
  return `${format(count)} ${count === 1 ? 'clip' : 'clips'}`;
}

export const appVersion: string = version;

/** Where support mail goes; deployment configuration. */
export const SUPPORT_ADDRESS = 'support@vondo.app';

/** A mail link to support with the version and platform filled in. */
export function supportMailLink(platform: string): string {
  const subject = `Vondo ${appVersion} support`;
  const body = ['', '', 'Details', `App: Vondo ${appVersion}`, `Platform: ${platform}`].join('\n');
  return `mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
