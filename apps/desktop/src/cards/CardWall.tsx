// A wall of clip cards with the card menu, the quick preview and the conceal confirmation: what the
// main window shows until its grid is built, and the card gallery of a plain browser.
import { useCallback, useState } from 'react';
import { concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { useContextMenu } from '../ui/ContextMenu.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { cardMenuItems } from './card-menu.ts';
import type { CardMenuActions, MenuCollection } from './card-menu.ts';
import type { CardClip } from './card-text.ts';
import { ClipCard } from './ClipCard.tsx';
import { QuickPreview } from './QuickPreview.tsx';

/** What the wall's cards do with a clip; `open` and concealing are handled by the wall itself. */
export type WallActions = Omit<CardMenuActions, 'open' | 'toggleSelect' | 'toggleConcealed'> & {
  setConcealed(concealed: boolean): Promise<void> | void;
};

export function CardWall({
  clips,
  collections = [],
  actionsFor,
  highlight,
  onOpenDetail,
}: {
  clips: readonly CardClip[];
  collections?: readonly MenuCollection[];
  actionsFor: (clip: CardClip) => WallActions;
  highlight?: string;
  /** Where the window offers the clip detail, the quick preview's "Open" opens it. */
  onOpenDetail?: (clip: CardClip) => void;
}) {
  const menu = useContextMenu();
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [previewing, setPreviewing] = useState<CardClip | null>(null);
  const [confirming, setConfirming] = useState<CardClip | null>(null);

  const fullActions = useCallback(
    (clip: CardClip): CardMenuActions => ({
      ...actionsFor(clip),
      open: () => setPreviewing(clip),
      toggleSelect: () =>
        setSelected((current) => {
          const next = new Set(current);
          if (!next.delete(clip.id)) next.add(clip.id);
          return next;
        }),
      toggleConcealed: () => setConfirming(clip),
    }),
    [actionsFor],
  );

  const confirmation = confirming === null ? null : confirming.concealed === true ? revealConfirmation(1) : concealConfirmation(1);
  return (
    <div className="card-wall" role="list">
      {clips.map((clip, index) => (
        <div role="listitem" key={clip.id}>
          <ClipCard
            clip={clip}
            index={index}
            selected={selected.has(clip.id)}
            {...(highlight === undefined ? {} : { highlight })}
            onSelect={() => setSelected(new Set([clip.id]))}
            onActivate={() => setPreviewing(clip)}
            onContextMenu={(event) => menu.open(event, cardMenuItems(clip, { selected: selected.has(clip.id), collections }, fullActions(clip)))}
          />
        </div>
      ))}
      {menu.menu}
      {previewing === null ? null : (
        <QuickPreview
          clip={previewing}
          onClose={() => setPreviewing(null)}
          onOpen={
            onOpenDetail === undefined
              ? undefined
              : () => {
                  onOpenDetail(previewing);
                  setPreviewing(null);
                }
          }
          onPaste={() => {
            actionsFor(previewing).paste();
            setPreviewing(null);
          }}
        />
      )}
      {confirming === null || confirmation === null ? null : (
        <ConfirmDialog
          title={confirmation.title}
          body={confirmation.paragraphs.join('\n\n')}
          confirmLabel={confirmation.confirmLabel}
          onCancel={() => setConfirming(null)}
          onConfirm={() => {
            const clip = confirming;
            setConfirming(null);
            setSelected(new Set());
            void actionsFor(clip).setConcealed(clip.concealed !== true);
          }}
        />
      )}
    </div>
  );
}
