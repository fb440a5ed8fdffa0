// The paste stack's stored state: the queue of clip ids ("pasteStack"), the session of the queue
// ("pasteStackSession": where a run stands, its per-clip transforms, the run in progress) and the
// recent runs ("pasteStackHistory", newest first). Every change of the queue writes the whole queue,
// then a fresh session for it, then rebuilds the queued items and tells the other windows.

import type { ClipItem } from '../clips/clip-item.ts';
import type { StackSession } from '../platform/paste.ts';
import type { PasteStackHooks, PasteStackModel, StackRun, StackStep } from './contracts.ts';
import { Snapshot } from './snapshot.ts';

/** The runs the history keeps. */
export const STACK_HISTORY_LIMIT = 20;

const isText = (value: unknown): value is string => typeof value === 'string';
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function textIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isText) : [];
}

function transformsOf(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  const transforms: Record<string, string> = {};
  for (const [id, transform] of Object.entries(value)) if (isText(transform) && transform !== '') transforms[id] = transform;
  return transforms;
}

/** A stored session as the windows use it; undefined when nothing usable is stored. */
export function readSession(value: unknown): StackSession | undefined {
  if (!isRecord(value) || !Array.isArray(value.ids)) return undefined;
  const index = value.currentIndex;
  return {
    ids: textIds(value.ids),
    currentIndex: typeof index === 'number' && Number.isInteger(index) && index > 0 ? index : 0,
    paused: value.paused === true,
    transforms: transformsOf(value.transforms),
    runId: isText(value.runId) && value.runId !== '' ? value.runId : null,
  };
}

/** The stored form: the transform map and the run id only when there is one. */
function storedSession(session: StackSession): Record<string, unknown> {
  const transforms = transformsOf(session.transforms);
  return {
    ids: [...session.ids],
    currentIndex: session.currentIndex,
    paused: session.paused,
    ...(Object.keys(transforms).length === 0 ? {} : { transforms }),
    ...(session.runId === null ? {} : { runId: session.runId }),
  };
}

function readRun(value: unknown): StackRun | undefined {
  if (!isRecord(value) || !isText(value.id) || !isText(value.completedAt) || !Array.isArray(value.steps)) return undefined;
  const steps: StackStep[] = [];
  for (const step of value.steps) {
    if (!isRecord(step) || !isText(step.clipId)) continue;
    steps.push(isText(step.transformId) ? { clipId: step.clipId, transformId: step.transformId } : { clipId: step.clipId });
  }
  return { id: value.id, completedAt: value.completedAt, steps };
}

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, index) => id === b[index]);
const sameItems = (a: readonly ClipItem[], b: readonly ClipItem[]) => a.length === b.length && a.every((item, index) => item === b[index]);

export class StoredPasteStack implements PasteStackModel {
  readonly #hooks: PasteStackHooks;
  readonly #ids = new Snapshot<readonly string[]>([]);
  readonly #items = new Snapshot<readonly ClipItem[]>([]);
  /** Queued clips the window's list does not hold, as fetched from the library. */
  readonly #fetched = new Map<string, ClipItem>();
  #fetch = 0;

  constructor(hooks: PasteStackHooks) {
    this.#hooks = hooks;
  }

  subscribe = (listener: () => void): (() => void) => {
    const ids = this.#ids.subscribe(listener);
    const items = this.#items.subscribe(listener);
    return () => {
      ids();
      items();
    };
  };

  getSnapshot = (): readonly ClipItem[] => this.#items.get();
  getIdsSnapshot = (): readonly string[] => this.#ids.get();

