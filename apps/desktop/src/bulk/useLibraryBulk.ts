// The bulk bar's behaviour over the grid's selection: each action runs once over all selected clips
// through the repository's bulk operations (one storage batch each), hands its result to the main
// window's undo list and then clears the selection. A failed action adds nothing and keeps the
// selection. Concealing, revealing and keeping clips on this device ask first.
import { useCallback, useMemo, useState } from 'react';
import { concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { allConcealed, allPinned, collectionChoices, keepOnDeviceConfirmation, selectedClips } from './bulk-model.ts';
import type { BulkClip, BulkCollection, CollectionChoice, Confirmation, GridSelection } from './bulk-model.ts';
import { useClipExport } from './clip-export.ts';
import type { ExportServices, ExportTarget } from './clip-export.ts';

/** A bulk operation's answer as the repository gives it. */
export interface BulkOutcome {
  readonly changed: number;
  readonly label: string;
  readonly note?: string;
  readonly revert?: () => Promise<unknown>;
}

/** The repository's bulk operations the bar runs itself. */
export interface BulkOperations {
  addManyToStack(ids: readonly string[]): Promise<{ readonly skippedPictures: number }>;
  bulkSetPinned(ids: readonly string[], pinned: boolean): Promise<BulkOutcome>;
  bulkSetExpiry(ids: readonly string[], expiresAt: string | undefined): Promise<BulkOutcome>;
  bulkSetSensitive(ids: readonly string[], sensitive: boolean): Promise<BulkOutcome>;
  bulkSetLocalOnly(ids: readonly string[]): Promise<BulkOutcome>;
}

export interface LibraryBulkOptions<T extends BulkClip> {
  readonly selection: GridSelection;
  /** The list's loaded clips, in list order. */
  readonly clips: readonly T[];
  readonly collections: readonly BulkCollection[];
  readonly viewTitle: string;
  readonly operations: BulkOperations;
  readonly exports: ExportServices;
  /** The main window's membership change; resolves false when it failed (it said why). */
  readonly setCollection: (ids: readonly string[], collectionId: string, present: boolean) => Promise<boolean>;
  /** The main window's delete; resolves false when it failed. */
  readonly remove: (ids: readonly string[]) => Promise<boolean>;
  /** Puts a result on the main window's undo list. */
  readonly addResult: (result: BulkOutcome) => void;
  readonly show: (message: string) => void;
  /** Opens the ask panel with clips that are not concealed. */
  readonly openAsk: (clips: readonly T[]) => void;
}

export interface PendingConfirmation extends Confirmation {
  readonly run: () => void;
}

export interface LibraryBulk<T extends BulkClip> {
  readonly count: number;
  readonly clips: readonly T[];
  readonly allPinned: boolean;
  readonly allConcealed: boolean;
  readonly collections: readonly CollectionChoice[];
  readonly exporting: boolean;
  readonly confirmation: PendingConfirmation | null;
  /** The ids the expiry dialog is open for. */
  readonly expiryIds: readonly string[] | null;
  clear(): void;
  addToStack(): void;
  togglePinned(): void;
  toggleCollection(choice: CollectionChoice): void;
  exportSelection(target: ExportTarget): void;
  /** Exports other clips than the selection (the whole list), one export at a time with the bar's. */
  exportClips(ids: readonly string[], target: ExportTarget, viewTitle: string): void;
  ask(): void;
  askConceal(): void;
  askKeepOnDevice(): void;
  openExpiry(): void;
  closeExpiry(): void;
  chooseExpiry(expiresAt: string | undefined): void;
  confirm(): void;
  cancelConfirmation(): void;
  remove(): void;
}

const failureText = (error: unknown, fallback: string): string => (error instanceof Error && error.message !== '' ? error.message : fallback);

export function useLibraryBulk<T extends BulkClip>(options: LibraryBulkOptions<T>): LibraryBulk<T> {
  const { selection, operations, addResult, show } = options;
  const ids = selection.ids;
  const clips = useMemo(() => selectedClips(ids, options.clips), [ids, options.clips]);
  const pinned = allPinned(clips);
  const concealed = allConcealed(clips);
  const choices = useMemo(() => collectionChoices(clips, options.collections), [clips, options.collections]);
  const { exporting, exportClips } = useClipExport(options.exports);
  const [confirmation, setConfirmation] = useState<PendingConfirmation | null>(null);
  const [expiryIds, setExpiryIds] = useState<readonly string[] | null>(null);

  /** Runs one operation whose result goes to the undo list; the selection clears only after success. */
  const undoable = useCallback(
    (work: () => Promise<BulkOutcome>, fallback: string) => {
      work().then(
        (result) => {
          addResult(result);
          selection.clear();
        },
        (error: unknown) => show(failureText(error, fallback)),
      );
    },
    [addResult, selection, show],
  );

  const askConceal = () => {
    const target = [...ids];
    const text = concealed ? revealConfirmation(target.length) : concealConfirmation(target.length);
    setConfirmation({ ...text, run: () => undoable(() => operations.bulkSetSensitive(target, !concealed), 'Could not update the clips') });
  };

  const askKeepOnDevice = () => {
    const target = [...ids];
    setConfirmation({ ...keepOnDeviceConfirmation(target.length), run: () => undoable(() => operations.bulkSetLocalOnly(target), 'Could not update the clips') });
  };

  return {
    count: ids.length,
    clips,
    allPinned: pinned,
    allConcealed: concealed,
    collections: choices,
    exporting,
    confirmation,
    expiryIds,
    clear: () => selection.clear(),
    addToStack: () => {
      const target = [...ids];
      operations.addManyToStack(target).then(
        ({ skippedPictures }) => {
          const added = target.length - skippedPictures;
          show(skippedPictures > 0 ? `Added ${added} to stack · pictures stay out` : `Added ${added} to stack`);
          selection.clear();
        },
        (error: unknown) => show(failureText(error, 'Could not add to stack')),
      );
    },
    togglePinned: () => {
      const target = [...ids];
      undoable(() => operations.bulkSetPinned(target, !pinned), 'Could not update the clips');
    },
    toggleCollection: (choice) => {
      const target = [...ids];
      void options.setCollection(target, choice.id, choice.membership !== 'all').then((done) => {
        if (done) selection.clear();
      });
    },
    exportSelection: (target) => void exportClips([...ids], target, options.viewTitle),
    exportClips: (many, target, viewTitle) => void exportClips(many, target, viewTitle),
    ask: () => {
      const askable = clips.filter((clip) => clip.concealed !== true);
      if (askable.length > 0) options.openAsk(askable);
    },
    askConceal,
    askKeepOnDevice,
    openExpiry: () => setExpiryIds([...ids]),
    closeExpiry: () => setExpiryIds(null),
    chooseExpiry: (expiresAt) => {
      const target = expiryIds ?? [...ids];
      setExpiryIds(null);
      undoable(() => operations.bulkSetExpiry(target, expiresAt), 'Could not set the expiry');
    },
    confirm: () => {
      const pending = confirmation;
      setConfirmation(null);
      pending?.run();
    },
    cancelConfirmation: () => setConfirmation(null),
    remove: () => {
      void options.remove([...ids]).then((done) => {
        if (done) selection.clear();
      });
    },
  };
}
