// The detail's text editor: the clip's text in a field (code over its highlighted copy), a read-only
// view for code until it is edited and for a text too large to edit, the code's language, wrapping and
// line numbers, the placeholder suggestions, and copying a selected part.
import { useEffect, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import { codeLanguages } from '@vondo/core/records/kinds';
import type { CardClip } from '../cards/card-text.ts';
import { gutterWidth } from '../ui/HighlightedCode.tsx';
import { ChunkedCode } from './ChunkedCode.tsx';
import { lostContent } from './detail-model.ts';
import { copySelectionLabel, countLines, hasLongWord, shownText, tooLargeNote } from './detail-text.ts';
import { PlaceholderSuggestions } from './PlaceholderSuggestions.tsx';
import { useDetailServices } from './services.tsx';
import type { PlaceholderCompletion } from './usePlaceholderCompletion.ts';
import type { TitleAndText } from './useWorkingCopy.ts';

export interface TextEditorProps {
  readonly clip: CardClip;
  readonly copy: TitleAndText;
  readonly placeholders: PlaceholderCompletion;
  /** Code shows read-only until this is on. */
  readonly codeEditing: boolean;
  readonly setCodeEditing: (on: boolean) => void;
  readonly readOnlyView: boolean;
  readonly tooLarge: boolean;
  readonly lineNumbers: boolean;
  readonly setLineNumbers: (update: (on: boolean) => boolean) => void;
  readonly onCopyText: (text: string) => void;
}

export function TextEditor({ clip, copy, placeholders, codeEditing, setCodeEditing, readOnlyView, tooLarge, lineNumbers, setLineNumbers, onCopyText }: TextEditorProps) {
  const services = useDetailServices();
  const { text } = copy;
  const { field, completion } = placeholders;
  const isCode = clip.kind === 'code';
  const isFile = clip.kind === 'file';
  const [wrap, setWrap] = useState(true);
  const [languageOpen, setLanguageOpen] = useState(false);
  const [selection, setSelection] = useState('');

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
  }, [field]);

  const trackCaret = (target: HTMLTextAreaElement) => {
    placeholders.trackCaret(target);
    setSelection(target.value.slice(target.selectionStart, target.selectionEnd));
  };

  const lineCount = isCode && lineNumbers ? countLines(text) : 1;
  const showWrap = isCode || clip.kind === 'link' || text.includes('\n') || hasLongWord(text);
  const editorStyle = wrap ? ({ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' } as const) : ({ whiteSpace: 'pre', overflowX: 'auto' } as const);
  return (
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
              copy.edit(event.target.value);
              trackCaret(event.target);
            }}
            onSelect={(event) => trackCaret(event.currentTarget)}
            onKeyDown={placeholders.onFieldKey}
            onBlur={(event) => {
              if (event.relatedTarget instanceof HTMLElement && event.relatedTarget.closest('.placeholder-suggestions') !== null) return;
              placeholders.hide();
              copy.save();
              setCodeEditing(false);
            }}
          />
          {completion === undefined ? null : <PlaceholderSuggestions completion={completion} highlight={placeholders.highlight} onInsert={placeholders.insertToken} />}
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
