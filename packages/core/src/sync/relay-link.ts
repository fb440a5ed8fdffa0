// The relay protocol over the relay socket: this device introduces itself with its identity key and
// its group's relay tag, answers the relay's challenge, learns which devices of its group are present,
// checks the connection's liveness when the relay answers pings, and carries sealed sync frames as
// relay envelopes. Everything the relay sends is outside input: text that is not a JSON object, an
// unknown `t` and an envelope that does not parse are ignored.

import { signText, type DeviceIdentity } from '../keys/identity.ts';
import { decodeRelayEnvelope, encodeRelayEnvelope } from './frames.ts';
import type { CloseInfo, RelayDebug } from './relay-socket.ts';
import { systemTimers, type LinkTimers, type TimerHandle } from './timers.ts';

export const RELAY_PROTOCOL_VERSION = 3;
const HEARTBEAT_MS = 10_000;
const SILENCE_MS = 30_000;
const PONG_WAIT_MS = 10_000;
const PROBE_WAIT_MS = 2000;

export type RelayStatus = 'connecting' | 'ready' | 'offline' | 'update-required' | 'auth-failed' | 'device-unpaired' | 'error';

const STICKY: ReadonlySet<RelayStatus> = new Set(['update-required', 'auth-failed', 'device-unpaired']);

export interface RelayDevice {
  readonly deviceId: string;
  readonly online: boolean;
  readonly publicKey?: string;
}

/** A record pushed through the relay; checked by the router. */
export interface RelayPush {
  readonly from: unknown;
  readonly seq: unknown;
  readonly blob: unknown;
}

/** What the link uses of the relay socket; `reconnect` is absent where the socket cannot replace itself. */
export interface RelayLinkSocket {
  send(data: string | Uint8Array): boolean;
  onOpen(callback: () => void): void;
  onClose(callback: (info: CloseInfo) => void): void;
  onText(callback: (text: string) => void): void;
  onBinary(callback: (bytes: Uint8Array) => void): void;
  wake(): void;
  reconnect?(reason: string): void;
  close(): void;
}

export interface RelayLinkOptions {
  readonly socket: RelayLinkSocket;
  readonly identity: DeviceIdentity;
  readonly deviceId: string;
  /** The relay tag of the current group key, read at every open. */
  readonly groupTag: () => string;
  readonly deviceName: string;
  readonly platform: string;
  readonly onStatus?: (status: RelayStatus) => void;
  readonly onPresence?: (devices: readonly RelayDevice[], legacyDevices: number) => void;
  readonly onFrame?: (peerId: string, payload: Uint8Array) => void;
  readonly onPeerGone?: (deviceId: string) => void;
  readonly onPush?: (delta: RelayPush) => void;
  readonly onDebug?: RelayDebug;
  readonly timers?: LinkTimers;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function parseMessage(text: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) && typeof value.t === 'string' ? value : undefined;
  } catch {
    return undefined;
  }
}

/** The well-formed entries of a presence list. */
function readDevices(value: unknown): RelayDevice[] {
  if (!Array.isArray(value)) return [];
  const devices: RelayDevice[] = [];
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.deviceId !== 'string' || entry.deviceId === '') continue;
    devices.push({
      deviceId: entry.deviceId,
      online: entry.online === true,
      ...(typeof entry.publicKey === 'string' ? { publicKey: entry.publicKey } : {}),
    });
  }
  return devices;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

export class RelayLink {
  readonly #o: RelayLinkOptions;
  readonly #timers: LinkTimers;
  #status: RelayStatus = 'connecting';
  #ready = false;
  #stopped = false;
  #canPing = false;
  #lastHeard = 0;
  #pongDeadline = 0;
  #heartbeat: TimerHandle | null = null;
  #probe: TimerHandle | null = null;

