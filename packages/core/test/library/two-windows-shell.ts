// The two-window checks in real windows of the desktop shell. Each window's repository is built the
// way a window of the app builds `clipRepo`, over the shell's commands and events. The test page is the
// main window; the second window, "peer" (a test-only window with the main window's permissions, made
// by the in-shell host), shows the paste strip's library and answers the test page's requests over
// the shell's own events: `emitTo` one way, `emitTo` back.

import type { InvokeCommand } from '../../src/transport/shell.ts';
import { sealText } from '../../src/keys/envelope.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import type { Envelope } from '../../src/records/types.ts';
import type { ClipRepository, ClipRepositoryOptions } from '../../src/library/repository.ts';
import { pageLocalStorage, windowRepository } from '../../src/library/window-repository.ts';
import { emit, emitTo, invoke, listen, shellLabel } from '../../src/transport/shell.ts';
import type { ListedClip, WindowUnderTest } from './two-windows.ts';
import { EventGate, repositoryWindow } from './two-windows-repo.ts';

/** The label of the second window, as the in-shell host defines it. */
export const PEER_LABEL = 'peer';

const REQUEST_EVENT = 'two-windows://request';
const REPLY_EVENT = 'two-windows://reply';
const REQUEST_TIMEOUT_MS = 20_000;
const HELLO_TIMEOUT_MS = 500;
const CONNECT_TIMEOUT_MS = 20_000;

const shellInvoke: InvokeCommand = (command, args, options) => invoke(command, args, options);

/**
 * A window's library repository built as `clipRepo` builds it inside the shell, except that the
 * events it hears pass `gate`; `overrides` replaces parts of it.
 */
export function shellRepository(label: string, gate: EventGate, overrides: Partial<ClipRepositoryOptions> = {}): ClipRepository {
  return windowRepository({
    label,
    shell: { invoke: shellInvoke, emit, listen: gate.wrap(listen) },
    localStorage: pageLocalStorage(),
    overrides,
  });
}

/** What one of the peer's key stores loaded, and a text it sealed under its group key. */
export interface PeerKeys {
  readonly publicKey: string;
  readonly group: GroupKey;
  readonly sealed: Envelope;
}

/** Key stores of this window, each loading its keys as a window's start does. */
export async function hydrateKeyStores(count: number, startAt: number): Promise<KeyStore[]> {
  const stores = Array.from({ length: count }, () => new KeyStore({ insideShell: true, loadInvoke: () => shellInvoke }));
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, startAt - Date.now())));
  await Promise.all(stores.map((store) => store.hydrateKeys()));
  return stores;
}

/** Focus as this page knows it: whether it has focus, and how often the window gained it. */
export interface FocusState {
  readonly focused: boolean;
  readonly gained: number;
}

/** Counts the page's focus events from now on. */
export function watchPageFocus(): () => FocusState {
  let gained = 0;
  window.addEventListener('focus', () => {
    gained += 1;
  });
  return () => ({ focused: document.hasFocus(), gained });
}

interface PeerRequest {
  readonly id: number;
  readonly from: string;
  readonly op: string;
  readonly args: readonly unknown[];
}

interface PeerReply {
  readonly id: number;
  readonly ok: boolean;
  readonly value?: unknown;
  readonly error?: string;
}

/** What the peer window's page does with the test page's requests, beyond the window's own calls. */
type PeerOp = 'hello' | 'open' | 'deliverEvents' | 'focusState' | 'close' | 'hydrateKeys';
type WindowOp = Exclude<keyof WindowUnderTest, 'focus'>;
const WINDOW_OPS: ReadonlySet<string> = new Set<WindowOp>(['list', 'countNotices', 'notices', 'writeText', 'publish', 'setPinned']);

/**
 * Runs in the peer window's page: idle until asked. "open" starts a repository with the given label,
 * the window's calls go to it, and "close" closes it, answers, and reloads the page, so that every
 * case meets a fresh page; the closed page answers nothing more.
 */
