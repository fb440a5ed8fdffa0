// The main window's palette commands: the in-app commands with their hints and keys, the views the
// window can show, and the first clips of the current list; and a library find turned into a command.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { APP_COMMANDS } from '@vondo/core/shortcuts/app-commands';
import type { AppCommandId } from '@vondo/core/shortcuts/app-commands';
import type { NamedAccelerator } from '@vondo/core/shortcuts/keys';
import { acceleratorLabel } from '../shell/labels.ts';
import type { GlyphName } from '../ui/Glyph.tsx';
import { KIND_FILTERS, kindGlyph } from '../ui/kinds.ts';
import { PALETTE_CLIP_LIMIT } from './palette-model.ts';
import type { PaletteCommand } from './palette-model.ts';

const COMMAND_GLYPHS: Readonly<Record<AppCommandId, GlyphName>> = {
  palette: 'search',
  help: 'help',
  settings: 'settings',
  search: 'search',
  'paste-stack': 'layers',
  trash: 'trash',
  'new-clip': 'plus',
  'toggle-capture': 'pause',
  'send-files': 'send',
  'pair-device': 'mobile',
  'setup-ai': 'sparkle',
};

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

/** A view the palette can open besides the registry's. */
export type PaletteView = { readonly kind: 'collection'; readonly id: string } | { readonly kind: 'type'; readonly type: string } | { readonly kind: 'label'; readonly label: string };

export interface PaletteInputs {
  readonly shortcuts: readonly NamedAccelerator[];
  readonly capturePaused: boolean;
  readonly stackSize: number;
  /** Trashed clips read so far. */
  readonly trashSize: number;
  /** More trashed clips than were read. */
  readonly trashHasMore?: boolean;
  /** The current list; the first 100 become commands. */
  readonly clips: readonly ClipItem[];
  readonly runCommand: (id: AppCommandId) => void;
  readonly openClip: (id: string) => void;
  /** Opens a collection, kind or label view; without it those views are not offered. */
  readonly showView?: (view: PaletteView) => void;
  readonly collections?: readonly { readonly id: string; readonly name: string }[];
  /** Ends the program; without it the palette offers no "Quit Vondo". */
  readonly quit?: () => void;
}

function registryHint(id: AppCommandId, inputs: PaletteInputs): string | undefined {
  switch (id) {
    case 'search':
      return 'Library';
    case 'new-clip':
      return 'Create';
    case 'paste-stack':
      return plural(inputs.stackSize, 'clip', 'clips');
    case 'toggle-capture':
      return inputs.capturePaused ? 'Paused' : 'Running';
    case 'pair-device':
      return 'Sync';
    case 'setup-ai':
      return 'Models';
    case 'send-files':
      return 'Nearby devices';
    case 'help':
      return 'Cheatsheet';
    case 'trash':
      return inputs.trashSize > 0 ? `${inputs.trashSize}${inputs.trashHasMore === true ? '+' : ''} deleted` : 'Empty';
    default:
      return undefined;
  }
}

function snippetHint(item: ClipItem): string {
  if (item.kind !== 'template') return 'Clip';
  const settings = (item.snippet ?? {}) as { folder?: unknown; abbreviation?: unknown; aliases?: unknown };
  const parts = ['Snippet'];
  if (typeof settings.folder === 'string' && settings.folder.trim() !== '') parts.push(settings.folder.trim());
  if (typeof settings.abbreviation === 'string' && settings.abbreviation.trim() !== '') parts.push(settings.abbreviation.trim());
  if (Array.isArray(settings.aliases)) parts.push(...settings.aliases.filter((alias): alias is string => typeof alias === 'string' && alias.trim() !== ''));
  return parts.join(' · ');
}

function clipCommand(item: ClipItem, openClip: (id: string) => void): PaletteCommand {
  return { id: `clip-${item.id}`, label: item.title, hint: snippetHint(item), group: 'Clips', literal: true, icon: kindGlyph(item.kind), run: () => openClip(item.id) };
}

/** The palette's command list, in its order. */
export function paletteCommands(inputs: PaletteInputs): PaletteCommand[] {
  const commands: PaletteCommand[] = [];
  for (const command of APP_COMMANDS) {
    if (!command.inPalette) continue;
    const accelerator = inputs.shortcuts.find((entry) => entry.id === command.id)?.accelerator ?? '';
    const hint = registryHint(command.id, inputs);
    const pausedCapture = command.id === 'toggle-capture' && inputs.capturePaused;
    commands.push({
      id: command.id,
      label: command.id === 'toggle-capture' ? (pausedCapture ? 'Resume capture' : 'Pause capture') : command.label,
      ...(hint === undefined ? {} : { hint }),
      icon: pausedCapture ? 'play' : COMMAND_GLYPHS[command.id],
      ...(accelerator === '' ? {} : { keys: acceleratorLabel(accelerator) }),
      run: () => inputs.runCommand(command.id),
    });
  }
  if (inputs.quit !== undefined) commands.push({ id: 'quit', label: 'Quit Vondo', hint: 'App', icon: 'stop', run: inputs.quit });
  const { showView } = inputs;
  if (showView !== undefined) {
    for (const collection of inputs.collections ?? []) {
      commands.push({
        id: `collection-${collection.id}`,
        label: `Open ${collection.name}`,
        hint: 'Collection',
        group: 'Collections',
        icon: 'folder',
        run: () => showView({ kind: 'collection', id: collection.id }),
      });
    }
    for (const filter of KIND_FILTERS) {
      commands.push({
        id: `type-${filter.key}`,
        label: `Open ${filter.label}`,
        hint: 'Type',
        group: 'Types',
        icon: kindGlyph(filter.key),
        iconColor: filter.accent,
        run: () => showView({ kind: 'type', type: filter.key }),
      });
    }
    const counts = new Map<string, number>();
    for (const item of inputs.clips) for (const label of item.labels ?? []) counts.set(label, (counts.get(label) ?? 0) + 1);
    const labels = [...counts].sort(([a, an], [b, bn]) => bn - an || a.localeCompare(b));
    for (const [label, count] of labels) {
      commands.push({
        id: `label-${label}`,
        label: `Open ${label}`,
        hint: `Label · ${plural(count, 'clip', 'clips')}`,
        group: 'Labels',
        icon: 'tag',
        run: () => showView({ kind: 'label', label }),
      });
    }
  }
  for (const item of inputs.clips.slice(0, PALETTE_CLIP_LIMIT)) commands.push(clipCommand(item, inputs.openClip));
  return commands;
}

const TYPED_WORDS = 'Matched the words you typed';

/** A clip the library search found, as a command with what explains the match. */
export function foundClipCommand(item: ClipItem, query: string, openClip: (id: string) => void): PaletteCommand {
  const base = clipCommand(item, openClip);
  const { group: _group, literal: _literal, ...command } = base;
  const evidence = (item.matchEvidence ?? []).find((entry): entry is string => typeof entry === 'string' && entry !== TYPED_WORDS);
  const lower = query.trim().toLocaleLowerCase();
  let detail = evidence;
  if (detail === undefined && item.concealed !== true && item.preview.trim() !== '' && !item.title.toLocaleLowerCase().includes(lower)) detail = item.preview;
  return detail === undefined ? command : { ...command, detail };
}
