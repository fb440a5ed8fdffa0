// The clip detail panel: everything about one clip beside the library. The main window mounts it for
// the open clip and hands in the actions that touch the library; the panel keeps a working copy of
// the clip (title, text, switches, choosers) that starts afresh whenever another clip opens.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { kindLabel, platformLabel, codeLanguages } from '@vondo/core/records/kinds';
import { deviceDisplayName } from '@vondo/core/search/source-apps';
import { CONCEAL_CHOICE } from '@vondo/core/clips/conceal';
import { PLACEHOLDER_MENU, placeholderSuggestions, snippetPlaceholderNames } from '@vondo/core/snippets/grammar';
import { lintSnippet } from '@vondo/core/snippets/lint';
import { hasSnippetSettings, normalizeSnippetSettings, sameSnippetSettings, snippetSettingsSummary } from '@vondo/core/snippets/settings';
import type { SnippetSettings as SnippetSettingsValue } from '@vondo/core/snippets/settings';
import { expandSnippet } from '@vondo/core/snippets/expand';
import { snippetFieldLabels } from '@vondo/core/snippets/grammar';
import { SnippetSettings } from '../snippets/SnippetSettings.tsx';
import { parseJsonCheck } from '@vondo/core/transforms/apply';
import { clipActions, openLinkTarget } from '@vondo/core/actions/clip-actions';
import type { SuggestedAction } from '@vondo/core/capture/suggested-actions';
import { Button } from '../ui/Button.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { gutterWidth } from '../ui/HighlightedCode.tsx';
import { ChunkedCode } from './ChunkedCode.tsx';
import { TypeBadge, useDarkTheme } from '../ui/TypeBadge.tsx';
import { UndoToast } from '../ui/Toast.tsx';
import { kindAccent } from '../ui/kinds.ts';
import { cardTime } from '../cards/card-text.ts';
import type { CardClip } from '../cards/card-text.ts';
import { demoPictureUrl } from '../cards/demo-pictures.ts';
import { useMinuteTick } from '../cards/services.ts';
import { copySelectionLabel, countLines, hasLongWord, isTooLargeToEdit, shownText, tooLargeNote } from './detail-text.ts';
import { DetailsSection, FileSection, LinkPreviewCard, SecretReveal, DetailSection } from './parts.tsx';
import { PictureViewer } from './PictureViewer.tsx';
import { CodeToolsSection, CollectionsSection, ConflictNotice, ConvertSection, PrivacySection, Provenance, TransformSection } from './sections.tsx';
import type { DetailCollection } from './sections.tsx';
import { FoundSection, SuggestionsSection } from './ai-sections.tsx';
import { useDetailServices } from './services.tsx';

export type ChosenType = 'text' | 'link' | 'code' | 'email' | 'phone' | 'address' | 'color' | 'tracking' | 'auto';

export const TYPE_CHOICES: readonly { type: Exclude<ChosenType, 'auto'>; kind: string; label: string; detail: string }[] = [
  { type: 'text', kind: 'text', label: 'Text', detail: 'Notes and plain text' },
  { type: 'link', kind: 'link', label: 'Link', detail: 'A website or URL' },
  { type: 'code', kind: 'code', label: 'Code', detail: 'Source code or commands' },
  { type: 'email', kind: 'email', label: 'Email', detail: 'An email address' },
  { type: 'phone', kind: 'phone', label: 'Phone', detail: 'A phone number' },
  { type: 'address', kind: 'address', label: 'Address', detail: 'A physical location' },
  { type: 'color', kind: 'color', label: 'Color', detail: 'A color value' },
  { type: 'tracking', kind: 'text', label: 'Tracking number', detail: 'A parcel tracking code' },
];

export const TYPE_CHANGE_FAILED = 'Vondo could not change this clip type.';
export const PICTURE_FAILED = 'Vondo couldn’t open this picture.';