  constructor(options: RelayLinkOptions) {
    this.#o = options;
    this.#timers = options.timers ?? systemTimers;
    const socket = options.socket;
    socket.onText((text) => this.#text(text));
    socket.onBinary((bytes) => this.#binary(bytes));
    socket.onClose(() => this.#closed());
    socket.onOpen(() => this.#opened());
  }

  isReady(): boolean {
    return this.#ready;
  }

  currentStatus(): RelayStatus {
    return this.#status;
  }

  /** One frame to the peer through the relay; false when the link is not ready or the socket refuses. */
  send(peerId: string, payload: Uint8Array): boolean {
    if (!this.#ready) return false;
    let envelope: Uint8Array;
    try {
      envelope = encodeRelayEnvelope(peerId, payload);
    } catch {
      return false;
    }
    return this.#o.socket.send(envelope);
  }

  wake(options: { readonly networkChanged?: boolean } = {}): void {
    if (this.#stopped || STICKY.has(this.#status)) return;
    const canReconnect = this.#o.socket.reconnect !== undefined;
    if (options.networkChanged === true && this.#ready && canReconnect) {
      this.#replace('network_changed');
      return;
    }
    if (this.#ready && this.#canPing && canReconnect) {
      this.#startProbe();
      return;
    }
    this.#o.socket.wake();
  }

  stop(): void {
    this.#stopped = true;
    this.#ready = false;
    this.#stopTimers();
    this.#o.socket.close();
  }

  #opened(): void {
    if (this.#stopped) return;
    this.#setStatus('connecting');
    this.#sendJson({
      t: 'hello',
      protocolVersion: RELAY_PROTOCOL_VERSION,
      deviceId: this.#o.deviceId,
      publicKey: this.#o.identity.publicKey,
      groupTag: this.#o.groupTag(),
      deviceName: this.#o.deviceName,
      platform: this.#o.platform,
    });
  }

  #heard(): void {
    this.#lastHeard = this.#timers.now();
    this.#pongDeadline = 0;
  }

  #text(text: string): void {
    if (this.#stopped) return;
    this.#heard();
    const message = parseMessage(text);
    if (message === undefined) return;
    switch (message.t) {
      case 'challenge':
        if (typeof message.nonce === 'string') this.#sendJson({ t: 'auth', signature: signText(this.#o.identity.privateKey, message.nonce) });
        return;
      case 'ready':
        this.#becomeReady(message);
        return;
      case 'presence': {
        const devices = readDevices(message.devices).filter((device) => device.deviceId !== this.#o.deviceId);
        this.#o.onPresence?.(devices, count(message.legacyDevices));
        return;
      }
      case 'peer-gone':
        if (typeof message.deviceId === 'string' && message.deviceId !== '') this.#o.onPeerGone?.(message.deviceId);
        return;
      case 'push':
        if (isObject(message.delta)) {
          const { from, seq, blob } = message.delta;
          this.#o.onPush?.({ from, seq, blob });
        }
        return;
      case 'unpaired':
        if (message.deviceId === this.#o.deviceId) this.#setStatus('device-unpaired');
        return;
      case 'error': {
        const code = typeof message.code === 'string' ? message.code : '';
        this.#debug('relay.error', { code });
        if (code === 'upgrade-required') this.#setStatus('update-required');
        else if (code === 'auth-failed') this.#setStatus('auth-failed');
        else this.#setStatus('error');
        return;
      }
      default:
        return;
    }
  }

  #binary(bytes: Uint8Array): void {
    if (this.#stopped) return;
    this.#heard();
    const envelope = decodeRelayEnvelope(bytes);
    if (envelope !== undefined) this.#o.onFrame?.(envelope.peerId, envelope.payload);
  }

  #becomeReady(message: Record<string, unknown>): void {
    this.#ready = true;
    const features = Array.isArray(message.features) ? message.features : [];
    this.#canPing = features.includes('ping');
    this.#startHeartbeat();
    this.#setStatus('ready');
    this.#debug('relay.ready', { deviceCount: count(message.deviceCount), canPing: this.#canPing });
  }

  #closed(): void {
    const wasReady = this.#ready;
    this.#ready = false;
    this.#stopTimers();
    if (wasReady) this.#o.onPresence?.([], 0);
    if (!this.#stopped) this.#setStatus('offline');
  }

  #replace(reason: string): void {
    this.#closed();
    this.#o.socket.reconnect?.(reason);
  }

  #startHeartbeat(): void {
    this.#stopTimers();
    if (!this.#canPing || this.#o.socket.reconnect === undefined) return;
    this.#heard();
    this.#heartbeat = this.#timers.setInterval(() => this.#check(), HEARTBEAT_MS);
  }

  #check(): void {
    if (!this.#ready || this.#stopped) return;
    const now = this.#timers.now();
    if (this.#pongDeadline !== 0) {
      if (now >= this.#pongDeadline) {
        this.#debug('relay.heartbeat.dead', { silentMs: now - this.#lastHeard });
        this.#replace('heartbeat');
      }
      return;
    }
    if (now - this.#lastHeard >= SILENCE_MS) {
      this.#pongDeadline = now + PONG_WAIT_MS;
      this.#sendJson({ t: 'ping' });
    }
  }

  #startProbe(): void {
    const deadline = this.#timers.now() + PROBE_WAIT_MS;
    if (this.#pongDeadline !== 0 && this.#pongDeadline <= deadline) return;
    this.#pongDeadline = deadline;
    this.#sendJson({ t: 'ping' });
    if (this.#probe !== null) this.#timers.clearTimeout(this.#probe);
    this.#probe = this.#timers.setTimeout(() => {
      this.#probe = null;
      this.#check();
    }, PROBE_WAIT_MS);
  }

  #stopTimers(): void {
    if (this.#heartbeat !== null) this.#timers.clearInterval(this.#heartbeat);
    if (this.#probe !== null) this.#timers.clearTimeout(this.#probe);
    this.#heartbeat = null;
    this.#probe = null;
    this.#pongDeadline = 0;
  }

  #setStatus(status: RelayStatus): void {
    if (STICKY.has(this.#status) && !STICKY.has(status)) return;
    if (status === this.#status) return;
    this.#status = status;
    this.#o.onStatus?.(status);
  }

  #sendJson(message: Record<string, unknown>): void {
    this.#o.socket.send(JSON.stringify(message));
  }

  #debug(event: string, fields: Record<string, unknown>): void {
    this.#o.onDebug?.(event, fields);
  }
}
