// The windows' one entry to the transform language model: which backend the user chose, the model's
// status, catalogue, selection, verification and the machine's hardware, the shared download view, and
// a transform of a clip's text as an asynchronous stream of text pieces over `llm://event`.
//
// A stream filters the back end's broadcast by its own request id, so streams of several windows or
// screens run side by side; an "error" with an empty id concerns the worker as a whole and fails every
// open stream. Each wait for the next event is limited to 120 s of silence; a long answer that keeps
// producing pieces never times out. Aborting sends `llm_cancel` once and ends the stream after the
// pieces already received; later events of the request are ignored.
//
// Outside the desktop shell every function answers a fixed value and calls nothing.

import { BACK_END_EVENTS, UNSENT_EVENTS } from '../platform/events.ts';
import { TransformModelDownload } from './model-download.ts';
import type { DownloadListener } from './model-download.ts';
import { asError, windowTransformShell } from './shell-access.ts';
import type { TransformShell } from './shell-access.ts';
import { buildTransformPrompt, transformLimits } from './transform-prompts.ts';
import type { TransformBackendStatus, TransformChoice } from './transform-prompts.ts';

export type TransformBackendChoice = 'local-model' | 'apple-intelligence';

export const LLM_BACKEND_KEY = 'vondo.llm-backend';
export const LLM_BACKEND_EVENT = 'vondo:llm-backend';
export const SILENCE_LIMIT_MS = 120_000;
export const SILENCE_MESSAGE = 'The transform model stopped responding. Try again.';
export const OUTSIDE_SHELL_TRANSFORM = 'Transforms need the desktop app.';

export interface TransformModelRow {
  readonly id: string;
  readonly label: string;
  readonly detail: string;
  readonly parameters: string;
  readonly bytes: number;
  readonly estimatedRamBytes: number;
  readonly license: string;
  readonly installed: boolean;
  /** Whether this build's release list pins the model's digest, so that it can be downloaded. */
  readonly downloadable?: boolean;
}

export interface TransformModelList {
  readonly selected: string;
  readonly models: readonly TransformModelRow[];
  readonly downloadStatus: { readonly active: boolean; readonly received: number; readonly total: number; readonly verifying: boolean };
}

export interface ModelFileCheck {
  readonly relativePath: string;
  readonly present: boolean;
  readonly ok: boolean;
  readonly bytes: number;
}

export interface HardwareProfile {
  readonly memoryBytes: number;
  readonly gpus: readonly { readonly name: string; readonly memoryBytes: number }[];
  readonly accelerationAvailable: boolean;
  readonly backend: string;
}

/** What the ask box, the clip detail and the search planner use of the model. */
export interface TransformBackend {
  status(): Promise<TransformBackendStatus>;
  /** The model's name, or null when none answers. */
  model(): Promise<string | null>;
  /** Starts the model ahead of use; never fails. */
  warm(): Promise<void>;
  /** The answer in pieces; throws at once outside the desktop shell. */
  transform(text: string, choice: TransformChoice, signal?: AbortSignal): AsyncIterable<string>;
}

const EMPTY_LIST: TransformModelList = {
  selected: 'balanced',
  models: [],
  downloadStatus: { active: false, received: 0, total: 0, verifying: false },
};

const NO_HARDWARE: HardwareProfile = { memoryBytes: 0, gpus: [], accelerationAvailable: false, backend: 'CPU' };

interface StreamRoute {
  readonly event: string;
  readonly command: string;
  /** Cancel on abort, the silence limit and the worker-wide error: the local model's stream only. */
  readonly local: boolean;
}

const LOCAL_ROUTE: StreamRoute = { event: BACK_END_EVENTS.llmEvent, command: 'llm_transform', local: true };
const PLATFORM_ROUTE: StreamRoute = {
  event: UNSENT_EVENTS.appleLlmEvent,
  command: 'apple_intelligence_transform',
  local: false,
};

