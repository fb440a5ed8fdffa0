// Builds the repository's edit modules over one host: single-clip edits, collections, bulk actions,
// trash and retention, the repairs, and the maintenance steps the background work runs.

import { clearAutoPromotedSnippets } from './auto-promoted.ts';
import { BulkActions } from './bulk.ts';
import { CollectionEdits } from './collections.ts';
import type { CaptureIngestion, LibraryMaintenance } from './contracts.ts';
import type { EditHost } from './edit-host.ts';
import { ClipEdits } from './edits.ts';
import { LibraryRepairs } from './repairs.ts';
import { setClipType } from './retype.ts';
import type { AiTextClassifier } from './retype.ts';
import { TrashOperations } from './trash.ts';

export interface LibraryEditModules {
  readonly edits: ClipEdits;
  readonly collections: CollectionEdits;
  readonly trash: TrashOperations;
  readonly bulk: BulkActions;
  readonly repairs: LibraryRepairs;
  /** Trash sweep, retention, repairs and conflict backups, for the background work and sync. */
  readonly maintenance: LibraryMaintenance;
}

export interface LibraryEditDependencies {
  /** Capture ingestion (explicit saves of pictures). */
  readonly capture: () => CaptureIngestion;
  /** The on-device AI classifier asked when a clip's kind is set to "auto". */
  readonly classifyText: AiTextClassifier;
}

export function createLibraryEdits(host: EditHost, dependencies: LibraryEditDependencies): LibraryEditModules {
  const trash = new TrashOperations(host);
  const bulk = new BulkActions(host, trash);
  const edits = new ClipEdits(host, dependencies.capture, (id, kind) => setClipType(host, dependencies.classifyText, id, kind));
  const collections = new CollectionEdits(host, (ids, collectionId, present) => bulk.bulkSetCollection(ids, collectionId, present));
  const repairs = new LibraryRepairs(host);
  const maintenance: LibraryMaintenance = {
    pruneHistory: () => trash.pruneHistory(),
    sweepExpiredTrash: () => trash.sweepExpiredTrash(),
    clearAutoSnippets: async () => {
      await clearAutoPromotedSnippets(host);
    },
    retypeMisreadCode: () => repairs.retypeMisreadCode(),
    restoreLostContent: () => repairs.restoreLostContent(),
    refetchLostBodies: () => repairs.refetchLostBodies(),
    resendProvenBodies: () => repairs.resendProvenBodies(),
    keepConflictBackup: (local, localText, operation) => edits.recordConflictBackup(local, localText, operation),
  };
  return {
    edits,
    collections,
    trash,
    bulk,
    repairs,
    maintenance,
  };
}
