// What the command palette shows for a query: its commands filtered and ranked by their score, with
// group headings when nothing is typed, and the library's finds under their own heading.
import type { GlyphName } from '../ui/Glyph.tsx';
import { commandScore } from './command-score.ts';

export interface PaletteCommand {
  readonly id: string;
  readonly label: string;
  readonly hint?: string;
  readonly detail?: string;
  readonly icon?: GlyphName;
  /** The icon's colour, when it is not the text's. */
  readonly iconColor?: string;
  /** Display text of the command's shortcut. */
  readonly keys?: string;
  /** A heading the command falls under while nothing is typed. */
  readonly group?: string;
  /** Matches only when its label or hint contains the query. */
  readonly literal?: boolean;
  readonly run: () => void;
}

/** The palette asks the library after this many characters of trimmed query… */
export const LIBRARY_SEARCH_MIN_CHARS = 2;
/** …and this long after the last change. */
export const LIBRARY_SEARCH_DELAY_MS = 140;
/** The library search's limit. */
export const LIBRARY_SEARCH_LIMIT = 20;
/** The command list holds at most this many clips. */
export const PALETTE_CLIP_LIMIT = 100;
export const LIBRARY_HEADING = 'Found in your library';

export type PaletteRow = { readonly heading: string } | { readonly command: PaletteCommand };

/** The commands a query keeps, in the order shown. */
export function rankCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  const trimmed = query.trim();
  if (trimmed === '') return [...commands];
  const lower = trimmed.toLocaleLowerCase();
  const scored: { command: PaletteCommand; score: number; index: number }[] = [];
  commands.forEach((command, index) => {
    if (command.literal === true) {
      const contains = command.label.toLocaleLowerCase().includes(lower) || (command.hint ?? '').toLocaleLowerCase().includes(lower);
      if (!contains) return;
    }
    const score = commandScore(command.label, command.hint, trimmed);
    if (score !== null) scored.push({ command, score, index });
  });
  // Highest score first; equal scores keep the list's order.
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((entry) => entry.command);
}

/** The rows shown: headings only without a query; the library's finds not already listed follow. */
export function paletteRows(commands: readonly PaletteCommand[], query: string, found: readonly PaletteCommand[]): PaletteRow[] {
  const ranked = rankCommands(commands, query);
  const rows: PaletteRow[] = [];
  if (query.trim() === '') {
    let heading: string | undefined;
    for (const command of ranked) {
      if (command.group !== undefined && command.group !== heading) {
        heading = command.group;
        rows.push({ heading: command.group.toLocaleUpperCase() });
      }
      rows.push({ command });
    }
  } else {
    for (const command of ranked) rows.push({ command });
  }
  const shown = new Set(ranked.map((command) => command.id));
  const extra = found.filter((command) => !shown.has(command.id));
  if (extra.length > 0) {
    rows.push({ heading: LIBRARY_HEADING });
    for (const command of extra) rows.push({ command });
  }
  return rows;
}
