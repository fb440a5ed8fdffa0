// The clip detail's body for one clip: its head, its content (secret, picture or text), the snippet
// aids, the sections, and its foot; Escape and the panel's close request close it, saving first.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { clipActions, openLinkTarget } from '@vondo/core/actions/clip-actions';
import { platformLabel } from '@vondo/core/records/kinds';
import { deviceDisplayName } from '@vondo/core/search/source-apps';
import { snippetPlaceholderNames } from '@vondo/core/snippets/grammar';
import { hasSnippetSettings, normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import { parseJsonCheck } from '@vondo/core/transforms/apply';
import { cardTime } from '../cards/card-text.ts';
import { useMinuteTick } from '../cards/services.ts';
import { UndoToast } from '../ui/Toast.tsx';
import { useDarkTheme } from '../ui/TypeBadge.tsx';
import { kindAccent } from '../ui/kinds.ts';
import { ActionsSection } from './ActionsSection.tsx';
import type { ClipDetailProps } from './ClipDetail.tsx';
import { CodeToolsSection } from './CodeToolsSection.tsx';
import { CollectionsSection } from './CollectionsSection.tsx';
import { ConflictNotice } from './ConflictNotice.tsx';
import { ConvertSection } from './ConvertSection.tsx';
import { DetailFooter } from './DetailFooter.tsx';
import { DetailHeader } from './DetailHeader.tsx';
import { CLOSE_REQUEST, previewSnippet } from './detail-model.ts';
import type { ChosenType } from './detail-model.ts';
import { isTooLargeToEdit } from './detail-text.ts';
import { FoundSection, SuggestionsSection } from './ai-sections.tsx';
import { DetailsSection, FileSection, LinkPreviewCard, SecretReveal } from './parts.tsx';
import { PictureSection, usePicture } from './PictureSection.tsx';
import { PictureViewer } from './PictureViewer.tsx';
import { PrivacySection } from './PrivacySection.tsx';
import { Provenance } from './Provenance.tsx';
import { SnippetAids } from './SnippetAids.tsx';
import { SnippetSection, useSnippetDraft } from './SnippetSection.tsx';
import { TextEditor } from './TextEditor.tsx';
import { TransformSection } from './TransformSection.tsx';
import { TypeChooser } from './TypeChooser.tsx';
import { usePlaceholderCompletion } from './usePlaceholderCompletion.ts';
import { useWorkingCopy } from './useWorkingCopy.ts';
import { useDetailServices } from './services.tsx';

export type DetailBodyProps = ClipDetailProps & { lineNumbers: boolean; setLineNumbers: (update: (on: boolean) => boolean) => void };

export function DetailBody({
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
}: DetailBodyProps) {
  const services = useDetailServices();
  const dark = useDarkTheme();
  const now = useMinuteTick();
  const concealed = clip.concealed === true;
  const isPicture = clip.kind === 'image';
  const isFile = clip.kind === 'file';
  const isCode = clip.kind === 'code';

  const copy = useWorkingCopy(clip, onSave);
  const { title, text, save, undo } = copy;
  const picture = usePicture(clip);
  const snippet = useSnippetDraft(clip);
  const [codeEditing, setCodeEditing] = useState(false);
  const [typeOpen, setTypeOpen] = useState(false);

  const tooLarge = isTooLargeToEdit(text);
  const readOnlyView = !concealed && !isPicture && ((isCode && !codeEditing) || tooLarge);
  const snippetKind = !concealed && (clip.kind === 'text' || clip.kind === 'code' || (clip.kind as string) === 'template');
  const placeholders = usePlaceholderCompletion(text, copy.edit, snippetKind && !readOnlyView);
  const names = snippetKind ? snippetPlaceholderNames(text) : [];
  const showSnippetAids = snippetKind && ((clip.kind as string) === 'template' || names.length > 0 || hasSnippetSettings(clip.snippet) || hasSnippetSettings(snippet.value));

  const saveSnippet = snippet.save;
  const close = useCallback(() => {
    save();
    saveSnippet(snippet.value);
    onClose();
  }, [save, saveSnippet, snippet.value, onClose]);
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
  const escapeState = useRef({ typeOpen, viewerOpen: picture.viewerOpen });
  useEffect(() => {
    escapeState.current = { typeOpen, viewerOpen: picture.viewerOpen };
  }, [typeOpen, picture.viewerOpen]);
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

  const canChooseType = onSetType !== undefined && !concealed && !isPicture && !isFile;
  const chooseType = async (type: ChosenType) => {
    save();
    await onSetType?.(type);
  };
  const closeChooser = useCallback(() => setTypeOpen(false), []);

  const accent = kindAccent(clip.kind, dark).foreground;
  const facts = [platformLabel(clip.source), clip.deviceName === undefined || clip.deviceName === '' ? '' : deviceDisplayName(clip.deviceName), cardTime(clip, now)].filter((part) => part !== '');
  const address = openLinkTarget(clip);
  const actions = clipActions({ ...clip, body: text }).filter((action) => !(address !== undefined && action.kind === 'open'));
  const jsonCheck = !showSnippetAids && /^[[{]/u.test(text.trim()) && !text.trim().startsWith('{{') ? parseJsonCheck(text.trim()) : undefined;
  const sectionText = isPicture ? (clip.ocrText ?? '') : text;
  const link = clip.link;
  const snippetVariables = normalizeSnippetSettings(snippet.value).variables;
  const snippetPreview = showSnippetAids && names.length > 0 ? previewSnippet(text, snippetVariables) : undefined;

  let content: ReactNode = null;
  if (concealed) {
    content = (
      <div className="detail-block">
        <div className="detail-label">Secret · authentication required</div>
        <SecretReveal fetchSecret={() => services.plaintextOf(clip.id)} />
      </div>
    );
  } else if (!isPicture) {
    content = (
      <TextEditor
        clip={clip}
        copy={copy}
        placeholders={placeholders}
        codeEditing={codeEditing}
        setCodeEditing={setCodeEditing}
        readOnlyView={readOnlyView}
        tooLarge={tooLarge}
        lineNumbers={lineNumbers}
        setLineNumbers={setLineNumbers}
        onCopyText={onCopyText}
      />
    );
  }

  return (
    <>
      <DetailHeader
        clip={clip}
        accent={accent}
        facts={facts}
        title={title}
        onTitleChange={copy.setTitle}
        onTitleBlur={save}
        canChooseType={canChooseType}
        typeOpen={typeOpen}
        onToggleType={() => setTypeOpen((value) => !value)}
        chooser={onSetType === undefined ? null : <TypeChooser clip={clip} open={typeOpen} onClose={closeChooser} onChoose={chooseType} onConceal={onConceal} />}
        onClose={close}
      />
      <div className="thin-scroll detail-scroll">
        {isPicture ? <PictureSection picture={picture} /> : null}
        {content}
        {showSnippetAids ? <SnippetAids text={text} placeholders={placeholders} names={names} variables={snippetVariables} /> : null}
        {jsonCheck === undefined ? null : jsonCheck.valid ? (
          <div className="detail-note" style={{ color: 'var(--synced)' }}>
            Valid JSON
          </div>
        ) : (
          <div className="detail-error">Invalid JSON · {jsonCheck.error}</div>
        )}
        {!concealed && !isFile && sectionText.trim() !== '' ? <TransformSection clip={clip} text={sectionText} onOpenClip={onOpenClip} /> : null}
        <ActionsSection actions={actions} />
        {link !== undefined && (link.title !== undefined || link.description !== undefined || link.image !== undefined || link.imageUrl !== undefined) ? (
          <LinkPreviewCard clipId={clip.id} link={link} address={address ?? text.trim()} />
        ) : null}
        <div className="detail-group">
          <SuggestionsSection clip={clip} title={title} text={sectionText} collections={collections} onUseTitle={(suggested) => copy.applyWithUndo('Title suggestion applied', { title: suggested, body: text })} />
          <FoundSection clip={clip} onSelectLabel={onSelectLabel} onCopyText={onCopyText} />
          {collections.length > 0 && onSetCollection !== undefined ? <CollectionsSection clip={clip} collections={collections} onSetCollection={onSetCollection} /> : null}
          {!concealed && !isFile && sectionText.trim() !== '' ? (
            <ConvertSection
              clip={clip}
              text={sectionText}
              onCopyText={onCopyText}
              onOpenClip={onOpenClip}
              onReplace={(output) => {
                if (output !== copy.baseline.current.content) copy.applyWithUndo('Content replaced', { title, body: output });
                else copy.setText(output);
              }}
            />
          ) : null}
          {showSnippetAids ? <SnippetSection draft={snippet} folders={snippetFolders} preview={snippetPreview} /> : null}
          {isCode && !concealed ? <CodeToolsSection clip={clip} text={text} onCopyText={onCopyText} /> : null}
          {isFile && clip.filePath !== undefined ? <FileSection clip={clip} /> : null}
          <PrivacySection clip={clip} peerCount={peerCount} />
          <DetailsSection clip={clip} copyTime={cardTime(clip, now)}>
            <Provenance clip={clip} onOpenClip={onOpenClip} />
          </DetailsSection>
        </div>
        <ConflictNotice clip={clip} />
      </div>
      <DetailFooter clip={clip} address={address} onCopy={onCopy} onTogglePin={onTogglePin} onAddToStack={onAddToStack} onDelete={onDelete} />
      {picture.viewerOpen && picture.shown !== null ? (
        <PictureViewer src={picture.full ?? picture.shown} title={clip.title} ocrText={clip.ocrText} onClose={() => picture.setViewerOpen(false)} onCopyText={onCopyText} />
      ) : null}
      {undo === null ? null : createPortal(<UndoToast key={undo.seq} message={undo.message} onUndo={() => copy.runUndo(undo)} onDismiss={copy.dismissUndo} />, document.body)}
    </>
  );
}
