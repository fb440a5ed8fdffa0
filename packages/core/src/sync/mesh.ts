// The sessions of one device, one per reachable peer, and the relay step that passes what one peer
// sent on to the others.

import { BlobRequests } from './blob-requests.ts';
import type { BlobSource } from './blobs.ts';
import type { RangeMessage } from './messages.ts';
import type { ApplyResult } from './replica.ts';
import type { ChangeSummary } from './records.ts';
import { SyncSession, type SessionReplica, type SyncSessionOptions } from './session.ts';
import type { VersionVector } from './vectors.ts';

export interface SyncMeshOptions {
  readonly replica: SessionReplica;
  readonly blobs?: BlobSource;
  readonly onBlobChunk?: (peerId: string, bytes: number) => void;
  readonly now?: () => number;
  readonly capabilities?: readonly string[];
  readonly batchRecords?: number;
  readonly window?: number;
  readonly ackTimeoutMs?: number;
  readonly onChanged?: (changedIds: readonly ChangeSummary[], fromPeerId: string | undefined) => void;
  readonly onConverged?: (peerId: string) => void;
  readonly onPeerVector?: (peerId: string, vector: VersionVector) => void;
  readonly onError?: (peerId: string, error: unknown) => void;
  readonly onOtherMessage?: SyncSessionOptions['onOtherMessage'];
}

export class SyncMesh {
  readonly #o: SyncMeshOptions;
  readonly #sessions = new Map<string, SyncSession>();
  readonly #blobRequests: BlobRequests;

  constructor(options: SyncMeshOptions) {
    this.#o = options;
    this.#blobRequests = new BlobRequests(options.now);
  }

  /** Fetches a blob from the peers in turn; true once the blob source stored it. */
  requestBlob(id: string, preferred: readonly string[] = [], options: { readonly retryRefused?: boolean } = {}): Promise<boolean> {
    return this.#blobRequests.request(id, this.#o.blobs, this.#sessions, preferred, options.retryRefused === true);
  }

  session(peerId: string): SyncSession | undefined {
    return this.#sessions.get(peerId);
  }

  peers(): string[] {
    return [...this.#sessions.keys()];
  }

  async connect(peerId: string, send: SyncSessionOptions['send']): Promise<SyncSession> {
    this.disconnect(peerId);
    const o = this.#o;
    const session: SyncSession = new SyncSession({
      peerId,
      replica: o.replica,
      send,
      ...(o.capabilities ? { capabilities: o.capabilities } : {}),
      ...(o.blobs ? { blobs: o.blobs } : {}),
      ...(o.onBlobChunk ? { onBlobChunk: (bytes: number) => o.onBlobChunk?.(peerId, bytes) } : {}),
      ...(o.batchRecords ? { batchRecords: o.batchRecords } : {}),
      ...(o.window ? { window: o.window } : {}),
      ...(o.ackTimeoutMs ? { ackTimeoutMs: o.ackTimeoutMs } : {}),
      ...(o.onOtherMessage ? { onOtherMessage: o.onOtherMessage } : {}),
      onApplied: (from, range, result) => this.#relay(from, range, result),
      onConverged: () => o.onConverged?.(peerId),
      onPeerVector: (_s, vector) => o.onPeerVector?.(peerId, vector),
      onHolesNoted: (from) => {
        for (const other of this.#sessions.values()) {
          if (other !== from) void other.requestHoles().catch((error: unknown) => this.#failed(other, error));
        }
      },
      onError: (error) => this.#failed(session, error),
    });
    this.#sessions.set(peerId, session);
    try {
      await session.open();
    } catch (error) {
      this.#failed(session, error);
    }
    return session;
  }

  disconnect(peerId: string, session?: SyncSession): void {
    const current = this.#sessions.get(peerId);
    if (current === undefined || (session !== undefined && current !== session)) return;
    current.close();
    this.#sessions.delete(peerId);
  }

  receive(peerId: string, message: unknown): Promise<void> {
    return this.#sessions.get(peerId)?.receive(message) ?? Promise.resolve();
  }

  /** A range that came outside any session (a relay push). */
  async receivePush(fromPeerId: string, range: RangeMessage): Promise<ApplyResult> {
    const result = await this.#o.replica.applyRange(range);
    await this.#relay(undefined, range, result, fromPeerId);
    return result;
  }

  localChanged(): void {
    for (const session of this.#sessions.values()) {
      void session.localChanged().catch((error: unknown) => this.#failed(session, error));
    }
  }

  #failed(session: SyncSession, error: unknown): void {
    if (this.#sessions.get(session.peerId) !== session) return;
    this.disconnect(session.peerId, session);
    this.#o.onError?.(session.peerId, error);
  }

  async #relay(from: SyncSession | undefined, range: RangeMessage, result: ApplyResult, pushedBy?: string): Promise<void> {
    if (result.changed) this.#o.onChanged?.(result.changedIds, from?.peerId ?? pushedBy);
    const liveEdge = from === undefined || range.upTo >= from.holds(range.origin);
    for (const other of [...this.#sessions.values()]) {
      if (other === from) continue;
      try {
        if (result.advanced) await (liveEdge && result.changed ? other.relayLive(range) : other.pump());
        else if (result.changed) other.forward(range);
      } catch (error) {
        this.#failed(other, error);
      }
    }
  }
}
