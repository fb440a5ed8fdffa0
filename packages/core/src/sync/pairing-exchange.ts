// The steps after the group key was sealed, run over the session's named slots: the joiner's group
// going back to the inviter when it is the one to keep, the joiner's receipt, and its refusal.

import type { GroupKey } from '../keys/group-key.ts';
import { PAIRING_GROUP_CHANGED } from './pairing-errors.ts';
import { decodePairingLink, encodePairingLink, type GroupKeyEnvelope, type PairingInvite, type PairingResponse } from './pairing-messages.ts';
import { acceptReturnedGroup, openGroupKey, returnOwnGroup, type InviterState, type JoinerState } from './pairing-protocol.ts';
import { groupKeeper } from './pairing-rules.ts';

export type PairingSlotName = 'invite' | 'response' | 'envelope' | 'group-return' | 'group-accepted' | 'receipt' | 'declined';

/** The session's meeting place: a text published in a slot, and a wait for one (nothing on abort or timeout). */
export interface PairingSlots {
  readonly publish: (slot: PairingSlotName, text: string) => Promise<void>;
  readonly wait: (slot: PairingSlotName, signal: AbortSignal) => Promise<string | null>;
}

export const UNEXPECTED_PAIRING_PAYLOAD = 'Unexpected pairing payload.';
export const RETURNED_GROUP_TIMED_OUT = 'Pairing timed out before the existing sync group was received. Try again.';
export const GROUP_NOT_CONFIRMED = 'The other device did not confirm the existing sync group. Try again.';
export const PAIRING_RECEIPT_MS = 8000;

/**
 * On the inviter, after sending its envelope: when the joiner keeps its group, waits for that group,
 * checks it, hands it to `adopt` and confirms it with the same text. Gives the adopted key, or null when
 * the inviter's own group survives.
 */
export async function receiveReturnedGroup(
  state: InviterState,
  response: PairingResponse,
  slots: PairingSlots,
  adopt: (group: GroupKey) => Promise<void>,
  signal: AbortSignal,
  now: () => number = Date.now,
): Promise<GroupKey | null> {
  if (groupKeeper(state.invite, response) !== 'joiner') return null;
  const text = await slots.wait('group-return', signal);
  if (text === null) throw new Error(RETURNED_GROUP_TIMED_OUT);
  const returned = decodePairingLink(text);
  if (returned.kind !== 'group-key') throw new Error(UNEXPECTED_PAIRING_PAYLOAD);
  const group = acceptReturnedGroup(state, response, returned, now());
  await adopt(group);
  await slots.publish('group-accepted', text);
  return group;
}

/**
 * On the joiner, given the inviter's envelope: the group key to keep. That is the inviter's; or, when
 * the joiner keeps its group, its own, once it was sent back and the inviter confirmed it.
 */
export async function exchangeOwnGroup(
  state: JoinerState,
  invite: PairingInvite,
  envelope: GroupKeyEnvelope,
  own: GroupKey | null,
  identityPrivateKey: string,
  slots: PairingSlots,
  signal: AbortSignal,
  now: () => number = Date.now,
): Promise<GroupKey> {
  if (groupKeeper(invite, state.response) !== 'joiner') return openGroupKey(state, invite, envelope, now());
  if (own === null) {
    openGroupKey(state, invite, envelope, now());
    throw new Error(PAIRING_GROUP_CHANGED);
  }
  const text = encodePairingLink(returnOwnGroup(state, invite, envelope, own, identityPrivateKey, now()));
  await slots.publish('group-return', text);
  const accepted = await slots.wait('group-accepted', signal);
  if (accepted !== text) throw new Error(GROUP_NOT_CONFIRMED);
  return own;
}

export type PairingReceipt = 'confirmed' | 'declined' | 'silent';

/**
 * On the inviter: whether the joiner took the key. Any receipt confirms; a refusal counts only when it
 * names the envelope this device sent. Silence (the time ran out, or both waits ended empty) completes
 * the pairing as a receipt would.
 */
export async function awaitPairingReceipt(
  envelopeText: string,
  slots: PairingSlots,
  signal?: AbortSignal,
  timeoutMs: number = PAIRING_RECEIPT_MS,
): Promise<PairingReceipt> {
  const inner = new AbortController();
  const follow = (): void => inner.abort();
  signal?.addEventListener('abort', follow, { once: true });
  if (signal?.aborted === true) inner.abort();
  const timer = setTimeout(follow, timeoutMs);
  const receipt = slots.wait('receipt', inner.signal).then((text) => (text === null ? null : 'confirmed'));
  const declined = slots.wait('declined', inner.signal).then((text) => (text === envelopeText ? 'declined' : null));
  try {
    return await new Promise<PairingReceipt>((resolve) => {
      let pending = 2;
      const settle = (outcome: PairingReceipt | null): void => {
        pending -= 1;
        if (outcome !== null) resolve(outcome);
        else if (pending === 0) resolve('silent');
      };
      for (const wait of [receipt, declined]) wait.then(settle, () => settle(null));
    });
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', follow);
    inner.abort();
  }
}

/** On the joiner, after it verified the envelope but could not finish: tells the inviter. Never fails. */
export async function declinePairing(envelopeText: string, slots: PairingSlots): Promise<void> {
  try {
    await slots.publish('declined', envelopeText);
  } catch {
    // The inviter then ends with the silent outcome.
  }
}
