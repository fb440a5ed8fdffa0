// The protocol's bookkeeping for one peer as pure transitions: each takes the state and what
// happened and answers the new state (and what follows from it). The session does the reads,
// applies and sends around them.

import type { SyncHole } from '../storage/sync-statements.ts';
import type { HaveMessage } from './messages.ts';
import { mergeVectors, missingRanges, seqOf, vectorCovers, type SyncRange, type VersionVector } from './vectors.ts';

export const WINDOW = 2;
export const BATCH_RECORDS = 200;
export const ACK_TIMEOUT_MS = 60_000;
export const LIVE_RECORDS = 16;
export const HOLE_GAP = 16;
export const HOLES_READ = 1000;
export const WANT_SPAN = 10_000;

export interface PeerState {
  readonly peerSid?: string;
  readonly theirs: VersionVector;
  readonly heardFrom: boolean;
  readonly sentUpTo: VersionVector;
  readonly liveSentUpTo: number;
  readonly peerSeeded: number;
  readonly peerCapabilities: readonly string[];
  readonly rangesSent: number;
  readonly acksReceived: number;
  readonly rangesReceived: number;
  readonly wantPending?: SyncRange;
  readonly converged: boolean;
}

export const initialPeerState: PeerState = {
  theirs: {},
  heardFrom: false,
  sentUpTo: {},
  liveSentUpTo: 0,
  peerSeeded: 0,
  peerCapabilities: [],
  rangesSent: 0,
  acksReceived: 0,
  rangesReceived: 0,
  converged: false,
};

export const inFlight = (state: PeerState): number => Math.max(0, state.rangesSent - state.acksReceived);

export const sentThrough = (state: PeerState, origin: string): number =>
  Math.max(seqOf(state.theirs, origin), seqOf(state.sentUpTo, origin));

/** A `have` taken in; `fresh` when it opens a new peer session (a `sid` not seen before). */
export function takeHave(state: PeerState, have: HaveMessage): { state: PeerState; fresh: boolean } {
  const fresh = have.sid !== state.peerSid;
  const base = fresh && state.peerSid !== undefined ? { ...initialPeerState } : state;
  const acksReceived = Math.max(base.acksReceived, Math.min(have.acks, base.rangesSent));
  const { wantPending, ...rest } = base;
  return {
    fresh,
    state: {
      ...rest,
      ...(fresh && state.peerSid !== undefined ? {} : wantPending ? { wantPending } : {}),
      peerSid: have.sid,
      heardFrom: true,
      peerSeeded: have.seeded ?? base.peerSeeded,
      peerCapabilities: have.caps ?? [],
      theirs: mergeVectors(base.theirs, have.vector),
      acksReceived,
    },
  };
}

/** The next range the pump sends for the own vector, if the window has room. */
export function nextPumpRange(state: PeerState, own: VersionVector, window: number): SyncRange | undefined {
  if (!state.heardFrom || inFlight(state) >= window) return undefined;
  const first = missingRanges(own, mergeVectors(state.theirs, state.sentUpTo))[0];
  return first && { origin: first.origin, after: sentThrough(state, first.origin), upTo: first.upTo };
}

/** A range sent: it counts against the window and clears convergence. */
export function countSent(state: PeerState): PeerState {
  return { ...state, rangesSent: state.rangesSent + 1, converged: false };
}

export function markSent(state: PeerState, origin: string, upTo: number): PeerState {
  return { ...state, sentUpTo: { ...state.sentUpTo, [origin]: upTo } };
}

/**
 * The acknowledgement watch ran out. With progress since it started it starts again; without, every
 * range in flight counts as lost and sending restarts from the peer's vector.
 */
export function ackWatchExpired(state: PeerState, acksAtStart: number): { state: PeerState; lost: boolean; again: boolean } {
  if (inFlight(state) === 0) return { state, lost: false, again: false };
  if (state.acksReceived !== acksAtStart) return { state, lost: false, again: true };
  return { state: { ...state, rangesSent: state.acksReceived, sentUpTo: {}, liveSentUpTo: 0 }, lost: true, again: false };
}

/** Level: nothing in flight and both vectors cover each other. `became` on the change to level. */
export function checkLevel(state: PeerState, own: VersionVector): { state: PeerState; became: boolean } {
  const level = inFlight(state) === 0 && vectorCovers(own, state.theirs) && vectorCovers(state.theirs, own);
  if (!level) return { state: state.converged ? { ...state, converged: false } : state, became: false };
  return state.converged ? { state, became: false } : { state: { ...state, converged: true }, became: true };
}

/**
 * The next `want` from holes in origin then sequence order: the first hole the peer holds and the
 * ones that follow it in the same origin with gaps of at most 16, up to `limit` numbers.
 */
export function planWant(holes: readonly SyncHole[], theirs: VersionVector, limit: number): SyncRange | undefined {
  const held = holes.filter((hole) => seqOf(theirs, hole.origin) >= hole.seq);
  const first = held[0];
  if (!first) return undefined;
  let last = first.seq;
  let taken = 1;
  for (const hole of held.slice(1)) {
    if (hole.origin !== first.origin || hole.seq - last > HOLE_GAP || taken >= limit) break;
    last = hole.seq;
    taken += 1;
  }
  return { origin: first.origin, after: first.seq - 1, upTo: last };
}

/** Whether a `want` is answered: a sane span of at most 10000 numbers. */
export function wantAnswerable(want: SyncRange): boolean {
  return want.after >= 0 && want.upTo > want.after && want.upTo - want.after <= WANT_SPAN;
}

/** Whether a live change goes out on its own, or the pump would send it anyway. */
export function pumpCovers(state: PeerState, own: VersionVector, origin: string, upTo: number, window: number): boolean {
  if (inFlight(state) >= window) return false;
  const first = missingRanges(own, mergeVectors(state.theirs, state.sentUpTo))[0];
  return first !== undefined && first.origin === origin && upTo - sentThrough(state, origin) <= BATCH_RECORDS;
}
