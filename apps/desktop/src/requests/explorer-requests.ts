// File actions handed over by the desktop: each becomes a file clip (or, for an error, a notice). One
// run at a time; a failing queue ends the run quietly and the next focus or event tries again.
import type { ExplorerRequest } from '@vondo/core/platform/bridge';

export interface ExplorerHost {
  take(): Promise<readonly ExplorerRequest[]>;
  /** Saves the path as an explicit file clip from "Explorer". */
  saveFile(path: string): Promise<void>;
  notice(text: string): void;
  /** Closes the settings, shows the whole library and opens the newest clip. */
  openNewest(): void;
}

export function explorerRequestRunner(host: ExplorerHost): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      let requests: readonly ExplorerRequest[];
      try {
        requests = await host.take();
      } catch {
        return;
      }
      for (const request of Array.isArray(requests) ? requests : []) {
        if (request.kind === 'error') {
          host.notice(request.payload);
          continue;
        }
        try {
          await host.saveFile(request.payload);
          if (request.kind === 'save-to-collection') host.openNewest();
        } catch {
          // A request that fails is skipped; the others still run.
        }
      }
    } finally {
      running = false;
    }
  };
}
