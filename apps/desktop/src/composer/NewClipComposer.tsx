// The dialog in which the user writes a clip by hand: a text, a piece of code, a snippet with
// placeholders, or a picture. It hands what was written to its owner and keeps everything when the
// save fails.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { codeLanguages } from '@vondo/core/records/kinds';
import { PLACEHOLDER_MENU, snippetPlaceholderNames } from '@vondo/core/snippets/grammar';
import { lintSnippet } from '@vondo/core/snippets/lint';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import type { SnippetSettings as SnippetSettingsValue } from '@vondo/core/snippets/settings';
import { SnippetSettings } from '../snippets/SnippetSettings.tsx';
import { Button } from '../ui/Button.tsx';
import { ConfirmDialog, DialogLayer } from '../ui/Dialog.tsx';
import { keepTabInside } from '../ui/focus-trap.ts';
import { Glyph } from '../ui/Glyph.tsx';
import { KeyCap } from '../ui/KeyCap.tsx';
import {
  COMPOSER_KINDS,
  composerByteSize,
  contentAfterSwitch,
  contentCounts,
  detectedKind,
  hasUnsavedInput,
  snippetPreview,
} from './composer-model.ts';
import type { ComposedClip, ComposerKind } from './composer-model.ts';
import { clipboardText, UNREADABLE_CLIPBOARD } from './picture-read.ts';
import { PictureArea } from './PictureArea.tsx';
import { useComposerPicture } from './useComposerPicture.ts';
import './composer.css';

export interface NewClipComposerProps {
  readonly onClose: () => void;
  /** Saves what was written; a rejection is shown in the footer and the composer stays open. */
  readonly onSave: (clip: ComposedClip) => Promise<void>;
  readonly initialKind?: ComposerKind;
  /** Folders the library's snippets already use. */
  readonly snippetFolders?: readonly string[];
}

const CONTENT_PLACEHOLDERS: Readonly<Record<Exclude<ComposerKind, 'photo'>, string>> = {
  text: 'Paste or type anything you want to keep…',
  code: 'Paste or type code…',
  snippet: 'Write your snippet. Use {{placeholders}} for the parts that change.',
};

const SAVE_LABELS: Readonly<Record<ComposerKind, string>> = { text: 'Save clip', code: 'Save clip', snippet: 'Save snippet', photo: 'Save image' };

const CONTENT_MIN_PX = 72;
const CONTENT_MAX_PX = 320;

