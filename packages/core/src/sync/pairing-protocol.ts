// The steps of one pairing on either side: the inviter makes an invite, the joiner answers it, the
// inviter checks the answer and seals its group key under the key both sides derived from the PIN, and
// the joiner opens it. When the joiner keeps its group, its key travels back the same way. No key is
// handed out before the other side's confirmation tag and signature passed.

import { base64Encode, randomBytes, sameText } from '../keys/bytes.ts';
import { openJson, sealJson } from '../keys/envelope.ts';
import { isValidGroupKey, plainGroupKey, type GroupKey } from '../keys/group-key.ts';
import { verifySignature } from '../keys/identity.ts';
import { checkConfirmationTag, confirmationTag, cpaceIsk, cpaceStart, pakeKey, type CpaceStart } from './cpace.ts';
import { PAIRING_GROUP_CHANGED, PAIRING_PIN_MISMATCH, PairingIntegrityError, PairingPinError } from './pairing-errors.ts';
import {
  checkEnvelopeShape,
  envelopeSignText,
  PAIRING_VERSION,
  signEnvelope,
  signHello,
  verifyHello,
  type GroupKeyEnvelope,
  type PairingDevice,
  type PairingGroup,
  type PairingInvite,
  type PairingResponse,
} from './pairing-messages.ts';
import { checkPairingTime, groupKeeper } from './pairing-rules.ts';

export const RETURNED_ENVELOPE_INVALID = 'Returned pairing envelope is invalid.';

/** What the inviter keeps for the attempt. */
export interface InviterState {
  readonly start: CpaceStart;
  readonly password: string;
  readonly invite: PairingInvite;
}

/** What the joiner keeps for the attempt. */
export interface JoinerState {
  readonly isk: Uint8Array;
  readonly response: PairingResponse;
}

const stamp = (now: number): string => new Date(now).toISOString();
const withGroup = (group: PairingGroup | undefined): { group?: PairingGroup } =>
  group === undefined ? {} : { group: { id: group.id, peerIds: [...group.peerIds] } };

/** The wrap key as a group key, so the envelope helpers seal and open under it. */
function wrapKey(isk: Uint8Array, sessionId: string): GroupKey {
  return { id: `pake-wrap:${sessionId}`, key: base64Encode(pakeKey(isk, 'wrap')) };
}

function sealUnder(isk: Uint8Array, sessionId: string, group: GroupKey): GroupKeyEnvelope['blob'] {
  const { keyId, iv, ciphertext } = sealJson(wrapKey(isk, sessionId), plainGroupKey(group));
  return { keyId, iv, ciphertext };
}

function openUnder(isk: Uint8Array, envelope: GroupKeyEnvelope): GroupKey {
  let inside: unknown;
  try {
    inside = openJson(wrapKey(isk, envelope.sessionId), envelope.blob);
  } catch {
    throw new PairingIntegrityError('pairing envelope does not open');
  }
  if (!isValidGroupKey(inside)) throw new PairingIntegrityError('pairing envelope holds no group key');
  return plainGroupKey(inside);
}

