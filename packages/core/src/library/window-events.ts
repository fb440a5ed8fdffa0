// How one window keeps its view of the library current while other windows, the local endpoint and
// sync change the same database: it announces its own clip writes with the database revision it
// read, folds the events it hears over 16 ms before refreshing, and when it gains focus or becomes
// visible it compares the database revision with the highest one it has seen, catching up on
// whatever it missed while events did not reach it.

import { WINDOW_EVENTS, fromBackEnd, isOwnEvent } from '../platform/events.ts';
import type { EmitEvent, InvokeCommand, ListenEvent, StorageLogger } from '../storage/seams.ts';
import { ChangeAccumulator, CHANGE_COALESCE_MS, CLI_ORIGIN, readLibraryChange } from '../clips/change-events.ts';
import type { LibraryChange, LibraryChangeOperation } from '../clips/change-events.ts';

/** Calls back when the window gains focus or its document becomes visible; answers the removal. */
export type FocusWatcher = (callback: () => void) => () => void;

/** Focus and visibility of the page's own window; nothing outside a page. */
export const pageFocusWatcher: FocusWatcher = (callback) => {
  if (typeof window === 'undefined' || typeof document === 'undefined') return () => undefined;
  const onVisibility = () => {
    if (document.visibilityState === 'visible') callback();
  };
  window.addEventListener('focus', callback);
  document.addEventListener('visibilitychange', onVisibility);
  return () => {
    window.removeEventListener('focus', callback);
    document.removeEventListener('visibilitychange', onVisibility);
  };
};

/** What the window does when changes arrive. */
export interface ChangeTargets {
  /** Reloads the whole list and the trash. */
  readonly refreshAll: () => Promise<void>;
  readonly refreshIds: (ids: readonly string[]) => Promise<void>;
  readonly refreshTrash: () => Promise<void>;
  /** Changes from the local endpoint must reach other devices: the capture owner pushes sync. */
  readonly pushSync: () => void;
}

export interface WindowEventsOptions {
  /** This window's label: the `origin` of what it sends. */
  readonly label: string;
  /** The shell's command function; absent outside the desktop shell (no events at all then). */
  readonly invoke?: InvokeCommand;
  readonly emit?: EmitEvent;
  readonly listen?: ListenEvent;
  readonly focus?: FocusWatcher;
  readonly log: StorageLogger;
}

export class WindowEvents {
  readonly #options: WindowEventsOptions;
  readonly #accumulator = new ChangeAccumulator();
  readonly #stops: (() => void)[] = [];
  #revision = 0;
  #coalesce: ReturnType<typeof setTimeout> | undefined;
  #recovering: Promise<void> | undefined;
  #targets: ChangeTargets | undefined;

  constructor(options: WindowEventsOptions) {
    this.#options = options;
  }

  /** Whether events exist here (inside the desktop shell). */
  get active(): boolean {
    return this.#options.invoke !== undefined && this.#options.emit !== undefined;
  }

  /** The highest database revision this window has seen. */
  get databaseRevision(): number {
    return this.#revision;
  }

