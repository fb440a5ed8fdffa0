// The paste stack as the windows use it: the stack model (a member handed to the repository) with the
// rule that pictures stay out of it, its snapshots, and the announcement that it changed.

import type { ClipItem } from '../clips/clip-item.ts';
import { WINDOW_EVENTS } from '../platform/events.ts';
import type { StackSession } from '../platform/paste.ts';
import type { ClipStore } from '../storage/types.ts';
import type { PasteStackModel, StackRun } from './contracts.ts';
import type { WindowEvents } from './window-events.ts';

export const STACK_REFUSES_PICTURES = 'STACK_REFUSES_PICTURES';
const STACK_PICTURE_MESSAGE = 'Pictures can’t go in the paste stack. It pastes text, one clip at a time.';

export interface PasteStackOptions {
  readonly model: () => PasteStackModel;
  readonly loadedItems: () => readonly ClipItem[];
  readonly storage: () => Promise<Pick<ClipStore, 'getClip'>>;
  readonly events: Pick<WindowEvents, 'emit'>;
  /** Writes text clips (content and title each) with their outbox entries and announces them; answers their ids. */
  readonly writeTextClips: (clips: readonly { readonly text: string; readonly title: string }[]) => Promise<string[]>;
  readonly pushSync: () => void;
}

/** An imported clip's title: its first line cut to 72 characters. */
const IMPORTED_TITLE_CHARS = 72;

function importedTitle(text: string, position: number): string {
  const firstLine = (text.split(/\r?\n/u, 1)[0] ?? '').trim();
  return firstLine === '' ? `Imported step ${position}` : [...firstLine].slice(0, IMPORTED_TITLE_CHARS).join('');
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

  /** Rebuilds the queue's items from the window's list; the clips named `changed` are read again. */
  project(items: readonly ClipItem[], changed?: readonly string[] | null): void {
    this.#model.project(items, changed);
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

  /**
   * Makes one text clip per non-empty trimmed line and replaces the whole queue with them; answers
   * their number (0, and nothing written, without lines).
   */
  async createFromText(lines: readonly string[]): Promise<number> {
    const texts = lines.map((line) => line.trim()).filter((line) => line !== '');
    if (texts.length === 0) return 0;
    const ids = await this.#options.writeTextClips(texts.map((text, index) => ({ text, title: importedTitle(text, index + 1) })));
    await this.#model.replace(ids);
    this.#options.pushSync();
    return ids.length;
  }

  moveItem = (id: string, delta: number) => this.#model.moveItem(id, delta);
  reorder = (id: string, beforeId?: string | null) => this.#model.reorder(id, beforeId);
  remove = (id: string) => this.#model.remove(id);
  removeMany = (ids: readonly string[]) => this.#model.removeMany(ids);
  clear = () => this.#model.clear();
  getSession = () => this.#model.getSession();
  saveSession = (session: StackSession) => this.#model.saveSession(session);
  setTransform = (id: string, transformId: string | null | undefined) => this.#model.setTransform(id, transformId);
  getHistory = () => this.#model.getHistory();
  recordRun = (session: StackSession) => this.#model.recordRun(session);
  runAgain = (run: StackRun) => this.#model.runAgain(run);
}