export function makeInvite(
  device: PairingDevice,
  identityPrivateKey: string,
  pin: string,
  now: number,
  group: PairingGroup | undefined,
): InviterState {
  const sessionId = [...randomBytes(6)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const start = cpaceStart(pin, sessionId);
  const invite = signHello<PairingInvite>(
    { v: PAIRING_VERSION, kind: 'invite', sessionId, createdAt: stamp(now), device, ...withGroup(group), share: start.share },
    identityPrivateKey,
  );
  return { start, password: pin, invite };
}

/** The joiner's answer; fails on a bad or stale invite and when neither group may survive. */
export function answerInvite(
  received: unknown,
  device: PairingDevice,
  identityPrivateKey: string,
  pin: string,
  now: number,
  group: PairingGroup | undefined,
): JoinerState {
  const invite = verifyHello(received, 'invite');
  checkPairingTime(invite.createdAt, now, 'invite');
  const { sessionId } = invite;
  const start = cpaceStart(pin, sessionId);
  const isk = cpaceIsk(start, invite.share, sessionId, 'responder');
  const unsigned: Omit<PairingResponse, 'signature'> = {
    v: PAIRING_VERSION,
    kind: 'response',
    sessionId,
    createdAt: stamp(now),
    device,
    ...withGroup(group),
    share: start.share,
    confirm: confirmationTag(isk, 'responder', sessionId),
  };
  groupKeeper(invite, { ...unsigned, signature: '' });
  return { isk, response: signHello<PairingResponse>(unsigned, identityPrivateKey) };
}

/** The inviter's checks of a response, ending with the ISK the two sides share. */
function checkedResponse(state: InviterState, received: unknown, now: number): { response: PairingResponse; isk: Uint8Array } {
  const { invite } = state;
  if (typeof received === 'object' && received !== null && (received as { sessionId?: unknown }).sessionId !== invite.sessionId) {
    throw new PairingIntegrityError('pairing response belongs to a different session');
  }
  const response = verifyHello(received, 'response');
  checkPairingTime(response.createdAt, now, 'response');
  groupKeeper(invite, response);
  const isk = cpaceIsk(state.start, response.share, invite.sessionId, 'initiator');
  if (!checkConfirmationTag(isk, 'responder', invite.sessionId, response.confirm)) throw new PairingPinError(PAIRING_PIN_MISMATCH);
  return { response, isk };
}

/** The inviter's group key, sealed for the joiner once its response proved the same PIN. */
export function sealGroupKey(
  state: InviterState,
  received: unknown,
  current: GroupKey,
  identityPrivateKey: string,
  now: number,
): GroupKeyEnvelope {
  const { invite } = state;
  if (invite.group !== undefined && invite.group.id !== current.id) throw new Error(PAIRING_GROUP_CHANGED);
  const { response, isk } = checkedResponse(state, received, now);
  const unsigned: Omit<GroupKeyEnvelope, 'signature'> = {
    v: PAIRING_VERSION,
    kind: 'group-key',
    sessionId: invite.sessionId,
    createdAt: stamp(now),
    from: invite.device,
    to: response.device,
    confirm: confirmationTag(isk, 'initiator', invite.sessionId),
    blob: sealUnder(isk, invite.sessionId, current),
  };
  return signEnvelope(unsigned, identityPrivateKey);
}

/** The group key the inviter sent, once the envelope is addressed here, signed and confirmed. */
export function openGroupKey(state: JoinerState, invite: PairingInvite, received: unknown, now: number): GroupKey {
  const envelope = checkEnvelopeShape(received);
  if (envelope.sessionId !== invite.sessionId || state.response.sessionId !== invite.sessionId) {
    throw new PairingIntegrityError('pairing envelope belongs to a different session');
  }
  if (envelope.to.id !== state.response.device.id) throw new PairingIntegrityError('pairing envelope is addressed to another device');
  verifyHello(invite, 'invite');
  checkPairingTime(envelope.createdAt, now, 'envelope');
  // An inviter that signs its invites signs its envelopes too: an unsigned one after a version-3 invite
  // is a downgrade, not an older device.
  if (envelope.v >= 3 || invite.v >= 3) {
    if (envelope.signature === undefined) throw new PairingIntegrityError('pairing envelope is unsigned');
    if (!verifySignature(invite.device.identityPublicKey, envelopeSignText(envelope), envelope.signature)) {
      throw new PairingIntegrityError('pairing envelope signature is invalid');
    }
    if (envelope.from.id !== invite.device.id) {
      throw new PairingIntegrityError('pairing envelope came from a device other than the inviter');
    }
  }
  if (!sameText(envelope.confirm, confirmationTag(state.isk, 'initiator', invite.sessionId))) {
    throw new PairingPinError(PAIRING_PIN_MISMATCH);
  }
  return openUnder(state.isk, envelope);
}

/** The joiner's own group key sealed for the inviter, when the joiner's group is the one to keep. */
export function returnOwnGroup(
  state: JoinerState,
  invite: PairingInvite,
  received: unknown,
  own: GroupKey,
  identityPrivateKey: string,
  now: number,
): GroupKeyEnvelope {
  openGroupKey(state, invite, received, now);
  const { response, isk } = state;
  if (groupKeeper(invite, response) !== 'joiner' || own.id !== response.group?.id) throw new Error(PAIRING_GROUP_CHANGED);
  const unsigned: Omit<GroupKeyEnvelope, 'signature'> = {
    v: PAIRING_VERSION,
    kind: 'group-key',
    sessionId: invite.sessionId,
    createdAt: stamp(now),
    from: response.device,
    to: invite.device,
    confirm: confirmationTag(isk, 'responder', invite.sessionId),
    blob: sealUnder(isk, invite.sessionId, own),
  };
  return signEnvelope(unsigned, identityPrivateKey);
}

/** The joiner's group key from its returned envelope, on the inviter. */
export function acceptReturnedGroup(state: InviterState, receivedResponse: unknown, received: unknown, now: number): GroupKey {
  const { invite } = state;
  const response = verifyHello(receivedResponse, 'response');
  checkPairingTime(response.createdAt, now, 'response');
  const returned = checkEnvelopeShape(received);
  checkPairingTime(returned.createdAt, now, 'envelope');
  let joinerKeeps = false;
  try {
    joinerKeeps = groupKeeper(invite, response) === 'joiner';
  } catch {
    joinerKeeps = false;
  }
  const holds =
    response.sessionId === invite.sessionId &&
    returned.sessionId === invite.sessionId &&
    joinerKeeps &&
    returned.from.id === response.device.id &&
    returned.to.id === invite.device.id &&
    returned.v >= 3 &&
    returned.signature !== undefined &&
    verifySignature(response.device.identityPublicKey, envelopeSignText(returned), returned.signature);
  if (!holds) throw new PairingIntegrityError(RETURNED_ENVELOPE_INVALID);
  const isk = cpaceIsk(state.start, response.share, invite.sessionId, 'initiator');
  const expected = confirmationTag(isk, 'responder', invite.sessionId);
  if (!sameText(response.confirm, expected) || !sameText(returned.confirm, expected)) {
    throw new PairingPinError('Pairing verification failed.');
  }
  const group = openUnder(isk, returned);
  if (group.id !== response.group?.id) throw new Error(PAIRING_GROUP_CHANGED);
  return group;
}
