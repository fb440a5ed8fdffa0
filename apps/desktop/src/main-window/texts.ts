// Texts of the main window's frame that depend on counts and settings.

const grouping = () => new Intl.NumberFormat(undefined);

/** A button's tooltip with its in-app shortcut, when one is bound. */
export function withShortcut(label: string, shortcut: string | null | undefined): string {
  return shortcut ? `${label} (${shortcut})` : label;
}

/** "Send files", or with transfers under way "Send files (2 in progress)". */
export function sendFilesLabel(inProgress: number): string {
  return inProgress > 0 ? `Send files (${inProgress} in progress)` : 'Send files';
}

export function searchPlaceholder(total: number | undefined, fullText: boolean): string {
  if (total === undefined) return fullText ? 'Search your clips, or describe one…' : 'Search titles & previews…';
  const count = grouping().format(total);
  const one = total === 1;
  return fullText ? `Search ${count} ${one ? 'clip' : 'clips'}, or describe one…` : `Search ${count} ${one ? 'title & preview' : 'titles & previews'}…`;
}

export function searchTooltip(fullText: boolean): string {
  return fullText
    ? 'Search full clip text by keyword, or describe a clip. Try “screenshots from last week”'
    : 'Searches titles and previews. Turn on “Search inside clip text” in Settings › Privacy & security to search full clip contents.';
}

export function outdatedDevicesText(count: number): string {
  return count === 1 ? '1 device needs updating' : `${count} devices need updating`;
}
