// The LAN as a route of the sync router. This device introduces itself to the LAN peers of its group
// with a signed hello, keeps the devices whose hello verifies under the current group key, drops those
// silent for 30 s, and carries sealed frames to them as `data` messages. A device whose hello does not
// verify never becomes a peer and the back end closes its connections; frames from a device without an
// accepted hello are dropped and answered with a hello.

import type { GroupKey } from '../keys/group-key.ts';
import type { DeviceIdentity } from '../keys/identity.ts';
import { checkLanHello, lanDiscoveryTag, makeLanHello, type LanHello } from '../keys/peers.ts';
import type { LanSubscription, SyncLan } from './pairing-lan-port.ts';
import { decodePeerMessage, encodePeerMessage, type PeerMessage } from './peer-messages.ts';
import { systemTimers, type LinkTimers, type TimerHandle } from './timers.ts';

const BEAT_MS = 10_000;
const SILENT_MS = 30_000;
const REANSWER_MS = 10_000;
const LEAST_RESTART_COOLDOWN_MS = 3000;

export type LanDropReason = 'socket_lost' | 'stopped' | 'write_failed' | 'silent';

export interface LanLinkOptions {
  readonly native: SyncLan;
  readonly identity: DeviceIdentity;
  readonly deviceId: string;
  /** The current group key. */
  readonly group: () => GroupKey;
  readonly onPeerUp?: (deviceId: string, publicKey: string) => void;
  readonly onPeerDown?: (deviceId: string) => void;
  readonly onFrame?: (deviceId: string, payload: Uint8Array) => void;
  readonly onDebug?: (event: string, fields: Record<string, unknown>) => void;
  readonly discoveryRestartCooldownMs?: number;
  readonly timers?: LinkTimers;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export class LanLink {
  readonly #o: LanLinkOptions;
  readonly #timers: LinkTimers;
  /** Peer id to when it was last heard. */
  readonly #peers = new Map<string, number>();
  #started = false;
  #subscriptions: LanSubscription[] = [];
  #beat: TimerHandle | null = null;
  #discoveryBuiltAt = 0;
  #helloSentAt = 0;

  constructor(options: LanLinkOptions) {
    this.#o = options;
    this.#timers = options.timers ?? systemTimers;
  }

  isStarted(): boolean {
    return this.#started;
  }

  connectedPeers(): string[] {
    return [...this.#peers.keys()];
  }

  #tag(): string {
    return lanDiscoveryTag(this.#o.group());
  }

  /** Listens, then starts the LAN transport; on failure undoes its own start and fails with the transport's error. */
  async start(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    const native = this.#o.native;
    this.#subscriptions = [
      native.onFrame((bytes) => this.#frame(bytes)),
      native.onPeer((peer) => {
        if (peer.discoveryTag === '' || peer.discoveryTag === this.#tag()) this.#hello();
      }),
      native.onPeerLost((lost) => {
        if (lost.deviceId !== '') this.#drop(lost.deviceId, 'socket_lost');
        else if (lost.remainingPeers === 0) for (const peerId of [...this.#peers.keys()]) this.#drop(peerId, 'socket_lost');
      }),
      native.onDiagnostic((payload) => this.#debug('lan.native.diagnostic', { ...payload })),
    ];
    try {
      await native.start({ deviceId: this.#o.deviceId, discoveryTag: this.#tag() });
    } catch (error) {
      this.#unsubscribe();
      this.#started = false;
      throw error;
    }
    this.#discoveryBuiltAt = this.#timers.now();
    this.#beat = this.#timers.setInterval(() => this.#onBeat(), BEAT_MS);
  }

  /** Ends the link: every peer goes down and the LAN transport stops (its failure ignored). */
  async stop(): Promise<void> {
    if (!this.#started) return;
    this.#started = false;
    this.#unsubscribe();
    for (const peerId of [...this.#peers.keys()]) this.#drop(peerId, 'stopped');
    await this.#o.native.stop().catch(() => undefined);
  }

  /** One frame to a known peer; false when the link is stopped or the peer unknown. Failures arrive later as a drop. */
  send(peerId: string, payload: Uint8Array): boolean {
    if (!this.#started || !this.#peers.has(peerId)) return false;
    let bytes: Uint8Array;
    try {
      bytes = encodePeerMessage({ t: 'data', from: this.#o.deviceId, to: peerId, payload });
    } catch {
      return false;
    }
    this.#o.native.send(peerId, bytes).then(
      (reached) => {
        if (reached === 0) this.#drop(peerId, 'write_failed');
      },
      () => this.#drop(peerId, 'write_failed'),
    );
    return true;
  }

  wake(options: { readonly networkChanged?: boolean } = {}): void {
    if (!this.#started) return;
    if (this.#peers.size > 0) {
      this.#hello();
      return;
    }
    const networkChanged = options.networkChanged === true;
    const sinceMs = this.#timers.now() - this.#discoveryBuiltAt;
    const cooldown = Math.max(this.#o.discoveryRestartCooldownMs ?? 0, LEAST_RESTART_COOLDOWN_MS);
    if (!networkChanged && sinceMs < cooldown) {
      this.#debug('lan.wake.discovery_restart_skipped', { sinceMs });
      return;
    }
    this.#debug('lan.wake.discovery_restart', { networkChanged });
    this.#discoveryBuiltAt = this.#timers.now();
    void this.#restartDiscovery();
  }

  async #restartDiscovery(): Promise<void> {
    const native = this.#o.native;
    try {
      if (native.setDiscoveryTag !== undefined) {
        await native.setDiscoveryTag(this.#tag());
      } else {
        await native.stop();
        if (this.#started) await native.start({ deviceId: this.#o.deviceId, discoveryTag: this.#tag() });
      }
    } catch (error) {
      this.#debug('lan.wake.discovery_restart_failed', { error: errorText(error) });
    }
  }

  #onBeat(): void {
    const now = this.#timers.now();
    for (const [peerId, heard] of [...this.#peers]) if (now - heard > SILENT_MS) this.#drop(peerId, 'silent');
    if (this.#peers.size === 0) return;
    this.#broadcast({ t: 'ping', from: this.#o.deviceId });
  }

  #hello(): void {
    this.#helloSentAt = this.#timers.now();
    let hello: LanHello;
    try {
      hello = makeLanHello(this.#o.identity, this.#o.group());
    } catch {
      return;
    }
    this.#broadcast({ t: 'hello', hello });
  }

  #broadcast(message: PeerMessage): void {
    try {
      void this.#o.native.broadcast(encodePeerMessage(message)).catch(() => undefined);
    } catch {
      // A broadcast that cannot be made is skipped; the next beat or hello tries again.
    }
  }

  #frame(bytes: Uint8Array): void {
    if (!this.#started) return;
    const message = decodePeerMessage(bytes);
    if (message === undefined) return;
    switch (message.t) {
      case 'hello':
        this.#heardHello(message.hello);
        return;
      case 'ping':
        if (this.#peers.has(message.from)) this.#peers.set(message.from, this.#timers.now());
        else this.#hello();
        return;
      case 'data':
        if (message.to !== this.#o.deviceId) return;
        if (!this.#peers.has(message.from)) {
          this.#debug('lan.data.unknown_peer', { peerId: message.from });
          this.#hello();
          return;
        }
        this.#peers.set(message.from, this.#timers.now());
        this.#o.onFrame?.(message.from, message.payload);
        return;
      case 'pairing':
        return;
    }
  }

  #heardHello(hello: LanHello): void {
    const peerId = hello.deviceId;
    if (peerId === this.#o.deviceId) return;
    if (!checkLanHello(this.#o.group(), hello)) {
      this.#debug('lan.hello.rejected', { peerId });
      // A known peer is not cut off by a hello that merely names it.
      if (!this.#peers.has(peerId)) this.#verdict(peerId, false);
      return;
    }
    this.#verdict(peerId, true);
    const known = this.#peers.has(peerId);
    this.#peers.set(peerId, this.#timers.now());
    if (!known) {
      this.#debug('lan.peer.up', { peerId });
      this.#hello();
      this.#o.onPeerUp?.(peerId, hello.publicKey);
    } else if (this.#timers.now() - this.#helloSentAt >= REANSWER_MS) {
      this.#debug('lan.hello.reanswer', { peerId });
      this.#hello();
    }
  }

  #verdict(peerId: string, verified: boolean): void {
    void this.#o.native.setPeerVerified(peerId, verified).catch((error: unknown) => {
      this.#debug('lan.peer.verdict_failed', { peerId, verified, error: errorText(error) });
    });
  }

  #drop(peerId: string, reason: LanDropReason): void {
    if (!this.#peers.delete(peerId)) return;
    this.#debug('lan.peer.down', { peerId, reason });
    this.#o.onPeerDown?.(peerId);
  }

  #unsubscribe(): void {
    for (const subscription of this.#subscriptions) subscription.remove();
    this.#subscriptions = [];
    if (this.#beat !== null) this.#timers.clearInterval(this.#beat);
    this.#beat = null;
  }

  #debug(event: string, fields: Record<string, unknown>): void {
    this.#o.onDebug?.(event, fields);
  }
}
