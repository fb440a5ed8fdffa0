// The one WebSocket of the relay link, kept open: it reconnects with a doubling delay (1 s up to 30 s,
// back to 1 s once a connection has stayed open for 10 s), gives up a connection attempt that hangs
// for more than 8 s when the window wakes, and ignores every late event of a WebSocket it has replaced.
// The WebSocket class is injected: the webview's own in the app, a loopback client in tests.

import { systemTimers, type LinkTimers, type TimerHandle } from './timers.ts';

export type RelayDebug = (event: string, fields: Record<string, unknown>) => void;

/** What is used of a WebSocket: the standard browser interface. */
export interface RelayWebSocket {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: { readonly code?: number; readonly reason?: string; readonly wasClean?: boolean }) => void) | null;
  onmessage: ((event: { readonly data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string | Uint8Array): void;
  close(code?: number, reason?: string): void;
}

export type RelayWebSocketClass = new (url: string) => RelayWebSocket;

const CONNECTING = 0;
const OPEN = 1;

export const FIRST_BACKOFF_MS = 1000;
export const MAX_BACKOFF_MS = 30_000;
export const STABLE_MS = 10_000;
export const CONNECTING_STALE_MS = 8000;

export interface RelaySocketOptions {
  readonly url: string;
  readonly WebSocket: RelayWebSocketClass;
  readonly onDebug?: RelayDebug;
  readonly timers?: LinkTimers;
}

export interface CloseInfo {
  readonly code: number;
  readonly reason: string;
  readonly wasClean: boolean;
}

/** The scheme and host of an address, for logs; "invalid" when it does not parse. */
export function relayEndpointOf(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}//${parsed.host}`;
  } catch {
    return 'invalid';
  }
}

function bytesOf(data: unknown): Uint8Array | undefined {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return undefined;
}

export class RelaySocket {
  readonly url: string;
  readonly #o: RelaySocketOptions;
  readonly #timers: LinkTimers;
  #ws: RelayWebSocket | null = null;
  #opened = false;
  #closedByUser = false;
  #backoff = FIRST_BACKOFF_MS;
  #reconnectTimer: TimerHandle | null = null;
  #stableTimer: TimerHandle | null = null;
  #connectingSince = 0;
  #onOpen: () => void = () => undefined;
  #onClose: (info: CloseInfo) => void = () => undefined;
  #onText: (text: string) => void = () => undefined;
  #onBinary: (bytes: Uint8Array) => void = () => undefined;

  /** Opens at once. */
  constructor(options: RelaySocketOptions) {
    this.url = options.url;
    this.#o = options;
    this.#timers = options.timers ?? systemTimers;
    this.#open();
  }

  get endpoint(): string {
    return relayEndpointOf(this.url);
  }

  /** The delay the next scheduled reconnect waits. */
  get backoffMs(): number {
    return this.#backoff;
  }

  get isOpen(): boolean {
    return this.#ws?.readyState === OPEN;
  }

  onOpen(callback: () => void): void {
    this.#onOpen = callback;
    if (this.isOpen) callback();
  }

  onClose(callback: (info: CloseInfo) => void): void {
    this.#onClose = callback;
  }

  onText(callback: (text: string) => void): void {
    this.#onText = callback;
  }

  onBinary(callback: (bytes: Uint8Array) => void): void {
    this.#onBinary = callback;
  }

  /** False when the WebSocket is not open or refuses the data. */
  send(data: string | Uint8Array): boolean {
    const ws = this.#ws;
    if (ws?.readyState !== OPEN) return false;
    try {
      ws.send(data);
      return true;
    } catch {
      this.#debug('relay.transport.send.error', { readyState: ws.readyState });
      return false;
    }
  }

