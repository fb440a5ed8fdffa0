// The suggestions bar under a snippet's text field: the placeholders that complete the word at the caret.
import type { Completion } from './usePlaceholderCompletion.ts';

export function PlaceholderSuggestions({ completion, highlight, onInsert }: { completion: Completion; highlight: number; onInsert: (token: string, from: number, to: number) => void }) {
  return (
    <div className="placeholder-suggestions" role="listbox" aria-label="Placeholder suggestions">
      {completion.suggestions.map((entry, index) => (
        <button
          key={entry.name}
          type="button"
          role="option"
          aria-selected={index === highlight}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => onInsert(entry.insert, completion.start, completion.end)}
        >
          <span>{entry.label}</span>
          <code>{entry.insert}</code>
        </button>
      ))}
      <div className="placeholder-suggestions-foot">Tab to insert · Esc to dismiss</div>
    </div>
  );
}
