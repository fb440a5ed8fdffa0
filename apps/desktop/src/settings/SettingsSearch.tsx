// The search box at the top of the settings navigation: a combo box over the settings index that
// lists the best matches under the field and jumps to the chosen one.
import { useId, useMemo, useState } from 'react';
import type { KeyboardEvent } from 'react';
import type { Platform } from '../shell/page.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { searchSettings } from './search-index.ts';
import type { SettingsSearchEntry } from './search-index.ts';

export function SettingsSearch({
  visibleTabs,
  platform,
  onJump,
}: {
  visibleTabs: readonly string[];
  platform: Platform;
  onJump: (entry: SettingsSearchEntry) => void;
}) {
  const [query, setQuery] = useState('');
  const [highlighted, setHighlighted] = useState(0);
  const listId = useId();
  const results = useMemo(() => searchSettings(query, visibleTabs, platform), [query, visibleTabs, platform]);
  const open = query !== '';
  const trimmed = query.trim();

  const change = (next: string) => {
    setQuery(next);
    setHighlighted(0);
  };
  const choose = (entry: SettingsSearchEntry) => {
    change('');
    onJump(entry);
  };
  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case 'Escape':
        if (query === '') return;
        // The field's own Escape: the window's Escape (which closes the settings) waits for an empty field.
        event.preventDefault();
        event.stopPropagation();
        change('');
        return;
      case 'ArrowDown':
        event.preventDefault();
        setHighlighted((current) => Math.min(current + 1, Math.max(results.length - 1, 0)));
        return;
      case 'ArrowUp':
        event.preventDefault();
        setHighlighted((current) => Math.max(current - 1, 0));
        return;
      case 'Enter': {
        event.preventDefault();
        const result = results[highlighted];
        if (result !== undefined) choose(result.entry);
        return;
      }
      default:
        return;
    }
  };

  const optionId = (index: number) => `${listId}-option-${index}`;
  return (
    <div className="settings-search">
      <div className="settings-search-field">
        <Glyph name="search" size={14} color="var(--text-faint)" />
        <input
          type="text"
          role="combobox"
          aria-label="Search settings"
          aria-expanded={results.length > 0}
          aria-controls={listId}
          aria-autocomplete="list"
          {...(results[highlighted] === undefined ? {} : { 'aria-activedescendant': optionId(highlighted) })}
          placeholder="Search settings…"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={query}
          onChange={(event) => change(event.target.value)}
          onKeyDown={keyDown}
        />
        {open ? (
          <button type="button" className="settings-search-clear" aria-label="Clear settings search" onClick={() => change('')}>
            <Glyph name="cross" size={12} />
          </button>
        ) : null}
      </div>
      {open && trimmed !== '' ? (
        <div id={listId} role="listbox" aria-label="Matching settings" className="settings-search-results">
          {results.length === 0 ? (
            <p className="settings-search-none">{`No setting matches “${trimmed}”`}</p>
          ) : (
            results.map(({ entry }, index) => (
              <div
                key={`${entry.tab}/${entry.label}`}
                id={optionId(index)}
                role="option"
                aria-selected={index === highlighted}
                className="settings-search-option"
                onMouseEnter={() => setHighlighted(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(entry)}
              >
                <span className="settings-search-option-label">{entry.label}</span>
                <span className="settings-search-option-tab">{entry.tab}</span>
              </div>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}
