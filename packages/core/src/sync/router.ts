// One sync session per paired peer, on the best route that reaches it: the LAN first, then the relay.
// Every outgoing session message is sealed for the peer and every incoming frame opened here; a peer
// whose session failed waits 1 s, 2 s, 4 s … up to 60 s before the next try, and starts at 1 s again
// once a session converges. Moving to another route restarts the session there with `have`.

import type { BlobSource } from './blobs.ts';
import { directionLabel, openFrame, sealBlobFrame, sealFrame, type BlobDataMessage } from './frames.ts';
import { SyncMesh } from './mesh.ts';
import type { PairKeys } from './pair-keys.ts';
import type { ChangeSummary } from './records.ts';
import { readRelayPush } from './relay-push.ts';
import type { SessionReplica, SendOptions } from './session.ts';
import { systemTimers, type LinkTimers, type TimerHandle } from './timers.ts';
import type { VersionVector } from './vectors.ts';

export type RouteName = 'lan' | 'relay';
/** Best first. */
export const ROUTES: readonly RouteName[] = ['lan', 'relay'];

export const FIRST_RETRY_MS = 1000;
export const MAX_RETRY_MS = 60_000;

export type RouteSend = (peerId: string, frame: Uint8Array) => boolean;
export type SyncDebug = (event: string, fields: Record<string, unknown>) => void;

export interface RoutedPeer {
  readonly peerId: string;
  readonly route: RouteName;
}

