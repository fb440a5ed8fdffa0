// The placeholder completion of a snippet's text field: the suggestions for the word at the caret, the
// highlighted one, the keys that move and insert, and inserting a token at a place in the text.
import { useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from 'react';
import { placeholderSuggestions } from '@vondo/core/snippets/grammar';

export type Completion = NonNullable<ReturnType<typeof placeholderSuggestions>>;

export interface PlaceholderCompletion {
  readonly field: RefObject<HTMLTextAreaElement | null>;
  /** The suggestions at the caret, or undefined when none are offered. */
  readonly completion: Completion | undefined;
  readonly highlight: number;
  /** Puts a token in place of the text between two offsets and the caret after it. */
  readonly insertToken: (token: string, from: number, to: number) => void;
  readonly onFieldKey: (event: ReactKeyboardEvent<HTMLTextAreaElement>) => void;
  /** Follows the caret of the field; a caret that moved brings the suggestions back. */
  readonly trackCaret: (target: HTMLTextAreaElement) => void;
  readonly hide: () => void;
}

/** `offered`: the text is a snippet's and editable in the field. */
export function usePlaceholderCompletion(text: string, edit: (text: string) => void, offered: boolean): PlaceholderCompletion {
  const field = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState<number | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [hidden, setHidden] = useState(false);
  const completion = offered && !hidden && caret !== null ? placeholderSuggestions(text, caret) : undefined;
  // The highlight goes back to the first row when the query or its place changes.
  const completionKey = completion === undefined ? '' : `${completion.start}:${completion.query}`;
  const [highlightKey, setHighlightKey] = useState(completionKey);
  if (highlightKey !== completionKey) {
    setHighlightKey(completionKey);
    setHighlight(0);
  }

  const insertToken = (token: string, from: number, to: number) => {
    edit(text.slice(0, from) + token + text.slice(to));
    const at = from + token.length;
    setCaret(at);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(at, at);
    });
  };

  const onFieldKey = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (completion === undefined) return;
    const count = completion.suggestions.length;
    if (event.key === 'Tab') {
      event.preventDefault();
      const entry = completion.suggestions[highlight] ?? completion.suggestions[0];
      if (entry !== undefined) insertToken(entry.insert, completion.start, completion.end);
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      setHighlight((index) => (index + 1) % count);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setHighlight((index) => (index - 1 + count) % count);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setHidden(true);
    }
  };

  const trackCaret = (target: HTMLTextAreaElement) => {
    const at = target.selectionStart;
    if (at !== caret) setHidden(false);
    setCaret(at);
  };

  return { field, completion, highlight, insertToken, onFieldKey, trackCaret, hide: () => setHidden(true) };
}