export function servePeer(): void {
  const gate = new EventGate();
  const focusState = watchPageFocus();
  let repo: ClipRepository | undefined;
  let opened: WindowUnderTest | undefined;
  let retired = false;

  const handle = async (op: string, args: readonly unknown[]): Promise<unknown> => {
    switch (op as PeerOp) {
      case 'hello':
        return shellLabel();
      case 'open': {
        repo?.close();
        repo = shellRepository(String(args[0]), gate);
        await repo.start();
        opened = repositoryWindow(repo, () => undefined);
        return null;
      }
      case 'deliverEvents':
        gate.open = args[0] === true;
        return null;
      case 'focusState':
        return focusState();
      case 'hydrateKeys': {
        // args: how many key stores, and the time (ms since the epoch) at which all of them start.
        const stores = await hydrateKeyStores(Number(args[0]), Number(args[1]));
        return stores.map(
          (store): PeerKeys => ({
            publicKey: store.getIdentity().publicKey,
            group: store.getGroupKey(),
            sealed: sealText(store.getGroupKey(), `sealed in ${shellLabel() ?? PEER_LABEL}`),
          }),
        );
      }
      case 'close':
        retired = true;
        repo?.close();
        setTimeout(() => location.reload(), 0);
        return null;
    }
    if (!WINDOW_OPS.has(op)) throw new Error(`the peer does not know "${op}"`);
    if (opened === undefined) throw new Error('the peer has no open library');
    return (opened[op as WindowOp] as (...values: unknown[]) => Promise<unknown>)(...args);
  };

  void listen(REQUEST_EVENT, (message) => {
    if (retired) return;
    const request = message.payload as PeerRequest;
    void handle(request.op, request.args).then(
      (value) => emitTo(request.from, REPLY_EVENT, { id: request.id, ok: true, value: value ?? null } satisfies PeerReply),
      (error: unknown) => emitTo(request.from, REPLY_EVENT, { id: request.id, ok: false, error: String(error) } satisfies PeerReply),
    );
  });
}

/** The test page's side: requests to the peer window and their replies, each bounded in time. */
export class PeerClient {
  readonly #pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  #next = 1;
  #stop: (() => void) | undefined;

  /** Listens for replies, then waits until the peer's page answers. */
  async connect(): Promise<void> {
    this.#stop ??= await listen(REPLY_EVENT, (message) => {
      const reply = message.payload as PeerReply;
      const pending = this.#pending.get(reply.id);
      if (pending === undefined) return;
      this.#pending.delete(reply.id);
      if (reply.ok) pending.resolve(reply.value);
      else pending.reject(new Error(`the peer window failed: ${reply.error ?? 'no reason given'}`));
    });
    const started = Date.now();
    for (;;) {
      try {
        await this.call('hello', [], HELLO_TIMEOUT_MS);
        return;
      } catch (error) {
        if (Date.now() - started > CONNECT_TIMEOUT_MS) throw new Error(`the peer window does not answer: ${String(error)}`);
      }
    }
  }

  call<T = unknown>(op: string, args: readonly unknown[] = [], timeoutMs = REQUEST_TIMEOUT_MS): Promise<T> {
    const id = this.#next++;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new Error(`the peer window did not answer "${op}" within ${timeoutMs} ms`));
      }, timeoutMs);
      this.#pending.set(id, {
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value as T);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      const request: PeerRequest = { id, from: shellLabel() ?? 'main', op, args };
      emitTo(PEER_LABEL, REQUEST_EVENT, request).catch((error: unknown) => this.#pending.get(id)?.reject(new Error(String(error))));
    });
  }

  /** The peer's open library as a window under test; `focus` makes the peer window gain focus. */
  window(focus: () => Promise<void>): WindowUnderTest {
    return {
      list: () => this.call<readonly ListedClip[]>('list'),
      countNotices: () => this.call<void>('countNotices'),
      notices: () => this.call<number>('notices'),
      writeText: (text) => this.call<string>('writeText', [text]),
      publish: (ids) => this.call<void>('publish', [ids]),
      setPinned: (id, pinned) => this.call<void>('setPinned', [id, pinned]),
      focus,
    };
  }

  /** Stops listening; requests still waiting fail. */
  disconnect(): void {
    this.#stop?.();
    this.#stop = undefined;
    for (const [id, pending] of this.#pending) {
      this.#pending.delete(id);
      pending.reject(new Error('the peer client was disconnected'));
    }
  }
}