export interface SyncRouterOptions {
  readonly deviceId: string;
  readonly keys: PairKeys;
  readonly replica: SessionReplica;
  readonly blobs?: BlobSource;
  readonly capabilities?: readonly string[];
  readonly ackTimeoutMs?: number;
  readonly onPeers?: (peers: readonly RoutedPeer[]) => void;
  readonly onTraffic?: (direction: 'in' | 'out', kind: 'range' | 'blobData') => void;
  readonly onConverged?: (peerId: string, route: RouteName) => void;
  readonly onPeerVector?: (peerId: string, vector: VersionVector) => void;
  readonly onChanged?: (changed: readonly ChangeSummary[], fromPeerId: string | undefined) => void;
  readonly onPeerKeyUnknown?: (peerId: string) => void;
  readonly onDebug?: SyncDebug;
  readonly timers?: LinkTimers;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export class SyncRouter {
  readonly #o: SyncRouterOptions;
  readonly #timers: LinkTimers;
  readonly #mesh: SyncMesh;
  readonly #senders = new Map<RouteName, RouteSend>();
  readonly #reachable = new Map<string, Set<RouteName>>();
  readonly #active = new Map<string, RouteName>();
  readonly #failures = new Map<string, { count: number; timer: TimerHandle | null }>();

  constructor(options: SyncRouterOptions) {
    this.#o = options;
    this.#timers = options.timers ?? systemTimers;
    this.#mesh = new SyncMesh({
      replica: options.replica,
      ...(options.blobs ? { blobs: options.blobs } : {}),
      ...(options.capabilities ? { capabilities: options.capabilities } : {}),
      ...(options.ackTimeoutMs ? { ackTimeoutMs: options.ackTimeoutMs } : {}),
      now: this.#timers.now,
      onChanged: (changed, from) => options.onChanged?.(changed, from),
      onPeerVector: (peerId, vector) => options.onPeerVector?.(peerId, vector),
      onConverged: (peerId) => this.#converged(peerId),
      onError: (peerId, error) => this.#failed(peerId, error),
    });
  }

  registerRoute(route: RouteName, send: RouteSend): void {
    this.#senders.set(route, send);
  }

  routeUp(route: RouteName, peerId: string): void {
    const routes = this.#reachable.get(peerId) ?? new Set<RouteName>();
    if (routes.has(route)) return;
    routes.add(route);
    this.#reachable.set(peerId, routes);
    this.#reselect(peerId);
  }

  routeDown(route: RouteName, peerId: string): void {
    const routes = this.#reachable.get(peerId);
    if (routes === undefined || !routes.has(route)) return;
    routes.delete(route);
    if (routes.size === 0) this.#reachable.delete(peerId);
    this.#reselect(peerId);
  }

  /** The complete list of peers the route reaches now. */
  setRouteMembers(route: RouteName, peerIds: readonly string[]): void {
    const listed = new Set(peerIds);
    for (const [peerId, routes] of [...this.#reachable]) if (routes.has(route) && !listed.has(peerId)) this.routeDown(route, peerId);
    for (const peerId of listed) this.routeUp(route, peerId);
  }

  routeLost(route: RouteName): void {
    this.setRouteMembers(route, []);
  }

  /** Peer keys were learned: reachable peers without a session try again. */
  keysChanged(): void {
    for (const peerId of [...this.#reachable.keys()]) if (!this.#active.has(peerId)) this.#reselect(peerId);
  }

  /** One sealed frame from the peer over the route. */
  receive(route: RouteName, peerId: string, frame: Uint8Array): Promise<void> {
    if (this.#active.get(peerId) !== route) {
      this.#debug('sync.frame.inactive_route', { peerId, route });
      return Promise.resolve();
    }
    let message: Record<string, unknown>;
    try {
      message = openFrame(
        (keyId) => {
          const group = this.#o.keys.lookup(keyId);
          return group === undefined ? undefined : this.#o.keys.peer(peerId, group);
        },
        frame,
        directionLabel(peerId, this.#o.deviceId),
      );
    } catch (error) {
      this.#debug('sync.frame.rejected', { peerId, route, error: errorText(error) });
      return Promise.resolve();
    }
    if (message.t === 'range' || message.t === 'blobData') this.#o.onTraffic?.('in', message.t);
    return this.#mesh.receive(peerId, message);
  }

  /** A record pushed through the relay; rejects when the push names the current key but is unreadable. */
  async receiveExtensionPush(delta: { readonly from: unknown; readonly seq: unknown; readonly blob: unknown }): Promise<void> {
    const pushed = readRelayPush(delta, this.#o.keys.current());
    if (pushed !== undefined) await this.#mesh.receivePush(pushed.from, pushed.range);
  }

  localChanged(): void {
    this.#mesh.localChanged();
  }

  /** The blob from the preferred peers, then from every peer on the LAN; true once it arrived. */
  requestBlob(id: string, preferred: readonly string[] = [], options: { readonly retryRefused?: boolean } = {}): Promise<boolean> {
    const lan = [...this.#active].filter(([, route]) => route === 'lan').map(([peerId]) => peerId);
    return this.#mesh.requestBlob(id, [...new Set([...preferred, ...lan])], options);
  }

  peers(): RoutedPeer[] {
    return [...this.#active].map(([peerId, route]) => ({ peerId, route }));
  }

  stop(): void {
    for (const failure of this.#failures.values()) if (failure.timer !== null) this.#timers.clearTimeout(failure.timer);
    this.#failures.clear();
    for (const peerId of this.#mesh.peers()) this.#mesh.disconnect(peerId);
    this.#active.clear();
    this.#reachable.clear();
    this.#o.onPeers?.([]);
  }

  #reselect(peerId: string): void {
    const routes = this.#reachable.get(peerId);
    const candidate = ROUTES.find((route) => routes?.has(route) === true && this.#senders.has(route));
    const current = this.#active.get(peerId);
    const pending = (this.#failures.get(peerId)?.timer ?? null) !== null;
    if (candidate === current && (candidate === undefined || this.#mesh.session(peerId) !== undefined)) {
      // Nothing changed.
    } else if (candidate !== undefined && pending) {
      // The back-off timer reselects.
    } else if (candidate !== undefined && this.#o.keys.peer(peerId, this.#o.keys.current()) === undefined) {
      if (current !== undefined) {
        this.#active.delete(peerId);
        this.#mesh.disconnect(peerId);
      }
      this.#debug('sync.peer.key_unknown', { peerId, route: candidate });
      this.#o.onPeerKeyUnknown?.(peerId);
    } else if (candidate === undefined) {
      this.#active.delete(peerId);
      this.#mesh.disconnect(peerId);
      this.#debug('sync.peer.disconnected', { peerId });
    } else {
      this.#active.set(peerId, candidate);
      this.#debug('sync.peer.connected', { peerId, route: candidate, previous: current ?? null });
      void this.#mesh.connect(peerId, (message, options) => this.#send(peerId, candidate, message, options));
    }
    this.#o.onPeers?.(this.peers());
  }

  #send(peerId: string, route: RouteName, message: Readonly<Record<string, unknown>>, options?: SendOptions): void {
    if (message.t === 'range' || message.t === 'blobData') this.#o.onTraffic?.('out', message.t);
    const pair = this.#o.keys.peer(peerId, this.#o.keys.current());
    if (pair === undefined) {
      this.#debug('sync.frame.seal_failed', { peerId, error: 'no pair key for peer' });
      return;
    }
    let frame: Uint8Array;
    try {
      const label = directionLabel(this.#o.deviceId, peerId);
      frame = message.t === 'blobData' && options?.rawBlob === true ? sealBlobFrame(pair, message as unknown as BlobDataMessage, label) : sealFrame(pair, message, label);
    } catch (error) {
      this.#debug('sync.frame.seal_failed', { peerId, error: errorText(error) });
      return;
    }
    const send = this.#senders.get(route);
    if (send?.(peerId, frame) === true) return;
    this.#debug('sync.frame.send_failed', { peerId, route });
    queueMicrotask(() => this.routeDown(route, peerId));
  }

  #failed(peerId: string, error: unknown): void {
    const failure = this.#failures.get(peerId) ?? { count: 0, timer: null };
    failure.count += 1;
    if (failure.timer !== null) this.#timers.clearTimeout(failure.timer);
    const retryInMs = Math.min(MAX_RETRY_MS, FIRST_RETRY_MS * 2 ** (failure.count - 1));
    failure.timer = this.#timers.setTimeout(() => {
      failure.timer = null;
      this.#reselect(peerId);
    }, retryInMs);
    this.#failures.set(peerId, failure);
    this.#debug('sync.session.failed', { peerId, retryInMs, error: errorText(error) });
    this.#active.delete(peerId);
    this.#o.onPeers?.(this.peers());
  }

  #converged(peerId: string): void {
    const failure = this.#failures.get(peerId);
    if (failure?.timer != null) this.#timers.clearTimeout(failure.timer);
    this.#failures.delete(peerId);
    const route = this.#active.get(peerId);
    if (route !== undefined) this.#o.onConverged?.(peerId, route);
  }

  #debug(event: string, fields: Record<string, unknown>): void {
    this.#o.onDebug?.(event, fields);
  }
}
