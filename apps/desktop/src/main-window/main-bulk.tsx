// The main window's selection of cards for the bulk bar, and where the bar and the ask panel go: the bar
// docked over the bottom of the library pane, the ask panel above the cards. The selection lives here
// (cleared when the query changes) until the library grid keeps one of its own.
import { useCallback, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { transformModel } from '@vondo/core/ai/transform-backend';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { AskPanel } from '../ask/AskPanel.tsx';
import type { AskClip, AskServices } from '../ask/AskPanel.tsx';
import { BulkBar } from '../bulk/BulkBar.tsx';
import type { BulkCollection, GridSelection } from '../bulk/bulk-model.ts';
import { downloadText } from '../bulk/clip-export.ts';
import type { ExportServices } from '../bulk/clip-export.ts';
import { useLibraryBulk } from '../bulk/useLibraryBulk.ts';
import type { BulkOperations, BulkOutcome } from '../bulk/useLibraryBulk.ts';
import type { WallSelection } from '../cards/CardWall.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import { undoable } from './clip-actions.ts';
import type { MainClipActions } from './clip-actions.ts';
import type { BulkResult } from './notices.ts';

export interface MainBulkOptions {
  readonly clips: readonly ClipItem[];
  readonly query: string;
  readonly hasMore: boolean;
  readonly collections: readonly BulkCollection[];
  readonly actions: MainClipActions;
  readonly addResult: (result: BulkResult) => void;
  readonly show: (message: string) => void;
  readonly otherDevices: number;
  readonly transformsEnabled: boolean;
}

export interface MainBulk {
  readonly selection: WallSelection;
  /** The bulk bar, docked over the library pane. */
  readonly dock: ReactNode;
  /** The ask panel, above the cards, while open. */
  readonly ask: ReactNode;
}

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

export function useMainBulk({ clips, query, hasMore, collections, actions, addResult, show, otherDevices, transformsEnabled }: MainBulkOptions): MainBulk {
  const [chosen, setChosen] = useState<{ query: string; ids: ReadonlySet<string> }>({ query, ids: new Set() });
  // A new query starts with nothing selected.
  const ids = useMemo(() => (chosen.query === query ? chosen.ids : new Set<string>()), [chosen, query]);
  const [asking, setAsking] = useState<readonly AskClip[] | null>(null);

  const toggle = useCallback(
    (id: string) =>
      setChosen((current) => {
        const next = new Set(current.query === query ? current.ids : []);
        if (!next.delete(id)) next.add(id);
        return { query, ids: next };
      }),
    [query],
  );
  const clear = useCallback(() => setChosen({ query, ids: new Set() }), [query]);
  const ordered = useMemo(() => clips.filter((clip) => ids.has(clip.id)).map((clip) => clip.id), [clips, ids]);
  const selection = useMemo<GridSelection>(() => ({ ids: ordered, clear }), [ordered, clear]);
  const wallSelection = useMemo<WallSelection>(() => ({ ids, toggle }), [ids, toggle]);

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
    viewTitle: query.trim() === '' ? 'All clips' : query.trim(),
    operations,
    exports,
    setCollection: actions.setCollection,
    remove: actions.remove,
    addResult: (result: BulkOutcome) => addResult(undoable(result)),
    show,
    openAsk: (chosenClips) => setAsking(chosenClips.map((clip) => ({ id: clip.id, title: clip.title, body: clip.body, preview: clip.preview, concealed: clip.concealed }))),
  });

  return {
    selection: wallSelection,
    dock: (
      <BulkBar
        bulk={bulk}
        listSize={clips.length}
        moreLoadable={hasMore}
        otherDevices={otherDevices}
        onSelectAll={() => setChosen({ query, ids: new Set(clips.map((clip) => clip.id)) })}
      />
    ),
    // Other clips make a fresh panel: an answer never stands beside sources it was not given.
    ask:
      asking === null ? null : (
        <AskPanel key={asking.map((clip) => clip.id).join(' ')} clips={asking} transformsEnabled={transformsEnabled} services={askServices} onClose={() => setAsking(null)} />
      ),
  };
}
