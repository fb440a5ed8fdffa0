// The LAN side of a pairing session's slots. While it runs, the LAN transport announces and accepts
// only the session's own discovery tag, so the two devices of the session find each other and no one
// else. Each device broadcasts what it serves and asks for what it waits on, and repeats both whenever
// a device joins; a text that arrives before anyone waits is held for the first wait.

import type { GroupKey } from '../keys/group-key.ts';
import { lanDiscoveryTag } from '../keys/peers.ts';
import { errorMessage } from '../platform/native.ts';
import {
  acceptPairFrame,
  decodePairingPeerMessage,
  encodePairingPeerMessage,
  PAIR_FRAME_VERSION,
  pairingDiscoveryTag,
  type PairFrame,
} from './pairing-frames.ts';
import type { LanSubscription, PairingLan } from './pairing-lan-port.ts';

export type PairingDebug = (event: string, fields: Record<string, unknown>) => void;

export interface LanPairingOptions {
  /** The current group key: the LAN transport gets its tag back on stop. */
  readonly group?: GroupKey | null;
  readonly onDebug?: PairingDebug;
}

interface Waiter {
  readonly resolve: (text: string) => void;
}

export class LanPairingRendezvous {
  readonly sessionId: string;
  readonly #lan: PairingLan;
  readonly #options: LanPairingOptions;
  readonly #tag: string;
  /** Slot id to the text this device publishes. */
  readonly #served = new Map<string, string>();
  /** Slot id to a text that arrived before anyone waited for it. */
  readonly #received = new Map<string, string>();
  /** Slot id to the text last handed to a wait. */
  readonly #consumed = new Map<string, string>();
  readonly #waiters = new Map<string, Set<Waiter>>();
  /** Slots waited on since the start, asked for again on every replay. */
  readonly #wanted = new Set<string>();
  #subscriptions: LanSubscription[] = [];
  #started = false;

  constructor(sessionId: string, lan: PairingLan, options: LanPairingOptions = {}) {
    this.sessionId = sessionId;
    this.#lan = lan;
    this.#options = options;
    this.#tag = pairingDiscoveryTag(sessionId);
  }

  get started(): boolean {
    return this.#started;
  }

