// The main window's bulk bar and ask panel over the library grid's selection: the bar docked over the
// bottom of the library pane, the ask panel above the cards.
import { useCallback, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { transformModel } from '@vondo/core/ai/transform-backend';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { AskPanel } from '../ask/AskPanel.tsx';
import type { AskClip, AskServices } from '../ask/AskPanel.tsx';
import { BulkBar } from './BulkBar.tsx';
import type { BulkCollection } from './bulk-model.ts';
import { downloadText } from './clip-export.ts';
import type { ExportServices } from './clip-export.ts';
import { useLibraryBulk } from './useLibraryBulk.ts';
import type { BulkOperations, BulkOutcome } from './useLibraryBulk.ts';
import type { GridSelection, ListExport } from '../grid/LibraryGridPane.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import { undoable } from '../main-window/clip-actions.ts';
import type { MainClipActions } from '../main-window/clip-actions.ts';
import type { BulkResult } from '../main-window/notices.ts';

export interface MainBulkOptions {
  /** The grid's selection. */
  readonly selection: GridSelection;
  readonly clips: readonly ClipItem[];
  readonly hasMore: boolean;
  readonly collections: readonly BulkCollection[];
  readonly actions: MainClipActions;
  readonly addResult: (result: BulkResult) => void;
  readonly show: (message: string) => void;
  readonly otherDevices: number;
  readonly transformsEnabled: boolean;
}

export interface MainBulk {
  /** The bulk bar, docked over the library pane. */
  readonly dock: ReactNode;
  /** The ask panel, above the cards, while open. */
  readonly ask: ReactNode;
  /** The whole list's export, sharing the bar's one-at-a-time flag. */
  readonly listExport: ListExport;
  /** Opens the ask panel over the clips that are not concealed; absent while transforms are off. */
  readonly summarize?: (clips: readonly ClipItem[]) => void;
}

const askClip = (clip: ClipItem): AskClip => ({ id: clip.id, title: clip.title, body: clip.body, preview: clip.preview, concealed: clip.concealed });

const operations: BulkOperations = {
  addManyToStack: (ids) => clipRepo().stack.addMany(ids),
  bulkSetPinned: (ids, pinned) => clipRepo().bulk.bulkSetPinned(ids, pinned),
  bulkSetExpiry: (ids, at) => clipRepo().bulk.bulkSetExpiry(ids, at),
  bulkSetSensitive: (ids, sensitive) => clipRepo().bulk.bulkSetSensitive(ids, sensitive),
  bulkSetLocalOnly: (ids) => clipRepo().bulk.bulkSetLocalOnly(ids),
};

const askServices: AskServices = {
  status: () => transformModel().localTransformBackend.status(),
  model: () => transformModel().localTransformBackend.model(),
  transform: (text, choice, signal) => transformModel().localTransformBackend.transform(text, choice, signal),
  createGeneratedClip: (text, sourceIds, operation, model) => clipRepo().edits.createGeneratedClip(text, sourceIds, operation, model),
  copyText: (text) => desktopBridge.clipboard.copyText(text),
};

export function useMainBulk({ selection, clips, hasMore, collections, actions, addResult, show, otherDevices, transformsEnabled }: MainBulkOptions): MainBulk {
  const [asking, setAsking] = useState<readonly AskClip[] | null>(null);

  const exports = useMemo<ExportServices>(
    () => ({
      plaintextOfMany: (many) => clipRepo().lists.plaintextOfMany(many),
      copyText: (text) => desktopBridge.clipboard.copyText(text),
      saveText: downloadText,
      show,
    }),
    [show],
  );
  const bulk = useLibraryBulk({
    selection,
    clips,
    collections,
    viewTitle: selection.viewTitle,
    operations,
    exports,
    setCollection: actions.setCollection,
    remove: actions.remove,
    addResult: (result: BulkOutcome) => addResult(undoable(result)),
    show,
    openAsk: (chosenClips) => setAsking(chosenClips.map(askClip)),
  });
  const listExport: ListExport = { exporting: bulk.exporting, exportList: bulk.exportClips };
  const summarize = useCallback((many: readonly ClipItem[]) => {
    const askable = many.filter((clip) => clip.concealed !== true);
    if (askable.length > 0) setAsking(askable.map(askClip));
  }, []);

  return {
    dock: (
      <BulkBar
        bulk={bulk}
        listSize={clips.length}
        moreLoadable={hasMore}
        otherDevices={otherDevices}
        onSelectAll={selection.selectAll}
      />
    ),
    // Other clips make a fresh panel: an answer never stands beside sources it was not given.
    ask:
      asking === null ? null : (
        <AskPanel key={asking.map((clip) => clip.id).join(' ')} clips={asking} transformsEnabled={transformsEnabled} services={askServices} onClose={() => setAsking(null)} />
      ),
    listExport,
    ...(transformsEnabled ? { summarize } : {}),
  };
}