export interface ClipDetailProps {
  clip: CardClip;
  open: boolean;
  onExited: () => void;
  onClose: () => void;
  onTogglePin: () => void;
  onAddToStack: () => void;
  onDelete?: (() => void) | undefined;
  onConceal?: (() => void) | undefined;
  onCopy: () => void;
  onCopyText: (text: string) => void;
  onSave: (changes: { title: string; body: string }) => Promise<void> | void;
  onSetType?: ((type: ChosenType) => Promise<void>) | undefined;
  onSelectLabel?: ((label: string) => void) | undefined;
  collections?: readonly DetailCollection[];
  onSetCollection?: ((collection: DetailCollection, present: boolean) => void) | undefined;
  onOpenClip?: ((id: string) => void) | undefined;
  peerCount?: number;
  snippetFolders?: readonly string[];
}

/** A clip whose text was lost in an earlier sync: only its preview line is left. */
export function lostContent(clip: CardClip): boolean {
  return clip.body === '' && clip.concealed !== true && clip.kind !== 'image' && clip.kind !== 'file' && clip.preview.trim() !== '';
}

const workingTextOf = (clip: CardClip): string => (lostContent(clip) ? clip.preview : (clip.body ?? clip.preview));

const CLOSE_MS = 220;

/** A snippet as it would paste: a stand-in clipboard text, its variables, and each field as its label in brackets. */
export function previewSnippet(text: string, variables: Readonly<Record<string, string>> | undefined): string {
  const fields = Object.fromEntries(snippetFieldLabels(text).map((label) => [label, `[${label}]`]));
  try {
    return expandSnippet(text, { clipboard: 'Clipboard text', fields, ...(variables === undefined ? {} : { variables }) }).text;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}

/** The panel: backdrop, sliding sheet and its closing animation; the body starts afresh for each clip. */
export function ClipDetail(props: ClipDetailProps) {
  const { open, onExited } = props;
  const [lineNumbers, setLineNumbers] = useState(true);
  const exited = useRef(onExited);
  useEffect(() => {
    exited.current = onExited;
  }, [onExited]);
  useEffect(() => {
    if (open) return undefined;
    const timer = setTimeout(() => exited.current(), CLOSE_MS);
    return () => clearTimeout(timer);
  }, [open]);
  const closing = open ? {} : { 'data-closing': '' };
  return (
    <>
      <button type="button" className="clip-detail-backdrop" aria-label="Close clip" tabIndex={-1} {...closing} onClick={() => document.dispatchEvent(new CustomEvent(CLOSE_REQUEST))} />
      <aside className="clip-detail-panel" aria-label="Clip detail" {...closing} style={open ? undefined : { pointerEvents: 'none' }}>
        <DetailBody key={props.clip.id} {...props} lineNumbers={lineNumbers} setLineNumbers={setLineNumbers} />
      </aside>
    </>
  );
}

const CLOSE_REQUEST = 'vondo:clip-detail-close';

interface UndoState {
  readonly seq: number;
  readonly message: string;
  readonly title: string;
  readonly content: string;
}

function DetailBody({
  clip,
  onClose,
  onTogglePin,
  onAddToStack,
  onDelete,
  onConceal,
  onCopy,
  onCopyText,
  onSave,
  onSetType,
  onSelectLabel,
  collections = [],
  onSetCollection,
  onOpenClip,
  peerCount = 0,
  snippetFolders = [],
  lineNumbers,
  setLineNumbers,
}: ClipDetailProps & { lineNumbers: boolean; setLineNumbers: (update: (on: boolean) => boolean) => void }) {
  const services = useDetailServices();
  const dark = useDarkTheme();
  const now = useMinuteTick();
  const concealed = clip.concealed === true;
  const isPicture = clip.kind === 'image';
  const isFile = clip.kind === 'file';
  const isCode = clip.kind === 'code';

  const [title, setTitle] = useState(concealed ? '' : clip.title);
  const [text, setText] = useState(() => workingTextOf(clip));
  const dirty = useRef(false);
  const [wrap, setWrap] = useState(true);
  const [codeEditing, setCodeEditing] = useState(false);
  const [languageOpen, setLanguageOpen] = useState(false);
  const [typeOpen, setTypeOpen] = useState(false);
  const [typeBusy, setTypeBusy] = useState(false);
  const [typeError, setTypeError] = useState<string | null>(null);
  const [viewerOpen, setViewerOpen] = useState(false);
  const [fullPicture, setFullPicture] = useState<string | null>(null);
  const [selection, setSelection] = useState('');
  const [undo, setUndo] = useState<UndoState | null>(null);
  const [caret, setCaret] = useState<number | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [suggestHidden, setSuggestHidden] = useState(false);
  const [confirmAction, setConfirmAction] = useState<SuggestedAction | null>(null);
  const [thumbnail, setThumbnail] = useState<string | null>(null);
  const [pictureStatus, setPictureStatus] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLDivElement>(null);
  const seq = useRef(0);

  // The whole text arrives later for a long clip the list holds only the start of; a text that
  // changes while the working copy is untouched replaces it.
  useEffect(() => {
    if (!dirty.current) setText(workingTextOf(clip));
  }, [clip]);
  useEffect(() => {
    if (concealed || isPicture || clip.body !== undefined) return undefined;
    let live = true;
    services
      .plaintextOf(clip.id)
      .then((whole) => {
        if (live && !dirty.current && whole !== '') setText(whole);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [clip.id, clip.body, concealed, isPicture, services]);

  // Picture: the card thumbnail, its failure reason, and the full picture once the viewer opens.
  const demoPicture = demoPictureUrl(clip.imageUrl);
  useEffect(() => {
    if (!isPicture || demoPicture !== undefined) return undefined;
    let live = true;
    services
      .thumbnail(clip.id)
      .then(async (url) => {
        if (!live) return;
        if (url !== null) {
          setThumbnail(url);
          return;
        }
        const reason = await services.imageFailureReason(clip.id);
        if (live) setPictureStatus(reason ?? 'Opening the picture…');
      })
      .catch(() => {
        if (live) setPictureStatus(PICTURE_FAILED);
      });
    return () => {
      live = false;
    };
  }, [clip.id, isPicture, demoPicture, services]);
  useEffect(() => {
    if (!viewerOpen || !isPicture || demoPicture !== undefined) return undefined;
    let live = true;
    let made: string | null = null;
    services
      .imageBytes(clip.id)
      .then((picture) => {
        if (!live || picture === null) return;
        made = URL.createObjectURL(new Blob([picture.bytes as BlobPart], { type: picture.mime }));
        setFullPicture(made);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (made !== null) URL.revokeObjectURL(made);
    };
  }, [viewerOpen, isPicture, clip.id, demoPicture, services]);

  // What the clip holds as far as this panel knows: the clip's own values, or what it saved last
  // (the list may bring the saved clip back a moment later).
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

  // Snippet settings: the editor's latest settings, saved when they differ from the stored ones, and
  // once more as the panel closes.
  const [snippet, setSnippet] = useState<unknown>(clip.snippet);
  const savedSnippet = useRef<unknown>(clip.snippet);
  const saveSnippet = useCallback(
    (next: unknown) => {
      if (sameSnippetSettings(next, savedSnippet.current)) return;
      savedSnippet.current = next;
      void services.updateSnippetSettings(clip.id, next as Readonly<Record<string, unknown>>).catch(() => undefined);
    },
    [services, clip.id],
  );
  const close = useCallback(() => {
    save();
    saveSnippet(snippet);
    onClose();
  }, [save, saveSnippet, snippet, onClose]);
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  }, [close]);
  useEffect(() => {
    const onRequest = () => closeRef.current();
    document.addEventListener(CLOSE_REQUEST, onRequest);
    return () => document.removeEventListener(CLOSE_REQUEST, onRequest);
  }, []);

  // Escape: the chooser first; nothing while the viewer, a dialog or a menu is up, or another handler took it.
  const escapeState = useRef({ typeOpen, viewerOpen });
  useEffect(() => {
    escapeState.current = { typeOpen, viewerOpen };
  }, [typeOpen, viewerOpen]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (escapeState.current.viewerOpen) return;
      if (escapeState.current.typeOpen) {
        event.preventDefault();
        setTypeOpen(false);
        return;
      }
      if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]') !== null) return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A pointer press outside the type chooser closes it.
  useEffect(() => {
    if (!typeOpen) return undefined;
    const onDown = (event: PointerEvent) => {
      if (chooser.current !== null && event.target instanceof Node && !chooser.current.contains(event.target)) setTypeOpen(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [typeOpen]);

  // The selection of the shown text while the field is not focused; one inside another field (the
  // search field, the title) is that field's own and offers no copy here.
  useEffect(() => {
    const onChange = () => {
      const active = document.activeElement;
      if (active === field.current) return;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
        setSelection('');
        return;
      }
      setSelection(window.getSelection()?.toString() ?? '');
    };
    document.addEventListener('selectionchange', onChange);
    return () => document.removeEventListener('selectionchange', onChange);
  }, []);

  const canChooseType = onSetType !== undefined && !concealed && !isPicture && !isFile;
  const chooseType = async (type: ChosenType) => {
    if (onSetType === undefined) return;
    save();
    setTypeBusy(true);
    setTypeError(null);
    try {
      await onSetType(type);
      setTypeOpen(false);
    } catch (failure) {
      setTypeError(failure instanceof Error && failure.message !== '' ? failure.message : TYPE_CHANGE_FAILED);
    } finally {
      setTypeBusy(false);
    }
  };

  const tooLarge = isTooLargeToEdit(text);
  const readOnlyView = !concealed && !isPicture && ((isCode && !codeEditing) || tooLarge);
  const snippetKind = !concealed && (clip.kind === 'text' || clip.kind === 'code' || (clip.kind as string) === 'template');
  const placeholders = snippetKind ? snippetPlaceholderNames(text) : [];
  const showSnippetAids = snippetKind && ((clip.kind as string) === 'template' || placeholders.length > 0 || hasSnippetSettings(clip.snippet) || hasSnippetSettings(snippet));
  const completion = snippetKind && !suggestHidden && caret !== null && !readOnlyView ? placeholderSuggestions(text, caret) : undefined;
  // The highlight goes back to the first row when the query or its place changes.
  const completionKey = completion === undefined ? '' : `${completion.start}:${completion.query}`;
  const [highlightKey, setHighlightKey] = useState(completionKey);
  if (highlightKey !== completionKey) {
    setHighlightKey(completionKey);
    setHighlight(0);
  }

  const insertToken = (token: string, from: number, to: number) => {
    const next = text.slice(0, from) + token + text.slice(to);
    dirty.current = true;
    setText(next);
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
      setSuggestHidden(true);
    }
  };

  const trackCaret = (target: HTMLTextAreaElement) => {
    const at = target.selectionStart;
    if (at !== caret) setSuggestHidden(false);
    setCaret(at);
    setSelection(target.value.slice(target.selectionStart, target.selectionEnd));
  };

  const accent = kindAccent(clip.kind, dark).foreground;
  const facts = [platformLabel(clip.source), clip.deviceName === undefined || clip.deviceName === '' ? '' : deviceDisplayName(clip.deviceName), cardTime(clip, now)].filter((part) => part !== '');
  const address = openLinkTarget(clip);
  const actions = clipActions({ ...clip, body: text }).filter((action) => !(address !== undefined && action.kind === 'open'));
  const jsonCheck = !showSnippetAids && /^[[{]/u.test(text.trim()) && !text.trim().startsWith('{{') ? parseJsonCheck(text.trim()) : undefined;
  const picture = isPicture ? (demoPicture ?? thumbnail) : null;
  const lineCount = isCode && lineNumbers ? countLines(text) : 1;
  const showWrap = isCode || clip.kind === 'link' || text.includes('\n') || hasLongWord(text);
  const sectionText = isPicture ? (clip.ocrText ?? '') : text;
  const link = clip.link;

  let content: ReactNode = null;
  if (concealed) {
    content = (
      <div className="detail-block">
        <div className="detail-label">Secret · authentication required</div>
        <SecretReveal fetchSecret={() => services.plaintextOf(clip.id)} />
      </div>
    );
  } else if (!isPicture) {
    const editorStyle = wrap ? ({ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' } as const) : ({ whiteSpace: 'pre', overflowX: 'auto' } as const);
    content = (
      <div className="detail-block">
        <div className="detail-label-row">
          <span className="detail-label">Content{isCode && clip.language !== undefined ? ` · ${clip.language}` : ''}</span>
          {isCode && !codeEditing && !tooLarge ? (
            <button type="button" className="text-button" onClick={() => setCodeEditing(true)}>
              Edit
            </button>
          ) : null}
          {isCode ? (
            <button type="button" className="text-button" onClick={() => setLineNumbers((on) => !on)}>
              {lineNumbers ? 'No lines' : 'Lines'}
            </button>
          ) : null}
          {showWrap ? (
            <button type="button" className="text-button" onClick={() => setWrap((on) => !on)}>
              {wrap ? 'No wrap' : 'Wrap'}
            </button>
          ) : null}
        </div>
        {lostContent(clip) ? <p className="detail-note">Only the first line of this clip is on this computer; the rest was lost in an earlier sync. Copy gives you this line.</p> : null}
        {isCode ? (
          <div className="detail-buttons">
            <button type="button" className="text-button" onClick={() => setLanguageOpen((value) => !value)}>
              {languageOpen ? 'Cancel' : clip.language === undefined ? 'Set language' : `Language: ${clip.language} (change)`}
            </button>
            {languageOpen ? (
              <select
                className="detail-input"
                aria-label="Code language"
                value={clip.language ?? ''}
                onChange={(event) => {
                  setLanguageOpen(false);
                  void services.setClipLanguage(clip.id, event.target.value === '' ? undefined : event.target.value).catch(() => undefined);
                }}
              >
                <option value="">Auto-detect</option>
                {codeLanguages.map((language) => (
                  <option key={language.id} value={language.id}>
                    {language.label}
                  </option>
                ))}
              </select>
            ) : null}
          </div>
        ) : null}
        {readOnlyView ? (
          <div
            className="detail-code-view thin-scroll"
            data-code={isCode}
            {...(isCode && !tooLarge
              ? { role: 'button', tabIndex: 0, title: 'Click to edit', 'aria-label': 'Edit clip content', onClick: () => setCodeEditing(true), onKeyDown: (event: ReactKeyboardEvent) => {
                    if (event.key === 'Enter' || event.key === ' ') {
                      event.preventDefault();
                      setCodeEditing(true);
                    }
                  } }
              : { 'aria-label': 'Clip content' })}
          >
            {isCode ? <ChunkedCode code={shownText(text)} language={clip.language} wrap={wrap} lineNumbers={lineNumbers} /> : <div style={editorStyle}>{shownText(text)}</div>}
          </div>
        ) : (
          <div className={isCode ? 'detail-code-editor' : 'detail-text-editor'}>
            {isCode ? (
              <div className="detail-code-under" aria-hidden="true">
                <ChunkedCode code={text.endsWith('\n') ? `${text} ` : text} language={clip.language} wrap={wrap} lineNumbers={lineNumbers} />
              </div>
            ) : null}
            <textarea
              ref={field}
              aria-label="Clip text"
              className={isCode ? 'detail-code-field' : 'detail-field'}
              spellCheck={!isCode}
              readOnly={isFile}
              rows={isFile ? 4 : 6}
              autoFocus={isCode && codeEditing}
              value={text}
              style={{
                ...editorStyle,
                ...(isCode && lineNumbers ? { paddingLeft: `calc(12px + ${gutterWidth(lineCount)} + 12px)` } : {}),
              }}
              onChange={(event) => {
                dirty.current = true;
                setText(event.target.value);
                trackCaret(event.target);
              }}
              onSelect={(event) => trackCaret(event.currentTarget)}
              onKeyDown={onFieldKey}
              onBlur={(event) => {
                if (event.relatedTarget instanceof HTMLElement && event.relatedTarget.closest('.placeholder-suggestions') !== null) return;
                setSuggestHidden(true);
                save();
                setCodeEditing(false);
              }}
            />
            {completion === undefined ? null : (
              <div className="placeholder-suggestions" role="listbox" aria-label="Placeholder suggestions">
                {completion.suggestions.map((entry, index) => (
                  <button
                    key={entry.name}
                    type="button"
                    role="option"
                    aria-selected={index === highlight}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => insertToken(entry.insert, completion.start, completion.end)}
                  >
                    <span>{entry.label}</span>
                    <code>{entry.insert}</code>
                  </button>
                ))}
                <div className="placeholder-suggestions-foot">Tab to insert · Esc to dismiss</div>
              </div>
            )}
          </div>
        )}
        {selection !== '' ? (
          <button type="button" className="text-button" onClick={() => onCopyText(selection)}>
            {copySelectionLabel(selection.length)}
          </button>
        ) : null}
        {tooLarge ? <p className="detail-note">{tooLargeNote(text.length)}</p> : null}
      </div>
    );
  }

  const snippetVariables = normalizeSnippetSettings(snippet).variables;
  const problems = showSnippetAids ? lintSnippet(text, snippetVariables) : [];
  const snippetPreview = showSnippetAids && placeholders.length > 0 ? previewSnippet(text, snippetVariables) : undefined;

  return (
    <>
      <header className="clip-detail-head">
        <div style={{ position: 'relative' }}>
          <button
            type="button"
            className="clip-detail-badge"
            title={concealed ? 'Reveal the clip before changing its type' : 'Change clip type'}
            aria-label={concealed ? 'Reveal the clip before changing its type' : 'Change clip type'}
            aria-expanded={typeOpen}
            disabled={!canChooseType}
            onClick={() => setTypeOpen((value) => !value)}
          >
            <TypeBadge kind={clip.kind} size={42} glyph={20} {...(clip.colorHex === undefined ? {} : { colorHex: clip.colorHex })} />
          </button>
          {typeOpen ? (
            <div ref={chooser} className="type-chooser" role="listbox" aria-label="Clip type" aria-busy={typeBusy} style={typeBusy ? { opacity: 0.6 } : undefined}>
              <button type="button" role="option" aria-selected={false} onClick={() => void chooseType('auto')}>
                <Glyph name="sparkle" size={16} />
                <span>
                  <b>Auto-detect again</b>
                  <small>AI when available, then local rules</small>
                </span>
              </button>
              {onConceal !== undefined && !concealed ? (
                <>
                  <hr />
                  <button
                    type="button"
                    role="option"
                    aria-selected={false}
                    onClick={() => {
                      setTypeOpen(false);
                      onConceal();
                    }}
                  >
                    <TypeBadge kind="secret" size={28} glyph={14} />
                    <span>
                      <b>{CONCEAL_CHOICE.label}</b>
                      <small>{CONCEAL_CHOICE.detail}</small>
                    </span>
                  </button>
                </>
              ) : null}
              <hr />
              <div className="type-chooser-grid">
                {TYPE_CHOICES.map((choice) => (
                  <button key={choice.type} type="button" role="option" aria-selected={choice.type === ((clip.kind as string) === 'template' ? 'text' : clip.kind)} onClick={() => void chooseType(choice.type)}>
                    <TypeBadge kind={choice.kind} size={28} glyph={14} />
                    <span>
                      <b>{choice.label}</b>
                      <small>{choice.detail}</small>
                    </span>
                  </button>
                ))}
              </div>
              {typeError === null ? null : (
                <div className="detail-error" role="alert">
                  {typeError}
                </div>
              )}
            </div>
          ) : null}
        </div>
        <div className="clip-detail-heading">
          <button type="button" className="clip-detail-kind" style={{ color: accent }} disabled={!canChooseType} onClick={() => setTypeOpen((value) => !value)}>
            {kindLabel(clip.kind).toUpperCase()}
            {canChooseType ? <Glyph name="chevronDown" size={10} /> : null}
          </button>
          <input
            className="clip-detail-title"
            aria-label="Clip title"
            placeholder="Add a title"
            value={concealed ? clip.title : title}
            readOnly={concealed}
            onChange={(event) => setTitle(event.target.value)}
            onBlur={save}
          />
          <div className="clip-detail-facts">{facts.join(' · ')}</div>
        </div>
        <button type="button" className="clip-detail-close" title="Close" aria-label="Close panel" onClick={close}>
          <Glyph name="cross" size={14} />
        </button>
      </header>
      <div className="thin-scroll detail-scroll">
        {isPicture ? (
          <div className="detail-block">
            {picture === null ? (
              <div className="detail-note" role="status">
                {pictureStatus ?? 'Opening the picture…'}
              </div>
            ) : (
              <button type="button" className="detail-picture" title="Open image preview" onClick={() => setViewerOpen(true)}>
                <img src={picture} alt="" style={{ width: '100%', maxHeight: 200, objectFit: 'contain' }} />
                <span className="detail-picture-tag">Zoom</span>
              </button>
            )}
          </div>
        ) : null}
        {content}
        {showSnippetAids ? (
          <div className="detail-block">
            <div className="detail-label">Insert placeholder</div>
            <div className="detail-chips">
              {PLACEHOLDER_MENU.map((entry) => (
                <button
                  key={entry.name}
                  type="button"
                  className="detail-chip"
                  title={`Insert ${entry.insert}`}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => {
                    const from = field.current?.selectionStart ?? text.length;
                    const to = field.current?.selectionEnd ?? text.length;
                    insertToken(entry.insert, from, to);
                  }}
                >
                  {entry.label}
                </button>
              ))}
            </div>
            {placeholders.length > 0 ? <p className="detail-note">Fills in on paste: {[...new Set(placeholders)].join(', ')}.</p> : null}
            {problems.map((problem) => (
              <div key={`${problem.start}:${problem.code}`} className={problem.severity === 'error' ? 'detail-error' : 'detail-note'}>
                {problem.severity === 'error' ? '!' : '?'} {problem.message}
              </div>
            ))}
          </div>
        ) : null}
        {jsonCheck === undefined ? null : jsonCheck.valid ? (
          <div className="detail-note" style={{ color: 'var(--synced)' }}>
            Valid JSON
          </div>
        ) : (
          <div className="detail-error">Invalid JSON · {jsonCheck.error}</div>
        )}
        {!concealed && !isFile && sectionText.trim() !== '' ? <TransformSection clip={clip} text={sectionText} onOpenClip={onOpenClip} /> : null}
        {actions.length === 0 ? null : (
          <div className="detail-block">
            <div className="detail-label">Actions · preview before opening</div>
            <div className="detail-buttons">
              {actions.map((action) => (
                <Button key={`${action.kind}:${action.url}`} onClick={() => setConfirmAction(action)}>
                  {action.label}
                </Button>
              ))}
            </div>
          </div>
        )}
        {link !== undefined && (link.title !== undefined || link.description !== undefined || link.image !== undefined || link.imageUrl !== undefined) ? (
          <LinkPreviewCard clipId={clip.id} link={link} address={address ?? text.trim()} />
        ) : null}
        <div className="detail-group">
          <SuggestionsSection clip={clip} title={title} text={sectionText} collections={collections} onUseTitle={(suggested) => applyWithUndo('Title suggestion applied', { title: suggested, body: text })} />
          <FoundSection clip={clip} onSelectLabel={onSelectLabel} onCopyText={onCopyText} />
          {collections.length > 0 && onSetCollection !== undefined ? <CollectionsSection clip={clip} collections={collections} onSetCollection={onSetCollection} /> : null}
          {!concealed && !isFile && sectionText.trim() !== '' ? <ConvertSection clip={clip} text={sectionText} onCopyText={onCopyText} onOpenClip={onOpenClip} onReplace={(output) => {
            if (output !== baseline.current.content) applyWithUndo('Content replaced', { title, body: output });
            else setText(output);
          }} /> : null}
          {showSnippetAids ? (
            <DetailSection icon="tag" title="Snippet settings" summary={snippetSettingsSummary(snippet)}>
              <SnippetSettings
                value={snippet}
                folders={snippetFolders}
                lastApp={services.targetApp}
                onChange={(next: SnippetSettingsValue) => setSnippet(next)}
                onCommit={(next: SnippetSettingsValue) => {
                  setSnippet(next);
                  saveSnippet(next);
                }}
              />
              {snippetPreview === undefined ? null : (
                <>
                  <div className="detail-label">Preview</div>
                  <pre className="detail-output thin-scroll" data-testid="snippet-preview">
                    {snippetPreview}
                  </pre>
                </>
              )}
            </DetailSection>
          ) : null}
          {isCode && !concealed ? <CodeToolsSection clip={clip} text={text} onCopyText={onCopyText} /> : null}
          {isFile && clip.filePath !== undefined ? <FileSection clip={clip} /> : null}
          <PrivacySection clip={clip} peerCount={peerCount} />
          <DetailsSection clip={clip} copyTime={cardTime(clip, now)}>
            <Provenance clip={clip} onOpenClip={onOpenClip} />
          </DetailsSection>
        </div>
        <ConflictNotice clip={clip} />
      </div>
      <footer className="clip-detail-actions">
        <Button variant="primary" style={{ flex: 1 }} onClick={onCopy}>
          Copy
        </Button>
        {address === undefined ? null : (
          <Button title="Open link in browser" onClick={() => void services.openAddress(address).catch(() => undefined)}>
            Open <Glyph name="external" size={12} />
          </Button>
        )}
        <Button className="clip-detail-icon" title={clip.pinned ? 'Unpin' : 'Pin'} aria-label={clip.pinned ? 'Unpin' : 'Pin'} aria-pressed={clip.pinned} data-pinned={clip.pinned} onClick={onTogglePin}>
          <Glyph name="pin" size={16} />
        </Button>
        <Button className="clip-detail-icon" title="Add to stack" aria-label="Add to stack" onClick={onAddToStack}>
          <Glyph name="layers" size={16} />
        </Button>
        {onDelete === undefined ? null : (
          <Button className="clip-detail-icon clip-detail-delete" title="Delete" aria-label="Delete clip" onClick={onDelete}>
            <Glyph name="trash" size={16} />
          </Button>
        )}
      </footer>
      {viewerOpen && picture !== null ? (
        <PictureViewer src={fullPicture ?? picture} title={clip.title} ocrText={clip.ocrText} onClose={() => setViewerOpen(false)} onCopyText={onCopyText} />
      ) : null}
      {confirmAction === null ? null : (
        <ConfirmDialog
          title={confirmAction.label}
          body={confirmAction.preview === '' ? confirmAction.url : confirmAction.preview}
          confirmLabel="Continue"
          onCancel={() => setConfirmAction(null)}
          onConfirm={() => {
            const chosen = confirmAction;
            setConfirmAction(null);
            void services.openAddress(chosen.url).catch(() => undefined);
          }}
        />
      )}
      {undo === null
        ? null
        : createPortal(
            <UndoToast
              key={undo.seq}
              message={undo.message}
              onUndo={() => {
                setTitle(undo.title);
                setText(undo.content);
                dirty.current = false;
                baseline.current = { title: undo.title, content: undo.content };
                void Promise.resolve(onSave({ title: undo.title, body: undo.content })).catch(() => undefined);
              }}
              onDismiss={() => setUndo(null)}
            />,
            document.body,
          )}
    </>
  );
}

export default ClipDetail;
