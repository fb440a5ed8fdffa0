// One peer's sync session: the protocol's bookkeeping (session-state.ts) driven by received messages,
// with the replica's reads and applies and the sends around it. Received messages are handled one
// after another; a `want` is answered beside the queue.

import { bytesToHex } from '@noble/hashes/utils.js';
import { randomBytes } from '../keys/bytes.ts';
import { SessionBlobs, type BlobSource, type FetchResult } from './blobs.ts';
import { CAP_HOLES, DEFAULT_CAPABILITIES, readSessionMessage, type RangeMessage, type SessionMessage } from './messages.ts';
import type { ApplyResult, SyncReplica } from './replica.ts';
import {
  ACK_TIMEOUT_MS,
  BATCH_RECORDS,
  HOLES_READ,
  LIVE_RECORDS,
  WINDOW,
  ackWatchExpired,
  checkLevel,
  countSent,
  inFlight,
  initialPeerState,
  markSent,
  nextPumpRange,
  planWant,
  pumpCovers,
  sentThrough,
  takeHave,
  wantAnswerable,
  type PeerState,
} from './session-state.ts';
import { seqOf, type SyncRange, type VersionVector } from './vectors.ts';

export type SessionReplica = Pick<
  SyncReplica,
  'deviceId' | 'vector' | 'seededThrough' | 'readRange' | 'applyRange' | 'noteHoles' | 'holesFor' | 'answerHoles'
>;

export interface SendOptions {
  readonly rawBlob?: boolean;
}

export interface SyncSessionOptions {
  readonly peerId: string;
  readonly replica: SessionReplica;
  readonly send: (message: Readonly<Record<string, unknown>>, options?: SendOptions) => void;
  readonly capabilities?: readonly string[];
  /** The local blobs; without it blob requests fail and every `blobGet` is answered missing. */
  readonly blobs?: BlobSource;
  /** Called with the size of every blob chunk received. */
  readonly onBlobChunk?: (bytes: number) => void;
  readonly batchRecords?: number;
  readonly window?: number;
  readonly ackTimeoutMs?: number;
  readonly onApplied?: (session: SyncSession, range: RangeMessage, result: ApplyResult) => void | Promise<void>;
  readonly onConverged?: (session: SyncSession) => void;
  readonly onPeerVector?: (session: SyncSession, vector: VersionVector) => void;
  readonly onHolesNoted?: (session: SyncSession) => void;
  readonly onError?: (error: unknown) => void;
  /** Messages that are not session messages (blob transfer). */
  readonly onOtherMessage?: (session: SyncSession, message: Readonly<Record<string, unknown>>) => void | Promise<void>;
}

export class SyncSession {
  readonly peerId: string;
  readonly sid = bytesToHex(randomBytes(8));
  readonly #o: SyncSessionOptions;
  readonly #caps: readonly string[];
  #state: PeerState = initialPeerState;
  #seeded = 0;
  #inbound: Promise<void> = Promise.resolve();
  #ackTimer: ReturnType<typeof setTimeout> | undefined;
  #pumping = false;
  #pumpAgain = false;
  #closed = false;
  #firstHaveSent!: () => void;
  readonly firstHave = new Promise<void>((resolve) => {
    this.#firstHaveSent = resolve;
  });
  readonly #blobs: SessionBlobs;

