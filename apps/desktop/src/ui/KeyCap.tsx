// Key caps and chords: "Ctrl+Shift+K" as three caps with "+" between them.

const MAC_SYMBOLS = new Set(['⌘', '⌥', '⌃', '⇧']);

/**
 * The caps of a chord text. A "+" splits only when the part before it is not blank and a character
 * other than a blank follows it ("Ctrl++" is Ctrl and +; "Home / End" is one cap); a text without "+"
 * is split after each leading ⌘ ⌥ ⌃ ⇧ symbol.
 */
export function chordParts(keys: string): string[] {
  if (!keys.includes('+')) {
    const chars = [...keys];
    const parts: string[] = [];
    while (chars.length > 1 && MAC_SYMBOLS.has(chars[0] ?? '')) parts.push(chars.shift() ?? '');
    if (chars.length > 0) parts.push(chars.join(''));
    return parts;
  }
  const parts: string[] = [];
  let part = '';
  for (let at = 0; at < keys.length; at += 1) {
    const char = keys[at] ?? '';
    const next = keys[at + 1];
    if (char === '+' && part.trim() !== '' && next !== undefined && next.trim() !== '') {
      parts.push(part);
      part = '';
    } else {
      part += char;
    }
  }
  if (part !== '') parts.push(part);
  return parts.map((entry) => entry.trim()).filter((entry) => entry !== '');
}

/** One key cap. */
export function KeyCap({ children }: { children: string }) {
  return <kbd className="key-cap">{children}</kbd>;
}

/** A chord as key caps joined by "+", labelled with the whole text. */
export function ShortcutChord({ keys }: { keys: string }) {
  const parts = chordParts(keys);
  return (
    <span className="shortcut-chord" aria-label={keys} role="img">
      {parts.map((part, index) => (
        <span key={`${index}-${part}`} className="shortcut-chord-part">
          {index > 0 && keys.includes('+') ? <span className="shortcut-chord-plus" aria-hidden="true">+</span> : null}
          <KeyCap>{part}</KeyCap>
        </span>
      ))}
    </span>
  );
}
