// Shortcut keys: how a key press becomes an accelerator text, how two accelerator texts compare, and
// which combinations a shortcut may not take, with the sentence that explains each refusal.
//
// An accelerator text is its parts joined by "+", the modifiers first and the key last. The readings
// write "CmdOrCtrl" for Ctrl, "Super" for the Super key, "Alt" and "Shift". Super is its own modifier
// on Linux: Super+K is not Ctrl+K (the desktop keeps most Super combinations for itself, and a user who
// picks one means that key).

/** What a reading needs of a keyboard event (a DOM `KeyboardEvent` fits). */
export interface KeyPress {
  readonly key: string;
  readonly code?: string;
  readonly ctrlKey?: boolean;
  readonly metaKey?: boolean;
  readonly altKey?: boolean;
  readonly shiftKey?: boolean;
}

/** An accelerator with the label of what it does. */
export interface NamedAccelerator {
  readonly id: string;
  readonly label: string;
  readonly accelerator: string;
}

/** The four global shortcuts: their settings and labels, in this order. */
export const GLOBAL_SHORTCUTS = [
  { setting: 'hotkey', label: 'Summon paste strip' },
  { setting: 'pastePlainHotkey', label: 'Paste latest as plain text' },
  { setting: 'createClipHotkey', label: 'Create new clip' },
  { setting: 'startStackHotkey', label: 'Start sequential paste' },
] as const;

/** Keys that belong to the focused control when pressed without a modifier. */
export const FOCUSED_CONTROL_KEYS: readonly string[] = [
  'Escape',
  'Enter',
  'Tab',
  'Space',
  'Backspace',
  'Delete',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
];

/** The paste strip's own keys, which a global shortcut would take away from it. */
export const STRIP_KEYS: readonly { readonly label: string; readonly accelerators: readonly string[] }[] = [
  { label: 'Paste as plain text', accelerators: ['Alt+Enter'] },
  { label: 'Paste by index', accelerators: ['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((digit) => `Alt+${digit}`) },
  { label: 'Quick preview', accelerators: ['Alt+Space'] },
  { label: 'Add to stack', accelerators: ['Alt+S'] },
  { label: 'Delete selected clip', accelerators: ['Alt+Delete', 'Alt+Backspace'] },
];

/** Combinations the desktop or every application already means something by. */
export const SYSTEM_SHORTCUTS: readonly { readonly accelerator: string; readonly label: string }[] = [
  { accelerator: 'CmdOrCtrl+C', label: 'Copy' },
  { accelerator: 'CmdOrCtrl+V', label: 'Paste' },
  { accelerator: 'CmdOrCtrl+X', label: 'Cut' },
  { accelerator: 'CmdOrCtrl+Z', label: 'Undo' },
  { accelerator: 'CmdOrCtrl+A', label: 'Select all' },
  { accelerator: 'CmdOrCtrl+Y', label: 'Redo' },
  { accelerator: 'Alt+Tab', label: 'Switch windows' },
  { accelerator: 'Alt+F4', label: 'Close window' },
  { accelerator: 'CmdOrCtrl+Alt+Delete', label: 'Security options' },
  { accelerator: 'CmdOrCtrl+Shift+Z', label: 'Redo' },
];

const LONE_MODIFIERS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'AltGraph', 'CapsLock', 'Fn', 'Super', 'Hyper']);

const PUNCTUATION_CODES: Readonly<Record<string, string>> = {
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
};

/** Whether the press is of a modifier alone or of a dead key: such a press gives no accelerator. */
function givesNothing(press: KeyPress): boolean {
  return press.key === '' || press.key === 'Dead' || press.key === 'Unidentified' || LONE_MODIFIERS.has(press.key);
}

/** The modifiers other than Shift, in reading order. */
function modifiersOf(press: KeyPress): string[] {
  const parts: string[] = [];
  if (press.ctrlKey === true) parts.push('CmdOrCtrl');
  if (press.metaKey === true) parts.push('Super');
  if (press.altKey === true) parts.push('Alt');
  return parts;
}

/** The key a key code stands for whatever the layout and Shift make of it; undefined for other codes. */
export function physicalKey(code: string | undefined): string | undefined {
  if (code === undefined) return undefined;
  const letter = /^Key([A-Z])$/u.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/u.exec(code);
  if (digit) return digit[1];
  return PUNCTUATION_CODES[code];
}