  constructor(options: SyncSessionOptions) {
    this.peerId = options.peerId;
    this.#o = options;
    this.#caps = options.capabilities ?? DEFAULT_CAPABILITIES;
    this.#blobs = new SessionBlobs({
      ...(options.blobs ? { source: options.blobs } : {}),
      send: options.send,
      inForce: (capability) => this.inForce(capability),
      firstHave: this.firstHave,
      isClosed: () => this.#closed,
      ...(options.onBlobChunk ? { onChunk: options.onBlobChunk } : {}),
      onError: (error) => this.#fail(error),
    });
  }

  /** The blob from this peer: its bytes and seal, none, or why it could not come. */
  fetchBlob(id: string, expected?: number): Promise<FetchResult> {
    return this.#blobs.fetchBlob(id, expected);
  }

  get state(): PeerState {
    return this.#state;
  }

  get #window(): number {
    return this.#o.window ?? WINDOW;
  }

  get #batch(): number {
    return this.#o.batchRecords ?? BATCH_RECORDS;
  }

  /** A capability both ends list. */
  inForce(capability: string): boolean {
    return this.#caps.includes(capability) && this.#state.peerCapabilities.includes(capability);
  }

  isClosed(): boolean {
    return this.#closed;
  }

  peerVector(): VersionVector {
    return { ...this.#state.theirs };
  }

  holds(origin: string): number {
    return seqOf(this.#state.theirs, origin);
  }

  inFlight(): number {
    return inFlight(this.#state);
  }

  sentThrough(origin: string): number {
    return sentThrough(this.#state, origin);
  }

  async open(): Promise<void> {
    this.#seeded = await this.#o.replica.seededThrough();
    await this.#sendHave(await this.#o.replica.vector(), 0);
    this.#firstHaveSent();
  }

  close(): void {
    this.#closed = true;
    if (this.#ackTimer !== undefined) clearTimeout(this.#ackTimer);
    this.#ackTimer = undefined;
    this.#firstHaveSent();
    this.#blobs.close();
  }

  /** Queues a received message; an error while handling it closes the session and is reported. */
  receive(message: unknown): Promise<void> {
    this.#inbound = this.#inbound.then(async () => {
      if (this.#closed) return;
      try {
        await this.#handle(message);
      } catch (error) {
        this.close();
        this.#o.onError?.(error);
      }
    });
    return this.#inbound;
  }

  async #handle(raw: unknown): Promise<void> {
    const message: SessionMessage | undefined = readSessionMessage(raw);
    if (message === undefined) {
      if (this.#blobs.receive(raw as Readonly<Record<string, unknown>>)) return;
      if (this.#o.onOtherMessage) await this.#o.onOtherMessage(this, raw as Readonly<Record<string, unknown>>);
      return;
    }
    if (message.t === 'have') {
      const { state, fresh } = takeHave(this.#state, message);
      this.#state = state;
      this.#o.onPeerVector?.(this, message.vector);
      if (fresh) {
        await this.firstHave;
        if (this.#closed) return;
        await this.#sendHave(await this.#o.replica.vector(), this.#state.rangesReceived);
      }
      const vector = await this.pump();
      await this.#checkConvergence(vector);
      if (fresh) await this.requestHoles();
    } else if (message.t === 'range') {
      await this.#receiveRange(message);
    } else {
      void this.#answerWant(message).catch((error: unknown) => this.#o.onError?.(error));
    }
  }

  async #sendHave(vector: VersionVector, acks: number): Promise<void> {
    const have: Record<string, unknown> = { t: 'have', vector, acks, sid: this.sid };
    if (this.#seeded > 0) have.seeded = this.#seeded;
    if (this.#caps.length > 0) have.caps = [...this.#caps];
    this.#o.send(have);
  }

  #sendRange(range: SyncRange, records: readonly unknown[], extra: Readonly<Record<string, unknown>> = {}): void {
    this.#o.send({ t: 'range', origin: range.origin, after: range.after, upTo: range.upTo, records, ...extra });
  }

  #countSent(): void {
    this.#state = countSent(this.#state);
    if (this.#ackTimer === undefined && inFlight(this.#state) > 0) this.#watchAcks();
  }

  #watchAcks(): void {
    const acksAtStart = this.#state.acksReceived;
    this.#ackTimer = setTimeout(() => {
      this.#ackTimer = undefined;
      if (this.#closed) return;
      const { state, lost, again } = ackWatchExpired(this.#state, acksAtStart);
      this.#state = state;
      if (again) this.#watchAcks();
      if (lost) void this.pump().catch((error: unknown) => this.#fail(error));
    }, this.#o.ackTimeoutMs ?? ACK_TIMEOUT_MS);
  }

  #fail(error: unknown): void {
    if (this.#closed) return;
    this.close();
    this.#o.onError?.(error);
  }

  #readOptions(origin: string): { omitThumbsThrough?: number } {
    return origin === this.#o.replica.deviceId && this.#state.peerSeeded > 0 ? { omitThumbsThrough: this.#seeded } : {};
  }

  #unserved(unserved: readonly number[]): Record<string, unknown> {
    return this.inForce(CAP_HOLES) && unserved.length > 0 ? { unserved } : {};
  }

  /** Sends ranges while the window has room; single-flight, with a repeat when called meanwhile. */
  async pump(): Promise<VersionVector | undefined> {
    if (!this.#state.heardFrom || this.#closed) return undefined;
    if (this.#pumping) {
      this.#pumpAgain = true;
      return undefined;
    }
    this.#pumping = true;
    let vector: VersionVector | undefined;
    try {
      do {
        this.#pumpAgain = false;
        vector = await this.#o.replica.vector();
        for (;;) {
          if (this.#closed) break;
          const range = nextPumpRange(this.#state, vector, this.#window);
          if (!range) break;
          const read = await this.#o.replica.readRange(range.origin, range.after, range.upTo, this.#batch, this.#readOptions(range.origin));
          this.#sendRange({ ...range, upTo: read.lastSeq }, read.records, this.#unserved(read.unserved));
          this.#state = markSent(this.#state, range.origin, read.lastSeq);
          this.#countSent();
        }
      } while (this.#pumpAgain && !this.#closed);
    } finally {
      this.#pumping = false;
    }
    return vector;
  }

  async #checkConvergence(given?: VersionVector): Promise<void> {
    if (!this.#state.heardFrom || this.#closed) return;
    const vector = given ?? (await this.#o.replica.vector());
    const { state, became } = checkLevel(this.#state, vector);
    this.#state = state;
    if (!became) return;
    this.#o.onConverged?.(this);
    await this.#sendHave(vector, this.#state.rangesReceived);
  }

  async #receiveRange(range: RangeMessage): Promise<void> {
    if (range.answer) {
      await this.#applyAnswer(range);
      return;
    }
    const result = await this.#o.replica.applyRange(range);
    this.#state = { ...this.#state, rangesReceived: this.#state.rangesReceived + 1 };
    if (this.#closed) return;
    if (result.advanced && range.unserved && range.unserved.length > 0) {
      await this.#o.replica.noteHoles(range.origin, range.unserved, this.peerId);
      this.#o.onHolesNoted?.(this);
    }
    const vector = await this.#o.replica.vector();
    await this.#sendHave(vector, this.#state.rangesReceived);
    await this.#o.onApplied?.(this, range, result);
    await this.#checkConvergence(vector);
    if (result.restamped) {
      await this.pump();
      await this.requestHoles();
    }
  }

  async #applyAnswer(range: RangeMessage): Promise<void> {
    const filled: RangeMessage = { ...range, after: range.upTo };
    const result = await this.#o.replica.applyRange(filled);
    await this.#o.onApplied?.(this, filled, result);
    await this.#o.replica.answerHoles(range.origin, range.after, range.upTo, range.unserved ?? [], this.peerId);
    const pending = this.#state.wantPending;
    if (range.done && pending?.origin === range.origin) {
      const { wantPending: _cleared, ...rest } = this.#state;
      this.#state = rest;
      await this.requestHoles();
    }
  }

  async #answerWant(want: SyncRange): Promise<void> {
    if (this.#closed || !this.inForce(CAP_HOLES) || !wantAnswerable(want)) return;
    let cursor = want.after;
    while (cursor < want.upTo && !this.#closed) {
      const read = await this.#o.replica.readRange(want.origin, cursor, want.upTo, this.#batch, this.#readOptions(want.origin));
      const extra: Record<string, unknown> = { answer: true };
      if (read.unserved.length > 0) extra.unserved = read.unserved;
      if (read.lastSeq >= want.upTo) extra.done = true;
      this.#sendRange({ origin: want.origin, after: cursor, upTo: read.lastSeq }, read.records, extra);
      if (read.lastSeq <= cursor) break;
      cursor = read.lastSeq;
    }
  }

  /** Asks this peer for holes it holds, one `want` at a time. */
  async requestHoles(): Promise<void> {
    if (this.#closed || !this.#state.heardFrom || this.#state.wantPending || !this.inForce(CAP_HOLES)) return;
    const holes = await this.#o.replica.holesFor(this.peerId, HOLES_READ);
    const want = planWant(holes, this.#state.theirs, this.#batch);
    if (!want || this.#state.wantPending || this.#closed) return;
    this.#state = { ...this.#state, wantPending: want };
    this.#o.send({ t: 'want', origin: want.origin, after: want.after, upTo: want.upTo });
  }

  /** A local change: sent at once as a live range unless the pump sends it anyway; then the pump. */
  async localChanged(): Promise<void> {
    if (!this.#state.heardFrom || this.#closed) return;
    const own = this.#o.replica.deviceId;
    const vector = await this.#o.replica.vector();
    const n = seqOf(vector, own);
    const through = this.sentThrough(own);
    const r = Math.max(through, this.#state.liveSentUpTo);
    if (n > r && !pumpCovers(this.#state, vector, own, n, this.#window)) {
      const after = Math.max(r, n - LIVE_RECORDS);
      const read = await this.#o.replica.readRange(own, after, n, LIVE_RECORDS, this.#readOptions(own));
      if (read.records.length > 0 && !this.#closed) {
        this.#sendRange({ origin: own, after, upTo: read.lastSeq }, read.records, this.#unserved(read.unserved));
        this.#state = { ...this.#state, liveSentUpTo: read.lastSeq };
        if (after === this.sentThrough(own)) this.#state = markSent(this.#state, own, read.lastSeq);
        this.#countSent();
      }
    }
    await this.pump();
  }

  /** Passes on a live range received from another peer, then pumps. */
  async relayLive(range: RangeMessage): Promise<void> {
    if (this.#state.heardFrom && !this.#closed && range.records.length > 0 && range.records.length <= LIVE_RECORDS) {
      const vector = await this.#o.replica.vector();
      if (this.sentThrough(range.origin) < range.upTo && !pumpCovers(this.#state, vector, range.origin, range.upTo, this.#window)) {
        this.#passOn(range);
      }
    }
    await this.pump();
  }

  /** Passes on a range that changed records without moving the vector. */
  forward(range: RangeMessage): void {
    if (!this.#state.heardFrom || this.#closed || this.sentThrough(range.origin) >= range.upTo) return;
    this.#passOn(range);
  }

  #passOn(range: RangeMessage): void {
    const contiguous = this.sentThrough(range.origin) >= range.after;
    this.#sendRange(range, range.records);
    if (contiguous) this.#state = markSent(this.#state, range.origin, range.upTo);
    this.#countSent();
  }
}
