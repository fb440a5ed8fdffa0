import { useState } from 'react';

/** Splits typed text at commas into trimmed names that are not already present (ignoring case). */
export function newChips(typed: string, present: readonly string[]): string[] {
  const seen = new Set(present.map((name) => name.toLowerCase()));
  const added: string[] = [];
  for (const part of typed.split(',')) {
    const name = part.trim();
    if (name === '' || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    added.push(name);
  }
  return added;
}

/**
 * Chips with remove buttons and an input that adds on Enter, on "," and on leaving the field;
 * Backspace in the empty input removes the last chip.
 */
export function ChipInput({
  chips,
  onChange,
  label,
  placeholder,
  removeLabel,
  chipText = (chip) => chip,
  chipTitle,
  monospace = false,
}: {
  chips: readonly string[];
  /** The new list; always a commit. */
  onChange: (chips: readonly string[]) => void;
  label: string;
  placeholder: string;
  removeLabel: (chip: string) => string;
  chipText?: (chip: string) => string;
  chipTitle?: (chip: string) => string | undefined;
  monospace?: boolean;
}) {
  const [typed, setTyped] = useState('');
  const add = (text: string) => {
    const added = newChips(text, chips);
    setTyped('');
    if (added.length > 0) onChange([...chips, ...added]);
  };
  return (
    <div className="chip-input">
      <ul className="chips" aria-label={label}>
        {chips.map((chip) => (
          <li key={chip} className="chip" title={chipTitle?.(chip)}>
            <span>{chipText(chip)}</span>
            <button type="button" aria-label={removeLabel(chip)} onClick={() => onChange(chips.filter((other) => other !== chip))}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <input
        type="text"
        aria-label={label}
        placeholder={placeholder}
        value={typed}
        autoComplete="off"
        style={monospace ? { fontFamily: 'var(--font-mono, monospace)' } : undefined}
        onChange={(event) => {
          const value = event.currentTarget.value;
          if (value.includes(',')) add(value);
          else setTyped(value);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            add(typed);
          } else if (event.key === 'Backspace' && typed === '' && chips.length > 0) {
            event.preventDefault();
            onChange(chips.slice(0, -1));
          }
        }}
        onBlur={() => add(typed)}
      />
    </div>
  );
}