/** The key name of a press: a blank is "Space", one character upper-cased, a longer name unchanged. */
export function keyName(key: string): string {
  if (key === ' ') return 'Space';
  return [...key].length === 1 ? key.toUpperCase() : key;
}

const isLetterOrDigit = (key: string): boolean => /^[\p{L}\p{N}]$/u.test(key);

/**
 * The in-app reading of a press (recording an in-app shortcut, matching presses): with a modifier and a
 * physical key, the modifiers, Shift and that key; otherwise the modifiers, Shift (unless the key is a
 * single character that already says it, as "?" does) and the key name. Undefined for a lone modifier.
 */
export function inAppAccelerator(press: KeyPress): string | undefined {
  if (givesNothing(press)) return undefined;
  const modifiers = modifiersOf(press);
  const physical = physicalKey(press.code);
  if (modifiers.length > 0 && physical !== undefined) {
    return [...modifiers, ...(press.shiftKey === true ? ['Shift'] : []), physical].join('+');
  }
  const single = [...press.key].length === 1 && press.key !== ' ';
  const shiftSays = press.shiftKey === true && !(single && !isLetterOrDigit(press.key));
  return [...modifiers, ...(shiftSays ? ['Shift'] : []), keyName(press.key)].join('+');
}

/**
 * The strict reading of a press (recording a global shortcut): the physical key, else the key name,
 * after the modifiers and Shift. A press with no modifier at all gives nothing.
 */
export function strictAccelerator(press: KeyPress): string | undefined {
  if (givesNothing(press)) return undefined;
  const modifiers = [...modifiersOf(press), ...(press.shiftKey === true ? ['Shift'] : [])];
  if (modifiers.length === 0) return undefined;
  return [...modifiers, physicalKey(press.code) ?? keyName(press.key)].join('+');
}

/** The digit 1 to 9 of a press (the strip's paste by index), from its key code or its key; else undefined. */
export function pressNumber(press: KeyPress): number | undefined {
  const code = /^(?:Digit|Numpad)([1-9])$/u.exec(press.code ?? '');
  if (code) return Number(code[1]);
  return /^[1-9]$/u.test(press.key) ? Number(press.key) : undefined;
}

const MODIFIER_WORD = /(?:^|\+)\s*(?:cmdorctrl|commandorcontrol|cmd|command|ctrl|control|alt|option|super|meta)\s*\+/iu;

/** Whether an accelerator text holds a modifier before its key. */
export function hasModifier(accelerator: string): boolean {
  return MODIFIER_WORD.test(accelerator);
}

const MODIFIER_NORMAL: Readonly<Record<string, string>> = {
  shift: 'shift',
  alt: 'alt',
  option: 'alt',
  ctrl: 'ctrl',
  control: 'ctrl',
  cmdorctrl: 'ctrl',
  commandorcontrol: 'ctrl',
  cmdorcontrol: 'ctrl',
  commandorctrl: 'ctrl',
};

const KEY_NORMAL: Readonly<Record<string, string>> = { return: 'enter', esc: 'escape', '': 'space', del: 'delete' };

/**
 * The normal form of an accelerator text: its distinct modifiers in alphabetical order (Ctrl and
 * CmdOrCtrl are "ctrl", Alt and Option "alt", any other name — Super, Meta, Cmd — "meta"), then its
 * key, lower-cased, all joined by "+". A text ending in "+" has the key "+".
 */
export function normalAccelerator(accelerator: string): string {
  const endsInPlus = accelerator.endsWith('+');
  const parts = accelerator.split('+').map((part) => part.trim().toLowerCase());
  const rawKey = endsInPlus ? '+' : (parts.at(-1) ?? '');
  const modifierParts = endsInPlus ? parts.slice(0, -2) : parts.slice(0, -1);
  const modifiers = new Set<string>();
  for (const part of modifierParts) {
    if (part !== '') modifiers.add(MODIFIER_NORMAL[part] ?? 'meta');
  }
  const key = Object.hasOwn(KEY_NORMAL, rawKey) ? KEY_NORMAL[rawKey] : rawKey;
  return [...[...modifiers].sort(), key].join('+');
}

