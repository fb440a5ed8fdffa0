// The clip detail panel: everything about one clip beside the library. The main window mounts it for
// the open clip and hands in the actions that touch the library; the panel keeps a working copy of
// the clip (title, text, switches, choosers) that starts afresh whenever another clip opens.
import { useEffect, useRef, useState } from 'react';
import type { CardClip } from '../cards/card-text.ts';
import type { DetailCollection } from './CollectionsSection.tsx';
import { DetailBody } from './DetailBody.tsx';
import { CLOSE_REQUEST } from './detail-model.ts';
import type { ChosenType } from './detail-model.ts';

export type { ChosenType } from './detail-model.ts';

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

const CLOSE_MS = 220;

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

export default ClipDetail;