  /** Opens at once when there is no live connection; gives up an attempt older than 8 s. */
  wake(): void {
    if (this.#closedByUser) return;
    const ws = this.#ws;
    if (ws?.readyState === OPEN) return;
    if (ws?.readyState === CONNECTING) {
      if (this.#timers.now() - this.#connectingSince >= CONNECTING_STALE_MS) this.reconnect('stale_connecting');
      return;
    }
    this.#cancelReconnect();
    this.#backoff = FIRST_BACKOFF_MS;
    this.#open();
  }

  /** Drops the current connection, whatever its state, and opens a new one at once. */
  reconnect(reason: string): void {
    if (this.#closedByUser) return;
    this.#cancelReconnect();
    this.#debug('relay.transport.reconnect', { reason });
    this.#forget();
    this.#backoff = FIRST_BACKOFF_MS;
    this.#open();
  }

  /** Closes for good. */
  close(): void {
    this.#closedByUser = true;
    this.#cancelReconnect();
    this.#forget();
  }

  #open(): void {
    this.#connectingSince = this.#timers.now();
    this.#opened = false;
    this.#debug('relay.transport.connect', { endpoint: this.endpoint, backoffMs: this.#backoff });
    let ws: RelayWebSocket;
    try {
      ws = new this.#o.WebSocket(this.url);
      ws.binaryType = 'arraybuffer';
    } catch {
      this.#ws = null;
      this.#connectingSince = 0;
      this.#debug('relay.transport.connect_error', { endpoint: this.endpoint });
      this.#scheduleReconnect();
      return;
    }
    this.#ws = ws;
    ws.onopen = () => {
      if (this.#ws !== ws) return;
      this.#connectingSince = 0;
      this.#opened = true;
      this.#debug('relay.transport.open', { endpoint: this.endpoint });
      this.#stableTimer = this.#timers.setTimeout(() => {
        this.#stableTimer = null;
        this.#backoff = FIRST_BACKOFF_MS;
      }, STABLE_MS);
      this.#onOpen();
    };
    ws.onmessage = (event) => {
      if (this.#ws !== ws) return;
      if (typeof event.data === 'string') {
        this.#onText(event.data);
        return;
      }
      const bytes = bytesOf(event.data);
      if (bytes !== undefined) this.#onBinary(bytes);
    };
    ws.onclose = (event) => {
      if (this.#ws !== ws) return;
      this.#ws = null;
      this.#connectingSince = 0;
      this.#cancelStable();
      const info: CloseInfo = { code: event.code ?? 1006, reason: event.reason ?? '', wasClean: event.wasClean ?? false };
      this.#debug(this.#opened ? 'relay.transport.close' : 'relay.transport.connect_failed', {
        endpoint: this.endpoint,
        code: info.code,
        ...(info.reason === '' ? {} : { reason: info.reason }),
        wasClean: info.wasClean,
      });
      this.#onClose(info);
      this.#scheduleReconnect();
    };
    ws.onerror = (event) => {
      if (this.#ws !== ws) return;
      const reason = (event as { message?: unknown } | null)?.message;
      this.#debug('relay.transport.error', { endpoint: this.endpoint, readyState: ws.readyState, reason: typeof reason === 'string' ? reason : '' });
      const neverOpened = !this.#opened;
      try {
        ws.close();
      } catch {
        // Closing a failed socket may throw; the close event, or its absence, is handled alike.
      }
      if (neverOpened) this.#scheduleReconnect();
    };
  }

  #scheduleReconnect(): void {
    if (this.#closedByUser || this.#reconnectTimer !== null) return;
    const delay = this.#backoff;
    this.#reconnectTimer = this.#timers.setTimeout(() => {
      this.#reconnectTimer = null;
      this.#open();
    }, delay);
    this.#backoff = Math.min(MAX_BACKOFF_MS, this.#backoff * 2);
  }

  #cancelReconnect(): void {
    if (this.#reconnectTimer === null) return;
    this.#timers.clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = null;
  }

  #cancelStable(): void {
    if (this.#stableTimer === null) return;
    this.#timers.clearTimeout(this.#stableTimer);
    this.#stableTimer = null;
  }

  /** Lets go of the current WebSocket: its late events are ignored. */
  #forget(): void {
    this.#cancelStable();
    this.#connectingSince = 0;
    const ws = this.#ws;
    this.#ws = null;
    if (ws === null) return;
    try {
      ws.close();
    } catch {
      // A socket that cannot close is let go all the same.
    }
  }

  #debug(event: string, fields: Record<string, unknown>): void {
    this.#o.onDebug?.(event, fields);
  }
}