/** Whether two accelerator texts name the same combination (both non-empty, same normal form). */
export function sameAccelerator(a: string, b: string): boolean {
  return a.trim() !== '' && b.trim() !== '' && normalAccelerator(a) === normalAccelerator(b);
}

/** Whether a press matches an accelerator: the same combination as the press's in-app reading. */
export function pressMatches(press: KeyPress, accelerator: string): boolean {
  const read = inAppAccelerator(press);
  return read !== undefined && sameAccelerator(read, accelerator);
}

/** The display text of an accelerator on Linux: "CmdOrCtrl" shows as "Ctrl", single letters upper-cased. */
export function acceleratorText(accelerator: string): string {
  const endsInPlus = /\+\s*\+\s*$/u.test(accelerator);
  const parts = accelerator.split('+').map((part) => part.trim());
  const named = endsInPlus ? [...parts.slice(0, -2), '+'] : parts;
  return named
    .map((part) => {
      switch (part.toLowerCase()) {
        case 'cmdorctrl':
        case 'commandorcontrol':
        case 'ctrl':
        case 'control':
          return 'Ctrl';
        case 'super':
        case 'meta':
        case 'cmd':
        case 'command':
          return 'Super';
        case 'alt':
        case 'option':
          return 'Alt';
        case 'shift':
          return 'Shift';
        default:
          return part.length === 1 ? part.toUpperCase() : part;
      }
    })
    .join('+');
}

/** What a conflict check compares a new accelerator with. */
export interface ShortcutContext {
  /** The in-app commands with their effective accelerators. */
  readonly commands: readonly NamedAccelerator[];
  /** The global shortcuts with their current accelerators. */
  readonly globals: readonly NamedAccelerator[];
  /** The display text of an accelerator; `acceleratorText` unless given. */
  readonly label?: (accelerator: string) => string;
}

function systemShortcut(accelerator: string): { readonly label: string } | undefined {
  return SYSTEM_SHORTCUTS.find((entry) => sameAccelerator(entry.accelerator, accelerator));
}

function systemSentence(shown: string, label: string): string {
  return `${shown} is the system shortcut for ${label}. Vondo can't use it without breaking it everywhere, so pick a different combo.`;
}

function other(list: readonly NamedAccelerator[], id: string, accelerator: string): NamedAccelerator | undefined {
  return list.find((entry) => entry.id !== id && sameAccelerator(entry.accelerator, accelerator));
}

/**
 * Why an in-app command `id` may not take `accelerator`, or null when it may. Checked in order: a key
 * of the focused control without a modifier, another in-app command, a global shortcut, a system one.
 */
export function inAppConflict(id: string, accelerator: string, context: ShortcutContext): string | null {
  const shown = (context.label ?? acceleratorText)(accelerator);
  if (!hasModifier(accelerator) && FOCUSED_CONTROL_KEYS.some((key) => sameAccelerator(key, accelerator))) {
    return `${shown} belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.`;
  }
  const command = other(context.commands, id, accelerator);
  if (command) return `${shown} is already the in-app shortcut for “${command.label}”. Pick a different combo.`;
  const global = other(context.globals, '', accelerator);
  if (global) return `${shown} is already the global shortcut for “${global.label}”, which wins even here. Pick a different combo.`;
  const system = systemShortcut(accelerator);
  return system ? systemSentence(shown, system.label) : null;
}

/**
 * Why the global shortcut `id` may not take `accelerator`, or null when it may. Checked in order: another
 * global shortcut, an in-app command, a key of the paste strip, a system shortcut.
 */
export function globalConflict(id: string, accelerator: string, context: ShortcutContext): string | null {
  const shown = (context.label ?? acceleratorText)(accelerator);
  const global = other(context.globals, id, accelerator);
  if (global) return `${shown} is already the global shortcut for “${global.label}”. Pick a different combo.`;
  const command = other(context.commands, '', accelerator);
  if (command) return `${shown} is already the in-app shortcut for “${command.label}”, which a global would override. Pick a different combo.`;
  const strip = STRIP_KEYS.find((entry) => entry.accelerators.some((taken) => sameAccelerator(taken, accelerator)));
  if (strip) return `${shown} is already the paste strip shortcut for “${strip.label}”, which a global would override. Pick a different combo.`;
  const system = systemShortcut(accelerator);
  return system ? systemSentence(shown, system.label) : null;
}
