// The paste stack as the windows use it: the stack model (a member handed to the repository) with the
// rule that pictures stay out of it, its snapshots, and the announcement that it changed.

import type { ClipItem } from '../clips/clip-item.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import type { ClipStore } from '../storage/types.ts';
import type { PasteStackModel } from './contracts.ts';
import type { WindowEvents } from './window-events.ts';

export const STACK_REFUSES_PICTURES = 'STACK_REFUSES_PICTURES';
const STACK_PICTURE_MESSAGE = 'Pictures can’t go in the paste stack. It pastes text, one clip at a time.';

export interface PasteStackOptions {
  readonly model: () => PasteStackModel;
  readonly loadedItems: () => readonly ClipItem[];
  readonly storage: () => Promise<Pick<ClipStore, 'getClip'>>;
  readonly events: Pick<WindowEvents, 'emit'>;
}

export class PasteStack {
  readonly #options: PasteStackOptions;

  constructor(options: PasteStackOptions) {
    this.#options = options;
  }

  get #model(): PasteStackModel {
    return this.#options.model();
  }

  subscribe = (listener: () => void) => this.#model.subscribe(listener);
  getSnapshot = (): readonly ClipItem[] => this.#model.getSnapshot();
  getIdsSnapshot = (): readonly string[] => this.#model.getIdsSnapshot();

  /** Reads the queue from storage and rebuilds. */
  load(): Promise<void> {
    return this.#model.load();
  }

  /** Rebuilds the queue's items from the window's list. */
  project(items: readonly ClipItem[]): void {
    this.#model.project(items);
  }

  /** Emits `vondo://stack`. */
  broadcast(): Promise<void> {
    return this.#options.events.emit(WINDOW_EVENTS.stack, null);
  }

  async #isPicture(id: string): Promise<boolean> {
    const loaded = this.#options.loadedItems().find((item) => item.id === id);
    if (loaded !== undefined) return loaded.kind === 'image';
    const storage = await this.#options.storage();
    return (await storage.getClip(id))?.type === 'image';
  }

  /** Adds a clip to the paste stack; a picture is refused. */
  async add(id: string): Promise<void> {
    if (await this.#isPicture(id)) {
      throw Object.assign(new Error(STACK_PICTURE_MESSAGE), { code: STACK_REFUSES_PICTURES });
    }
    await this.#model.add([id]);
  }

  /** Adds the clips that are not pictures; answers how many pictures were left out. */
  async addMany(ids: readonly string[]): Promise<{ skippedPictures: number }> {
    const accepted: string[] = [];
    for (const id of ids) if (!(await this.#isPicture(id))) accepted.push(id);
    if (accepted.length > 0) await this.#model.add(accepted);
    return { skippedPictures: ids.length - accepted.length };
  }

  moveItem = (id: string, delta: number) => this.#model.moveItem(id, delta);
  reorder = (ids: readonly string[]) => this.#model.reorder(ids);
  remove = (id: string) => this.#model.remove(id);
  clear = () => this.#model.clear();
  getSession = () => this.#model.getSession();
  saveSession = (session: unknown) => this.#model.saveSession(session);
  setTransform = (id: string, transform: unknown) => this.#model.setTransform(id, transform);
  getHistory = () => this.#model.getHistory();
  recordRun = (run: unknown) => this.#model.recordRun(run);
  runAgain = (run: unknown) => this.#model.runAgain(run);
}