export function NewClipComposer({ onClose, onSave, initialKind = 'text', snippetFolders = [] }: NewClipComposerProps) {
  const [kind, setKind] = useState<ComposerKind>(initialKind);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState(() => contentAfterSwitch('', 'text', initialKind));
  const [language, setLanguage] = useState('');
  const [snippet, setSnippet] = useState<SnippetSettingsValue>({});
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Counts the pictures asked for: one read for an earlier count is dropped.
  const generation = useRef(0);
  const pictures = useComposerPicture(generation, setError);
  const picture = pictures.picture;
  const dialog = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const pendingFocus = useRef(false);

  // The content field takes the focus on opening; the focus goes back where it was on closing, and a
  // picture still being read is forgotten.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (field.current ?? dialog.current)?.focus({ preventScroll: true });
    return () => {
      generation.current += 1;
      if (before?.isConnected === true) before.focus({ preventScroll: true });
    };
  }, []);

  // The field grows with its content between its two heights, then scrolls.
  useLayoutEffect(() => {
    const element = field.current;
    if (element === null) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(CONTENT_MAX_PX, Math.max(CONTENT_MIN_PX, element.scrollHeight))}px`;
    if (pendingFocus.current) {
      pendingFocus.current = false;
      element.focus({ preventScroll: true });
    }
  }, [content, kind]);

  const unsaved = hasUnsavedInput({ kind, title, content, picture });
  const detected = kind === 'text' ? detectedKind(content) : undefined;
  const variables = snippet.variables;
  const problems = kind === 'snippet' ? lintSnippet(content, variables ?? {}) : [];
  const placeholders = kind === 'snippet' ? snippetPlaceholderNames(content) : [];
  const nothingToSave = kind === 'photo' ? picture === null : content.trim() === '';

  const requestClose = () => {
    if (unsaved) setConfirming(true);
    else onClose();
  };

  const switchKind = (next: ComposerKind) => {
    if (next === kind) return;
    generation.current += 1;
    setError(null);
    setContent((current) => contentAfterSwitch(current, kind, next));
    setKind(next);
    if (next !== 'photo') pendingFocus.current = true;
  };

  const replaceSelection = (text: string) => {
    const element = field.current;
    const from = element?.selectionStart ?? content.length;
    const to = element?.selectionEnd ?? content.length;
    setContent(content.slice(0, from) + text + content.slice(to));
    requestAnimationFrame(() => {
      element?.focus();
      element?.setSelectionRange(from + text.length, from + text.length);
    });
  };

  const pasteText = async () => {
    try {
      const text = await clipboardText();
      if (text === '') return;
      if (content.trim() === '') setContent(text);
      else replaceSelection(text);
    } catch {
      setError(UNREADABLE_CLIPBOARD);
    }
  };

  const save = async () => {
    if (saving) return;
    if (kind === 'photo') {
      if (picture === null) {
        setError('Add an image first.');
        return;
      }
    } else if (content.trim() === '') {
      setError('Add content before saving.');
      field.current?.focus();
      return;
    } else if (kind === 'snippet' && problems.some((problem) => problem.severity === 'error')) {
      setError('Fix the placeholder error before saving.');
      return;
    }
    setSaving(true);
    setError(null);
    const trimmed = title.trim();
    const clip: ComposedClip =
      kind === 'photo' && picture !== null
        ? { kind, title: trimmed, body: '', image: { dataUrl: picture.dataUrl, bytes: picture.bytes, mime: picture.mime, dimensions: picture.dimensions } }
        : {
            kind: kind as Exclude<ComposerKind, 'photo'>,
            title: trimmed,
            body: content,
            ...(kind === 'code' && language !== '' ? { language } : {}),
            ...(kind === 'snippet' ? { snippet: normalizeSnippetSettings(snippet) } : {}),
          };
    try {
      await onSave(clip);
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
      setError(message !== '' ? message : kind === 'photo' ? 'Vondo could not save this image.' : 'Vondo could not save this clip.');
    } finally {
      setSaving(false);
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || confirming) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      requestClose();
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      event.stopPropagation();
      void save();
    } else {
      keepTabInside(event, dialog.current);
    }
  };

  // Files dropped anywhere else in the window do not open in the webview while the composer is open.
  useEffect(() => {
    const stop = (event: DragEvent) => event.preventDefault();
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', stop);
    return () => {
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', stop);
    };
  }, []);

  const tabLabel = (entry: (typeof COMPOSER_KINDS)[number]) => (entry.kind === 'text' && detected !== undefined ? detected : entry);

  return (
    <DialogLayer>
      <div
        className="composer-backdrop"
        onPointerDown={(event) => {
          if (event.target === event.currentTarget && !unsaved) onClose();
        }}
      />
      <div ref={dialog} role="dialog" aria-modal="true" aria-label="New clip" tabIndex={-1} className="composer" onKeyDown={onKeyDown}>
        <div className="composer-head">
          <div role="tablist" aria-label="Clip type" className="composer-tabs">
            {COMPOSER_KINDS.map((entry) => {
              const shown = tabLabel(entry);
              return (
                <button
                  key={entry.kind}
                  type="button"
                  role="tab"
                  aria-selected={kind === entry.kind}
                  className="composer-tab"
                  {...(entry.kind === 'text' && detected !== undefined ? { title: `Will save as ${detected.label}` } : {})}
                  onClick={() => switchKind(entry.kind)}
                >
                  <Glyph name={shown.glyph} size={14} />
                  <span>{shown.label}</span>
                </button>
              );
            })}
          </div>
          <button type="button" className="composer-close" aria-label="Close" title="Close" onClick={onClose}>
            <Glyph name="cross" size={14} />
          </button>
        </div>

        <div className="composer-body thin-scroll">
          <input
            type="text"
            className="composer-title"
            aria-label="Title"
            placeholder="Title (optional)"
            value={title}
            onChange={(event) => setTitle(event.target.value)}
          />
          {kind === 'photo' ? (
            <PictureArea
              picture={picture}
              onFile={(file) => void pictures.take(file)}
              onChoose={() => chooser.current?.click()}
              onPaste={() => void pictures.paste()}
              onRemove={pictures.remove}
            />
          ) : (
            <>
              {kind === 'code' ? (
                <label className="composer-row">
                  <span>Language</span>
                  <select aria-label="Code language" value={language} onChange={(event) => setLanguage(event.target.value)}>
                    <option value="">Auto-detect</option>
                    {codeLanguages.map((entry) => (
                      <option key={entry.id} value={entry.id}>
                        {entry.label}
                      </option>
                    ))}
                  </select>
                </label>
              ) : null}
              <textarea
                ref={field}
                className={kind === 'code' ? 'composer-content mono' : 'composer-content'}
                aria-label="Content"
                placeholder={CONTENT_PLACEHOLDERS[kind]}
                spellCheck={kind !== 'code'}
                value={content}
                onChange={(event) => setContent(event.target.value)}
              />
            </>
          )}
          <input
            ref={chooser}
            type="file"
            accept="image/*"
            hidden
            tabIndex={-1}
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = '';
              if (file !== undefined) void pictures.take(file);
            }}
          />
          {kind === 'snippet' ? (
            <div className="composer-snippet">
              <div className="composer-chips">
                <span className="composer-label">Insert</span>
                {PLACEHOLDER_MENU.map((entry) => (
                  <button
                    key={entry.name}
                    type="button"
                    className="detail-chip"
                    title={`Insert ${entry.insert}`}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => replaceSelection(entry.insert)}
                  >
                    {entry.label}
                  </button>
                ))}
              </div>
              {placeholders.length > 0 ? <p className="composer-note">Fills in on paste: {placeholders.join(', ')}.</p> : null}
              {problems.map((problem) => (
                <p key={`${problem.start}:${problem.code}`} className={problem.severity === 'error' ? 'composer-problem error' : 'composer-problem'}>
                  {problem.severity === 'error' ? '!' : '?'} {problem.message}
                </p>
              ))}
              <hr className="composer-divider" />
              <div className="composer-label">Snippet options</div>
              <SnippetSettings
                value={snippet}
                folders={snippetFolders}
                lastApp={() => desktopBridge.clipboard.targetApp()}
                onChange={setSnippet}
                onCommit={setSnippet}
              />
              {placeholders.length > 0 ? (
                <>
                  <div className="composer-label">Preview</div>
                  <pre className="composer-preview thin-scroll" data-testid="composer-preview">
                    {snippetPreview(content, variables)}
                  </pre>
                </>
              ) : null}
            </div>
          ) : null}
        </div>

        <div className="composer-foot">
          <div className="composer-status" role={error === null ? undefined : 'alert'}>
            {error !== null ? (
              <span className="composer-error">{error}</span>
            ) : kind === 'photo' ? (
              <span>{picture === null ? 'PNG, JPG, GIF, WebP' : `${picture.dimensions} · ${composerByteSize(picture.size)}`}</span>
            ) : (
              <>
                <span>{contentCounts(content)}</span>
                <button type="button" className="composer-link" title="Paste from clipboard" onClick={() => void pasteText()}>
                  Paste
                </button>
              </>
            )}
          </div>
          <span className="composer-keys" aria-hidden="true">
            <KeyCap>Ctrl</KeyCap>
            <KeyCap>Enter</KeyCap>
          </span>
          <Button variant="primary" className="composer-save" disabled={saving || nothingToSave} onClick={() => void save()}>
            {saving ? 'Saving…' : SAVE_LABELS[kind]}
          </Button>
        </div>
      </div>
      {confirming ? (
        <ConfirmDialog
          title="Discard this clip?"
          body="What you have written here has not been saved."
          confirmLabel="Discard"
          onCancel={() => setConfirming(false)}
          onConfirm={onClose}
        />
      ) : null}
    </DialogLayer>
  );
}

export default NewClipComposer;
