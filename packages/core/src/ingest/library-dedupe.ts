// The window's launch-time duplicate pass: the pass over the whole library with the pictures
// module's pixel hashes (remembered per blob across launches) and fingerprints.

import type { LibraryPictures } from '../pictures/contract.ts';
import type { DuplicatePass } from './contract.ts';
import type { ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { StorageLogger } from '../storage/seams.ts';
import { dedupeClips } from './dedupe.ts';
import type { DedupeStats } from './dedupe.ts';

export interface LibraryDedupeHooks {
  readonly engine: () => Promise<StorageEngine>;
  readonly pictures: () => LibraryPictures;
  /** Reloads the window's lists. */
  readonly refresh: () => Promise<void>;
  readonly log: StorageLogger;
  readonly nowIso: () => string;
}

/** The pass as the repository runs it; never rejects. */
export function libraryDedupe(hooks: LibraryDedupeHooks): DuplicatePass {
  return {
    async dedupeLibrary(): Promise<void> {
      let stats: DedupeStats | undefined;
      try {
        const engine = await hooks.engine();
        const pictures = hooks.pictures();
        stats = await pictures.withPixelHashCache(() =>
          dedupeClips({
            storage: engine.storage,
            clock: engine.clock,
            now: hooks.nowIso,
            // Only the clip's id and blob are read, so a summary serves.
            contentSummaryKey: (clip) => pictures.pixelHashOf(clip as ClipRecord),
            imageFingerprint: (clip) => pictures.pictureFingerprintOf(clip as ClipRecord),
          }),
        );
      } catch (error) {
        hooks.log('error', 'library.dedupe.failed', { error: String(error) });
        return;
      }
      if (stats.removed === 0) return;
      hooks.log('debug', 'library.dedupe', { ...stats });
      await hooks.refresh().catch((error: unknown) => hooks.log('warn', 'library.reload.failed', { error: String(error) }));
    },
  };
}