  async load(): Promise<void> {
    const storage = await this.#hooks.storage();
    const ids = textIds(await storage.getPasteStack());
    if (!sameIds(ids, this.#ids.get())) this.#ids.set(ids);
    this.#rebuild(this.#hooks.loadedItems(), true);
  }

  project(items: readonly ClipItem[], changed: readonly string[] | null = []): void {
    this.#rebuild(items, true, changed);
  }

  /**
   * Maps the queue to clips: the window's own list first, then clips fetched earlier. The rest, and
   * fetched clips that `stale` names (null: all of them), are fetched in the background, a stale item
   * showing until its new one comes; a newer fetch supersedes an older one, and a finished fetch
   * rebuilds without fetching again (what it did not find stays out: deleted, expired or not here yet).
   */
  #rebuild(loaded: readonly ClipItem[], fetchMissing: boolean, stale: readonly string[] | null = []): void {
    const byId = new Map(loaded.map((item) => [item.id, item]));
    const again = stale === null ? undefined : new Set(stale);
    const items: ClipItem[] = [];
    const unknown: string[] = [];
    for (const id of this.#ids.get()) {
      const item = byId.get(id) ?? this.#fetched.get(id);
      if (item === undefined) unknown.push(id);
      else items.push(item);
      if (item !== undefined && !byId.has(id) && (again === undefined || again.has(id))) unknown.push(id);
    }
    if (!sameItems(items, this.#items.get())) this.#items.set(items);
    if (!fetchMissing || unknown.length === 0) return;
    const fetch = ++this.#fetch;
    this.#hooks.itemsFor(unknown).then(
      (found) => {
        if (fetch !== this.#fetch) return;
        const present = new Set(found.map((item) => item.id));
        for (const id of unknown) if (!present.has(id)) this.#fetched.delete(id);
        for (const item of found) this.#fetched.set(item.id, item);
        this.#rebuild(this.#hooks.loadedItems(), false);
      },
      () => undefined,
    );
  }

  /** Replaces the queue: the queue, then a fresh session keeping the transforms of clips still queued. */
  async replace(ids: readonly string[]): Promise<void> {
    const queue = [...new Set(ids)];
    const storage = await this.#hooks.storage();
    await storage.savePasteStack(queue);
    const previous = readSession(await storage.getPasteStackSession());
    const transforms: Record<string, string> = {};
    for (const id of queue) {
      const transform = previous?.transforms[id];
      if (transform !== undefined) transforms[id] = transform;
    }
    await storage.savePasteStackSession(storedSession({ ids: queue, currentIndex: 0, paused: false, transforms, runId: null }));
    this.#ids.set(queue);
    this.#rebuild(this.#hooks.loadedItems(), true);
    this.#hooks.broadcast();
  }

  add(ids: readonly string[]): Promise<void> {
    const queue = this.#ids.get();
    const added = ids.filter((id, index) => !queue.includes(id) && ids.indexOf(id) === index);
    return added.length === 0 ? Promise.resolve() : this.replace([...queue, ...added]);
  }

  moveItem(id: string, delta: number): Promise<void> {
    const queue = [...this.#ids.get()];
    const from = queue.indexOf(id);
    const to = from + Math.trunc(delta);
    if (from < 0 || to === from || to < 0 || to >= queue.length) return Promise.resolve();
    queue.splice(from, 1);
    queue.splice(to, 0, id);
    return this.replace(queue);
  }

  reorder(id: string, beforeId?: string | null): Promise<void> {
    const current = this.#ids.get();
    if (id === beforeId || !current.includes(id)) return Promise.resolve();
    const queue = current.filter((queued) => queued !== id);
    const before = beforeId === undefined || beforeId === null ? -1 : queue.indexOf(beforeId);
    if (before < 0) queue.push(id);
    else queue.splice(before, 0, id);
    return sameIds(queue, current) ? Promise.resolve() : this.replace(queue);
  }

  remove(id: string): Promise<void> {
    return this.removeMany([id]);
  }

  removeMany(ids: readonly string[]): Promise<void> {
    const current = this.#ids.get();
    const queue = current.filter((queued) => !ids.includes(queued));
    return queue.length === current.length ? Promise.resolve() : this.replace(queue);
  }

  clear(): Promise<void> {
    return this.replace([]);
  }

  async getSession(): Promise<StackSession | undefined> {
    return readSession(await (await this.#hooks.storage()).getPasteStackSession());
  }

  async saveSession(session: StackSession): Promise<void> {
    await (await this.#hooks.storage()).savePasteStackSession(storedSession(session));
  }

  /**
   * Sets or removes one clip's transform in the session of the current queue: a session of the same
   * ids keeps where it stands and its other transforms, a session of other ids starts afresh.
   */
  async setTransform(id: string, transformId: string | null | undefined): Promise<void> {
    const ids = this.#ids.get();
    const stored = await this.getSession();
    const same = stored !== undefined && sameIds(stored.ids, ids);
    const transforms = same ? { ...stored.transforms } : {};
    if (transformId === undefined || transformId === null || transformId === '') delete transforms[id];
    else transforms[id] = transformId;
    await this.saveSession({
      ids,
      currentIndex: same ? Math.min(stored.currentIndex, ids.length) : 0,
      paused: same ? stored.paused : false,
      transforms,
      runId: null,
    });
    this.#items.set([...this.#items.get()]);
  }

  async getHistory(): Promise<readonly StackRun[]> {
    const stored = await (await this.#hooks.storage()).getPasteStackHistory();
    return stored.map(readRun).filter((run): run is StackRun => run !== undefined);
  }

  /** Keeps a finished run first in the history (once per run id), and the newest runs only. */
  async recordRun(session: StackSession): Promise<void> {
    if (session.runId === null || session.currentIndex < session.ids.length) return;
    const history = await this.getHistory();
    if (history.some((run) => run.id === session.runId)) return;
    const run: StackRun = {
      id: session.runId,
      completedAt: this.#hooks.nowIso(),
      steps: session.ids.map((clipId) => {
        const transformId = session.transforms[clipId];
        return transformId === undefined ? { clipId } : { clipId, transformId };
      }),
    };
    await (await this.#hooks.storage()).savePasteStackHistory([run, ...history].slice(0, STACK_HISTORY_LIMIT));
  }

  /** Queues a recent run's clips again with their transforms, from the first; nothing is pasted. */
  async runAgain(run: StackRun): Promise<void> {
    const ids = run.steps.map((step) => step.clipId);
    const transforms: Record<string, string> = {};
    for (const step of run.steps) if (step.transformId !== undefined) transforms[step.clipId] = step.transformId;
    const storage = await this.#hooks.storage();
    await storage.savePasteStack(ids);
    await storage.savePasteStackSession(storedSession({ ids, currentIndex: 0, paused: false, transforms, runId: null }));
    this.#ids.set(ids);
    this.#rebuild(this.#hooks.loadedItems(), true);
    this.#hooks.broadcast();
  }
}