  /** Listens, then claims the LAN transport for the session; on failure undoes its own start. */
  async start(deviceId: string): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    this.#subscriptions = [
      this.#lan.onFrame((bytes) => {
        const message = decodePairingPeerMessage(bytes);
        if (message !== undefined) this.#handle(message.frame);
      }),
      this.#lan.onPeer((peer) => {
        this.#debug('pairing.lan.peer', { deviceId: peer.deviceId });
        this.#greet();
      }),
      this.#lan.onDiagnostic((payload) => this.#debug('pairing.lan.native', { ...payload })),
    ];
    this.#debug('pairing.lan.start', { deviceId, tag: this.#tag.slice(0, 8) });
    try {
      await this.#claim(deviceId);
    } catch (error) {
      this.#drop();
      await this.#lan.stop().catch(() => undefined);
      this.#debug('pairing.lan.start.failed', { message: errorMessage(error) });
      throw error;
    }
  }

  async #claim(deviceId: string): Promise<void> {
    if (this.#lan.setDiscoveryTag !== undefined) {
      try {
        await this.#lan.setDiscoveryTag(this.#tag);
        return;
      } catch (error) {
        this.#debug('pairing.lan.retag.failed', { message: errorMessage(error) });
      }
    }
    await this.#lan.start({ deviceId, discoveryTag: this.#tag });
  }

  /** Ends the session on the LAN; the transport goes back to the group's tag, or stops. Never fails. */
  async stop(restoreGroup = true): Promise<void> {
    this.#debug('pairing.lan.stop', { restoreGroup });
    this.#drop();
    const group = this.#options.group ?? null;
    try {
      if (restoreGroup && group !== null && this.#lan.setDiscoveryTag !== undefined) {
        await this.#lan.setDiscoveryTag(lanDiscoveryTag(group));
      } else {
        await this.#lan.stop();
      }
    } catch {
      // The transport is the sync runtime's again; its next start sets it right.
    }
  }

  /** Serves the text in the slot (in place of an earlier one) and broadcasts it. */
  publish(slot: string, text: string): void {
    this.#served.set(slot, text);
    this.#debug('pairing.lan.publish', { slot, started: this.#started });
    this.#broadcast({ t: 'pair-push', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag, slot, payload: text });
  }

  /** The slot's text once it arrives; null when the signal aborts first. */
  wait(slot: string, signal: AbortSignal): Promise<string | null> {
    const held = this.#received.get(slot);
    if (held !== undefined) {
      this.#received.delete(slot);
      this.#consumed.set(slot, held);
      this.#debug('pairing.lan.wait.hit', { slot, cached: true });
      return Promise.resolve(held);
    }
    if (signal.aborted) return Promise.resolve(null);
    this.#debug('pairing.lan.wait', { slot });
    return new Promise((resolve) => {
      const waiter: Waiter = {
        resolve: (text) => {
          signal.removeEventListener('abort', giveUp);
          this.#debug('pairing.lan.wait.hit', { slot, cached: false });
          resolve(text);
        },
      };
      const giveUp = (): void => {
        this.#waiters.get(slot)?.delete(waiter);
        this.#debug('pairing.lan.wait.gave_up', { slot });
        resolve(null);
      };
      signal.addEventListener('abort', giveUp, { once: true });
      const pending = this.#waiters.get(slot) ?? new Set<Waiter>();
      pending.add(waiter);
      this.#waiters.set(slot, pending);
      this.#wanted.add(slot);
      this.#broadcast({ t: 'pair-pull', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag, slot });
    });
  }

  #handle(value: unknown): void {
    const frame = acceptPairFrame(value, this.#tag);
    if (frame === undefined) {
      const kind = typeof value === 'object' && value !== null ? (value as { t?: unknown }).t : undefined;
      this.#debug('pairing.lan.frame.ignored', { kind: typeof kind === 'string' ? kind : 'invalid' });
      return;
    }
    this.#debug('pairing.lan.frame', { kind: frame.t, ...(frame.t === 'pair-hello' ? {} : { slot: frame.slot }) });
    if (frame.t === 'pair-hello') {
      this.#replay();
    } else if (frame.t === 'pair-pull') {
      const text = this.#served.get(frame.slot);
      if (text !== undefined) this.#broadcast({ t: 'pair-push', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag, slot: frame.slot, payload: text });
    } else {
      this.#deliver(frame.slot, frame.payload);
    }
  }

  #deliver(slot: string, text: string): void {
    if (this.#consumed.get(slot) === text) return;
    const pending = this.#waiters.get(slot);
    if (pending === undefined || pending.size === 0) {
      this.#received.set(slot, text);
      return;
    }
    this.#consumed.set(slot, text);
    this.#waiters.delete(slot);
    for (const waiter of pending) waiter.resolve(text);
  }

  #greet(): void {
    this.#broadcast({ t: 'pair-hello', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag });
    this.#replay();
  }

  #replay(): void {
    for (const [slot, payload] of this.#served) {
      this.#broadcast({ t: 'pair-push', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag, slot, payload });
    }
    for (const slot of this.#wanted) this.#broadcast({ t: 'pair-pull', v: PAIR_FRAME_VERSION, discoveryTag: this.#tag, slot });
  }

  /** Does nothing before the start; a failed broadcast is the relay's to make up for. */
  #broadcast(frame: PairFrame): void {
    if (!this.#started) return;
    try {
      this.#lan.broadcast(encodePairingPeerMessage(frame)).catch(() => undefined);
    } catch {
      // As above.
    }
  }

  /** Subscriptions, waits (left pending) and tables go; the session is over on this device. */
  #drop(): void {
    this.#started = false;
    for (const subscription of this.#subscriptions) subscription.remove();
    this.#subscriptions = [];
    this.#served.clear();
    this.#received.clear();
    this.#consumed.clear();
    this.#waiters.clear();
    this.#wanted.clear();
  }

  #debug(event: string, fields: Record<string, unknown>): void {
    this.#options.onDebug?.(event, { session: this.sessionId, ...fields });
  }
}