/** Read through a call, so that a check after an await is not narrowed away. */
const isAborted = (signal: AbortSignal | undefined): boolean => signal?.aborted === true;

export class TransformModelFrontEnd {
  readonly #shell: TransformShell;
  readonly #download: TransformModelDownload;
  readonly localTransformBackend: TransformBackend;

  constructor(shell: TransformShell) {
    this.#shell = shell;
    this.#download = new TransformModelDownload(shell, () => this.transformModelBytes());
    this.localTransformBackend = {
      status: () => (this.transformBackendChoice() === 'apple-intelligence' ? this.platformModelStatus() : this.localTransformStatus()),
      model: () => this.#model(),
      warm: () => this.#warm(),
      transform: (text, choice, signal) => this.#transform(text, choice, signal),
    };
  }

  /** The stored choice when it is one of the two, else the platform's own: macOS's model there, ours here. */
  transformBackendChoice(): TransformBackendChoice {
    let stored: string | null = null;
    try {
      stored = this.#shell.storage?.getItem(LLM_BACKEND_KEY) ?? null;
    } catch {
      stored = null;
    }
    if (stored === 'local-model' || stored === 'apple-intelligence') return stored;
    return this.#shell.isMacos() ? 'apple-intelligence' : 'local-model';
  }

  /** Stores the choice and tells the window's screens with `vondo:llm-backend`. */
  setTransformBackendChoice(value: TransformBackendChoice): void {
    try {
      this.#shell.storage?.setItem(LLM_BACKEND_KEY, value);
    } catch {
      // A full or missing storage only loses the choice.
    }
    this.#shell.dispatch(LLM_BACKEND_EVENT, value);
  }

