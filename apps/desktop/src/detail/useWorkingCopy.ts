// The detail's working copy of a clip's title and text: the whole text read when the list holds only
// its start, saving on leaving a field, changes applied with an undo, and the undo itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Dispatch, RefObject, SetStateAction } from 'react';
import type { CardClip } from '../cards/card-text.ts';
import { workingTextOf } from './detail-model.ts';
import { useDetailServices } from './services.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface UndoState {
  readonly seq: number;
  readonly message: string;
  readonly title: string;
  readonly content: string;
}

export interface TitleAndText {
  readonly title: string;
  readonly text: string;
  readonly setTitle: Dispatch<SetStateAction<string>>;
  /** A change typed by the user: the working text no longer follows the clip's. */
  readonly edit: (text: string) => void;
  /** Replaces the working text without marking it typed. */
  readonly setText: Dispatch<SetStateAction<string>>;
  /** What the clip holds as far as the panel knows: its own values, or what the panel saved last. */
  readonly baseline: RefObject<{ title: string; content: string }>;
  /** Saves the title and text when they differ from the baseline, with an undo. */
  readonly save: () => void;
  /** Puts a new title and text in place at once, saved, with an undo under the message. */
  readonly applyWithUndo: (message: string, next: { title: string; body: string }) => void;
  /** The latest change that can be undone, or null. */
  readonly undo: UndoState | null;
  readonly runUndo: (undo: UndoState) => void;
  readonly dismissUndo: () => void;
}

export function useWorkingCopy(clip: CardClip, onSave: (changes: { title: string; body: string }) => Promise<void> | void): TitleAndText {
  const services = useDetailServices();
  const concealed = clip.concealed === true;
  const isPicture = clip.kind === 'image';
  const [title, setTitle] = useState(concealed ? '' : clip.title);
  const [text, setText] = useState(() => workingTextOf(clip));
  const [undo, setUndo] = useState<UndoState | null>(null);
  const dirty = useRef(false);
  const seq = useRef(0);

  // The whole text arrives later for a long clip the list holds only the start of; a text that
  // changes while the working copy is untouched replaces it.
  useEffect(() => {
    if (!dirty.current) setText(workingTextOf(clip));
  }, [clip]);
  useAsyncEffect((live) => {
    if (concealed || isPicture || clip.body !== undefined) return undefined;
    services
      .plaintextOf(clip.id)
      .then((whole) => {
        if (live() && !dirty.current && whole !== '') setText(whole);
      })
      .catch(() => undefined);
  }, [clip.id, clip.body, concealed, isPicture, services]);

  // The list may bring the saved clip back a moment later.
  const previousContent = workingTextOf(clip);
  const baseline = useRef({ title: clip.title, content: previousContent });
  useEffect(() => {
    baseline.current = { title: clip.title, content: previousContent };
  }, [clip.title, previousContent]);
  const save = useCallback(() => {
    if (concealed) return;
    const before = baseline.current;
    const content = dirty.current ? text : before.content;
    dirty.current = false;
    if (title === before.title && content === before.content) return;
    seq.current += 1;
    setUndo({ seq: seq.current, message: 'Clip edited', title: before.title, content: before.content });
    baseline.current = { title, content };
    void Promise.resolve(onSave({ title, body: content })).catch(() => undefined);
  }, [concealed, text, title, onSave]);

  const applyWithUndo = (message: string, next: { title: string; body: string }) => {
    seq.current += 1;
    setUndo({ seq: seq.current, message, title: baseline.current.title, content: baseline.current.content });
    baseline.current = { title: next.title, content: next.body };
    setTitle(next.title);
    setText(next.body);
    dirty.current = false;
    void Promise.resolve(onSave(next)).catch(() => undefined);
  };
  const edit = useCallback((next: string) => {
    dirty.current = true;
    setText(next);
  }, []);
  const runUndo = (shown: UndoState) => {
    setTitle(shown.title);
    setText(shown.content);
    dirty.current = false;
    baseline.current = { title: shown.title, content: shown.content };
    void Promise.resolve(onSave({ title: shown.title, body: shown.content })).catch(() => undefined);
  };
  const dismissUndo = useCallback(() => setUndo(null), []);
  return { title, text, setTitle, edit, setText, baseline, save, applyWithUndo, undo, runUndo, dismissUndo };
}