  /** Raises the highest revision seen (never lowers it). */
  noteRevision(revision: number): void {
    if (revision > this.#revision) this.#revision = revision;
  }

  /** The writer's revision, or null when the back end does not answer with one. */
  async readRevision(): Promise<number | null> {
    const { invoke } = this.#options;
    if (invoke === undefined) return null;
    try {
      const reply = await invoke('database_revision', {});
      return typeof reply === 'number' && Number.isFinite(reply) && reply >= 0 ? reply : null;
    } catch {
      return null;
    }
  }

  /** Sends an event to every window; failures are ignored (the others catch up on focus). */
  async emit(event: string, payload: unknown): Promise<void> {
    const { emit } = this.#options;
    if (!this.active || emit === undefined) return;
    try {
      await emit(event, payload);
    } catch {
      // See above.
    }
  }

  /**
   * Listens while the window lives; a failure to subscribe is ignored. The handler also learns whether
   * the back end sent the event (rather than a window).
   */
  async listen(event: string, handler: (payload: unknown, backEnd: boolean) => void): Promise<void> {
    const { listen } = this.#options;
    if (!this.active || listen === undefined) return;
    try {
      const stop = await listen(event, (message) => handler(message.payload, fromBackEnd(message)));
      this.#stops.push(stop);
    } catch {
      // Revision recovery covers a window that hears nothing.
    }
  }

  /**
   * Announces clips this window wrote: reads the revision, sends `vondo://library-change` and raises
   * the revision seen. When the revision cannot be read nothing is sent.
   */
  async broadcastClips(ids: readonly string[], operation: LibraryChangeOperation): Promise<void> {
    if (!this.active) return;
    const revision = await this.readRevision();
    if (revision === null) return;
    const change: LibraryChange = { revision, origin: this.#options.label, scope: 'clips', operation, ids: [...ids] };
    await this.emit(WINDOW_EVENTS.libraryChange, change);
    this.noteRevision(revision);
  }

  /**
   * Starts hearing other windows' clip changes, then catches up once on what was written before the
   * listener was in place, then installs revision recovery on focus and visibility.
   */
  async subscribeToClips(targets: ChangeTargets): Promise<void> {
    if (!this.active) return;
    this.#targets = targets;
    await this.listen(WINDOW_EVENTS.libraryChange, (payload, backEnd) => this.#hear(payload, backEnd));
    await this.recover();
    if (this.#options.focus !== undefined) {
      this.#stops.push(this.#options.focus(() => void this.recover()));
    }
  }

  #hear(payload: unknown, backEnd: boolean): void {
    if (isOwnEvent(payload, this.#options.label)) return;
    const change = readLibraryChange(payload);
    // Only the local endpoint, in the back end, speaks as "cli"; a window that claims it gets its
    // change refreshed like any other window's, but no sync push.
    if (change.origin === CLI_ORIGIN && backEnd) this.#targets?.pushSync();
    this.#accumulator.add(change);
    this.#coalesce ??= setTimeout(() => {
      this.#coalesce = undefined;
      void this.#apply();
    }, CHANGE_COALESCE_MS);
  }

  async #apply(): Promise<void> {
    const targets = this.#targets;
    if (targets === undefined) return;
    const changes = this.#accumulator.drain();
    try {
      if (changes.reset || changes.ids.length === 0) {
        await targets.refreshAll();
      } else {
        await targets.refreshIds(changes.ids);
        if (changes.trash) await targets.refreshTrash();
      }
      this.noteRevision(changes.revision);
    } catch (error) {
      // The revision stays where it was, so the next focus tries again.
      this.#options.log('warn', 'library.change.refresh.failed', { error: String(error) });
    }
  }

  /**
   * Reads the revision (one read at a time); when it is above the highest seen, reloads list and
   * trash and keeps it. A failed read counts as no newer revision.
   */
  recover(): Promise<void> {
    this.#recovering ??= this.#recoverOnce().finally(() => {
      this.#recovering = undefined;
    });
    return this.#recovering;
  }

  async #recoverOnce(): Promise<void> {
    const targets = this.#targets;
    const revision = await this.readRevision();
    if (targets === undefined || revision === null || revision <= this.#revision) return;
    try {
      await targets.refreshAll();
      this.noteRevision(revision);
    } catch (error) {
      this.#options.log('warn', 'library.change.refresh.failed', { error: String(error) });
    }
  }

  /** Stops listening and cancels the pending refresh. */
  close(): void {
    if (this.#coalesce !== undefined) clearTimeout(this.#coalesce);
    this.#coalesce = undefined;
    for (const stop of this.#stops.splice(0)) {
      try {
        stop();
      } catch {
        // Already gone.
      }
    }
  }
}