  async localTransformStatus(): Promise<TransformBackendStatus> {
    if (!this.#shell.inShell()) return 'unsupported';
    return (await this.#shell.invoke('llm_status', {})) === 'ready' ? 'ready' : 'needs-download';
  }

  async platformModelStatus(): Promise<TransformBackendStatus> {
    if (!this.#shell.inShell() || !this.#shell.isMacos()) return 'unsupported';
    const answer = await this.#shell.invoke('apple_intelligence_status', {});
    return answer === 'ready' || answer === 'needs-download' ? answer : 'unsupported';
  }

  async listTransformModels(): Promise<TransformModelList> {
    if (!this.#shell.inShell()) return EMPTY_LIST;
    return (await this.#shell.invoke('llm_models', {})) as TransformModelList;
  }

  /** Chooses another model; the download view is cleared without telling its listeners. */
  async selectTransformModel(id: string): Promise<void> {
    if (!this.#shell.inShell()) return;
    await this.#shell.invoke('llm_select_model', { id });
    this.#download.reset();
  }

  async transformModelBytes(): Promise<number> {
    if (!this.#shell.inShell()) return 0;
    return Number(await this.#shell.invoke('llm_model_bytes', {}));
  }

  async verifyTransformModel(): Promise<ModelFileCheck | null> {
    if (!this.#shell.inShell()) return null;
    return (await this.#shell.invoke('llm_verify_model', {})) as ModelFileCheck;
  }

  async transformHardwareProfile(): Promise<HardwareProfile> {
    if (!this.#shell.inShell()) return NO_HARDWARE;
    return (await this.#shell.invoke('llm_hardware_profile', {})) as HardwareProfile;
  }

  startTransformModelDownload(): Promise<void> {
    return this.#download.start();
  }

  async cancelTransformModelDownload(): Promise<void> {
    if (!this.#shell.inShell()) return;
    await this.#shell.invoke('llm_cancel_download', {}).catch(() => undefined);
  }

  /** Adds a download listener; it hears the present state at once. Resolves to its removal. */
  subscribeTransformModelDownload(listener: DownloadListener): Promise<() => void> {
    return this.#download.subscribe(listener);
  }

  async #model(): Promise<string | null> {
    if (!this.#shell.inShell()) return null;
    if (this.transformBackendChoice() === 'apple-intelligence') {
      return (await this.platformModelStatus()) === 'ready' ? 'apple-intelligence-system' : null;
    }
    try {
      const id = await this.#shell.invoke('llm_model_id', {});
      return typeof id === 'string' ? id : null;
    } catch {
      return null;
    }
  }

  async #warm(): Promise<void> {
    if (!this.#shell.inShell() || this.transformBackendChoice() !== 'local-model') return;
    await this.#shell.invoke('llm_warm', {}).catch(() => undefined);
  }

  #transform(text: string, choice: TransformChoice, signal?: AbortSignal): AsyncIterable<string> {
    if (!this.#shell.inShell()) throw new Error(OUTSIDE_SHELL_TRANSFORM);
    const route = this.transformBackendChoice() === 'apple-intelligence' ? PLATFORM_ROUTE : LOCAL_ROUTE;
    return this.#stream(route, text, choice, signal);
  }

  /** The local model's stream, whatever the backend choice. */
  localModelTransformStream(text: string, choice: TransformChoice, signal?: AbortSignal): AsyncIterable<string> {
    return this.#stream(LOCAL_ROUTE, text, choice, signal);
  }

  async *#stream(route: StreamRoute, text: string, choice: TransformChoice, signal?: AbortSignal): AsyncGenerator<string> {
    // Aborted before it began: nothing was asked, so there is nothing to cancel.
    if (isAborted(signal)) return;
    const shell = this.#shell;
    const id = shell.newId();
    const { system, user } = buildTransformPrompt(text, choice);
    const queue: string[] = [];
    let done = false;
    let failure: Error | undefined;
    let wake: (() => void) | undefined;
    const poke = () => {
      const resolve = wake;
      wake = undefined;
      resolve?.();
    };

    const unlisten = await shell.listen(route.event, ({ payload }) => {
      if (done || failure !== undefined || isAborted(signal)) return;
      if (typeof payload !== 'object' || payload === null) return;
      const event = payload as { kind?: unknown; id?: unknown; text?: unknown; message?: unknown };
      if (event.kind === 'ready') return;
      const workerWide = route.local && event.kind === 'error' && event.id === '';
      if (event.id !== id && !workerWide) return;
      if (event.kind === 'token') {
        if (typeof event.text !== 'string') return;
        queue.push(event.text);
      } else if (event.kind === 'done') {
        done = true;
      } else if (event.kind === 'error' && typeof event.message === 'string') {
        failure = new Error(event.message);
      } else {
        return;
      }
      poke();
    });
    const onAbort = () => {
      if (route.local) shell.invoke('llm_cancel', { id }).catch(() => undefined);
      poke();
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      try {
        await shell.invoke(route.command, { id, system, user, maxOutputTokens: transformLimits[choice.id].maxOutputTokens });
      } catch (reason) {
        throw asError(reason);
      }
      for (;;) {
        while (queue.length > 0) yield queue.shift() as string;
        if (failure !== undefined) throw failure;
        if (done || isAborted(signal)) return;
        let timer: ReturnType<typeof setTimeout> | undefined;
        const woke = await new Promise<boolean>((resolve) => {
          wake = () => resolve(true);
          if (route.local) timer = setTimeout(() => resolve(false), SILENCE_LIMIT_MS);
        });
        clearTimeout(timer);
        wake = undefined;
        if (!woke) throw new Error(SILENCE_MESSAGE);
      }
    } finally {
      signal?.removeEventListener('abort', onAbort);
      unlisten();
    }
  }
}

let windowInstance: TransformModelFrontEnd | undefined;

/** This window's transform model front end (its own download view and streams). */
export function transformModel(): TransformModelFrontEnd {
  windowInstance ??= new TransformModelFrontEnd(windowTransformShell());
  return windowInstance;
}
