// One pairing from invite to key: the checks of every message, the clock and keeper rules, the link
// text and the shared signature vectors.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { signText, verifySignature } from '../../src/keys/identity.ts';
import { PairingClockError, PairingGroupConflictError, PairingIntegrityError, PairingPinError, pairingErrorText } from '../../src/sync/pairing-errors.ts';
import {
  decodePairingLink,
  encodePairingLink,
  envelopeSignText,
  helloSignText,
  signHello,
  verifyHello,
  type GroupKeyEnvelope,
  type PairingGroup,
  type PairingInvite,
  type PairingResponse,
} from '../../src/sync/pairing-messages.ts';
import { acceptReturnedGroup, answerInvite, makeInvite, openGroupKey, returnOwnGroup, sealGroupKey } from '../../src/sync/pairing-protocol.ts';
import { groupKeeper } from '../../src/sync/pairing-rules.ts';
import { party } from './pairing-fixtures.ts';

const NOW = Date.parse('2026-12-28T12:00:00.000Z');
const MIN = 60_000;
const PIN = '482913';
const inviter = party('linux');
const joiner = party('macos');
const inviterKey = newGroupKey();
const joinerKey = newGroupKey();

const groupOf = (id: string, ...peerIds: string[]): PairingGroup => ({ id, peerIds });

function invited(group: PairingGroup | undefined = groupOf(inviterKey.id), now = NOW) {
  return makeInvite(inviter.device, inviter.identity.privateKey, PIN, now, group);
}

/** Invite, answer and sealed envelope, the way the two devices run them. */
function exchange(options: { joinerPin?: string; joinerGroup?: PairingGroup; inviterGroup?: PairingGroup } = {}) {
  const state = invited(options.inviterGroup);
  const received = decodePairingLink(encodePairingLink(state.invite));
  const joinerState = answerInvite(received, joiner.device, joiner.identity.privateKey, options.joinerPin ?? PIN, NOW + 1000, options.joinerGroup);
  return { state, joinerState };
}

describe('pairing protocol', () => {
  it('moves the inviter’s group key to the joiner', () => {
    const { state, joinerState } = exchange();
    expect(state.invite.sessionId).toMatch(/^[0-9a-f]{12}$/u);
    const response = decodePairingLink(encodePairingLink(joinerState.response));
    const envelope = sealGroupKey(state, response, inviterKey, inviter.identity.privateKey, NOW + 2000);
    expect(Object.keys(envelope)).toEqual(['v', 'kind', 'sessionId', 'createdAt', 'from', 'to', 'confirm', 'blob', 'signature']);
    expect(JSON.stringify(envelope)).not.toContain(inviterKey.key);
    const opened = openGroupKey(joinerState, state.invite, decodePairingLink(encodePairingLink(envelope)), NOW + 3000);
    expect(opened).toEqual(inviterKey);
  });

  it('fails at the inviter on a wrong PIN, and sends nothing', () => {
    const { state, joinerState } = exchange({ joinerPin: '482914' });
    expect(() => sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW)).toThrow(PairingPinError);
  });

  it.each([
    ['an invite 9 minutes old', 'invite', -9 * MIN, null],
    ['an invite 10 minutes 1 second old', 'invite', -(10 * MIN + 1000), 'This pairing code has expired. Start again on the other device.'],
    ['a response 61 seconds ahead', 'response', 61_000, null],
    ['a response 5 minutes 30 seconds ahead', 'response', 5.5 * MIN, 'clock is 6 minutes ahead of this one'],
    ['a response 90 minutes ahead', 'response', 90 * MIN, 'clock is 2 hours ahead of this one'],
    ['a response 1 hour ahead', 'response', 60 * MIN, 'clock is 1 hour ahead of this one'],
    ['a response 3 days ahead', 'response', 3 * 24 * 60 * MIN, 'clock is 3 days ahead of this one'],
  ] as const)('applies the clock rule to %s', (_name, what, offset, failure) => {
    const run = () => {
      if (what === 'invite') {
        const state = invited(undefined, NOW + offset);
        return answerInvite(state.invite, joiner.device, joiner.identity.privateKey, PIN, NOW, undefined);
      }
      // The joiner's clock runs ahead: it made the invite look fresh, and stamps its response ahead.
      const state = invited(undefined, NOW + offset);
      const joinerState = answerInvite(state.invite, joiner.device, joiner.identity.privateKey, PIN, NOW + offset, undefined);
      return sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    };
    if (failure === null) expect(run).not.toThrow();
    else expect(run).toThrow(expect.objectContaining({ name: 'PairingClockError', message: expect.stringContaining(failure) }));
  });

  it('refuses a response without a usable time', () => {
    const { state, joinerState } = exchange();
    const response = signHello<PairingResponse>({ ...joinerState.response, createdAt: 'yesterday' }, joiner.identity.privateKey);
    expect(() => sealGroupKey(state, response, inviterKey, inviter.identity.privateKey, NOW)).toThrow(
      new PairingIntegrityError('pairing response has no usable timestamp'),
    );
    expect(PairingClockError.name).toBe('PairingClockError');
  });

  const inviterId = inviter.device.id;
  const joinerId = joiner.device.id;
  it.each([
    ['no group against a joiner with others', undefined, groupOf('J', inviterId, 'other'), 'Update the other device'],
    ['no group against a joiner alone', undefined, groupOf('J', inviterId), 'inviter'],
    ['neither with a group', undefined, undefined, 'inviter'],
    ['the same group', groupOf('G', 'a', joinerId), groupOf('G', 'b', inviterId), 'inviter'],
    ['both with others', groupOf('I', joinerId, 'x'), groupOf('J', inviterId, 'y'), 'These devices belong to different existing sync groups'],
    ['only the joiner with others', groupOf('I', joinerId), groupOf('J', inviterId, 'y'), 'joiner'],
    ['only the inviter with others', groupOf('I', 'x'), groupOf('J'), 'inviter'],
  ] as const)('decides whose group survives: %s', (_name, inviterGroup, joinerGroup, outcome) => {
    const invite = { device: inviter.device, ...(inviterGroup ? { group: inviterGroup } : {}) } as PairingInvite;
    const response = { device: joiner.device, ...(joinerGroup ? { group: joinerGroup } : {}) } as PairingResponse;
    if (outcome === 'inviter' || outcome === 'joiner') expect(groupKeeper(invite, response)).toBe(outcome);
    else expect(() => groupKeeper(invite, response)).toThrow(outcome);
    if (outcome.startsWith('These')) expect(() => groupKeeper(invite, response)).toThrow(PairingGroupConflictError);
  });

  it('refuses an answer when the keeper rule fails', () => {
    const state = invited(groupOf(inviterKey.id, joinerId, 'x'));
    expect(() => answerInvite(state.invite, joiner.device, joiner.identity.privateKey, PIN, NOW, groupOf(joinerKey.id, inviterId, 'y'))).toThrow(
      PairingGroupConflictError,
    );
  });

  type Tamper = (envelope: GroupKeyEnvelope) => unknown;
  const stranger = party();
  it.each<[string, Tamper, string]>([
    ['addressed to another device', (e) => ({ ...e, to: stranger.device }), 'pairing envelope is addressed to another device'],
    ['of another session', (e) => ({ ...e, sessionId: 'ffffffffffff' }), 'pairing envelope belongs to a different session'],
    ['unsigned', ({ signature: _unused, ...e }) => e, 'pairing envelope is unsigned'],
    ['unsigned as version 2 after a version-3 invite', ({ signature: _unused, ...e }) => ({ ...e, v: 2 }), 'pairing envelope is unsigned'],
    ['with a broken signature', (e) => ({ ...e, createdAt: new Date(NOW + 5).toISOString() }), 'pairing envelope signature is invalid'],
    ['from another sender', (e) => ({ ...e, from: stranger.device }), 'pairing envelope signature is invalid'],
    ['missing its blob', ({ blob: _unused, ...e }) => e, 'pairing envelope is malformed'],
  ])('refuses an envelope %s as unverified', (_name, tamper, message) => {
    const { state, joinerState } = exchange();
    const envelope = sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    const open = () => openGroupKey(joinerState, state.invite, tamper(envelope), NOW);
    expect(open).toThrow(new PairingIntegrityError(message));
    let caught: unknown;
    try {
      open();
    } catch (error) {
      caught = error;
    }
    expect(pairingErrorText(caught)).toBe('Pairing couldn’t be verified. Make a new code on the other device and try again.');
  });

  it('refuses an envelope whose tag is not the inviter’s', () => {
    const { state, joinerState } = exchange();
    const envelope = sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    const other = exchange();
    expect(() => openGroupKey(other.joinerState, other.state.invite, { ...envelope, sessionId: other.state.invite.sessionId }, NOW)).toThrow();
    const swapped = { ...envelope, confirm: joinerState.response.confirm };
    const resigned = { ...swapped, signature: signText(inviter.identity.privateKey, envelopeSignText(swapped)) };
    expect(() => openGroupKey(joinerState, state.invite, resigned, NOW)).toThrow(PairingPinError);
  });

  it('refuses a response of another session or with a forged device id', () => {
    const { state, joinerState } = exchange();
    const seal = (response: unknown) => () => sealGroupKey(state, response, inviterKey, inviter.identity.privateKey, NOW);
    expect(seal({ ...joinerState.response, sessionId: '000000000000' })).toThrow('pairing response belongs to a different session');
    expect(seal({ ...joinerState.response, device: { ...joiner.device, id: 'AAAAAAAAAAAA' } })).toThrow(
      'pairing response device id does not match its key',
    );
    expect(seal({ ...joinerState.response, share: invited().start.share })).toThrow('pairing response signature is invalid');
    expect(seal('text')).toThrow('pairing response is malformed');
  });

  it('refuses to seal once the inviter’s group changed', () => {
    const { state, joinerState } = exchange();
    expect(() => sealGroupKey(state, joinerState.response, newGroupKey(), inviter.identity.privateKey, NOW)).toThrow(
      'The pairing group changed. Start pairing again.',
    );
  });

  it('still answers a version-2 invite, with a version-3 response', () => {
    const state = invited(undefined);
    const { signature: _unused, createdAt: _created, ...rest } = state.invite;
    const old = signHello<PairingInvite>({ ...rest, v: 2, createdAt: new Date(NOW).toISOString() }, inviter.identity.privateKey);
    expect(helloSignText(old)).not.toContain(old.createdAt);
    const decoded = decodePairingLink(encodePairingLink(old));
    const joinerState = answerInvite(decoded, joiner.device, joiner.identity.privateKey, PIN, NOW, undefined);
    expect(joinerState.response.v).toBe(3);
    const envelope = sealGroupKey({ ...state, invite: old }, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    expect(openGroupKey(joinerState, old, envelope, NOW)).toEqual(inviterKey);
    // An older inviter's envelope carries no signature and rests on its confirmation tag.
    const { signature: _none, ...unsigned } = envelope;
    expect(openGroupKey(joinerState, old, { ...unsigned, v: 2 }, NOW)).toEqual(inviterKey);
    expect(() => openGroupKey(joinerState, old, { ...unsigned, v: 2, confirm: joinerState.response.confirm }, NOW)).toThrow(PairingPinError);
  });

  it('returns the joiner’s group when it is the one to keep', () => {
    const { state, joinerState } = exchange({
      inviterGroup: groupOf(inviterKey.id, joinerId),
      joinerGroup: groupOf(joinerKey.id, inviterId, 'other'),
    });
    const envelope = sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    const returned = returnOwnGroup(joinerState, state.invite, envelope, joinerKey, joiner.identity.privateKey, NOW);
    expect(acceptReturnedGroup(state, joinerState.response, decodePairingLink(encodePairingLink(returned)), NOW)).toEqual(joinerKey);
    // Not from the joiner, or under another key: refused.
    const forged = { ...returned, from: stranger.device };
    expect(() => acceptReturnedGroup(state, joinerState.response, forged, NOW)).toThrow('Returned pairing envelope is invalid.');
    expect(() => returnOwnGroup(joinerState, state.invite, envelope, newGroupKey(), joiner.identity.privateKey, NOW)).toThrow(
      'The pairing group changed. Start pairing again.',
    );
  });

  it('refuses to return a group the keeper rule does not keep', () => {
    const { state, joinerState } = exchange();
    const envelope = sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, NOW);
    expect(() => returnOwnGroup(joinerState, state.invite, envelope, joinerKey, joiner.identity.privateKey, NOW)).toThrow(
      'The pairing group changed. Start pairing again.',
    );
  });

  it.each([
    ['another prefix', 'vondo-link:abc', 'That isn’t a Vondo pairing link. Copy it again from the other device.'],
    ['a newer version', encodePairingLink({ v: 4 } as unknown as PairingInvite), 'This pairing code came from a newer version of Vondo.'],
    ['no version', `vondo-pair:${Buffer.from('[1]').toString('base64url')}`, 'newer version'],
    ['bad base64', 'vondo-pair:a', /./],
    ['bad JSON', `vondo-pair:${Buffer.from('{"v":3').toString('base64url')}`, /JSON/],
  ])('refuses a link with %s', (_name, link, message) => {
    expect(() => decodePairingLink(link)).toThrow(message);
  });

  it('reproduces the shared signature vectors', () => {
    const { signatures, cpace } = JSON.parse(readFileSync(new URL('../../../../testdata/pairing.json', import.meta.url), 'utf8')) as {
      cpace: { initiatorTag: string }[];
      signatures: {
        invite: PairingInvite;
        inviteSignText: string;
        responseV2: PairingResponse;
        responseV2SignText: string;
        envelopeSignText: string;
        envelopeSignature: string;
      };
    };
    expect(helloSignText(signatures.invite)).toBe(signatures.inviteSignText);
    expect(verifyHello(signatures.invite, 'invite')).toBe(signatures.invite);
    expect(helloSignText(signatures.responseV2)).toBe(signatures.responseV2SignText);
    expect(verifyHello(signatures.responseV2, 'response')).toBe(signatures.responseV2);
    const envelope = {
      sessionId: signatures.invite.sessionId,
      createdAt: '2026-12-28T12:00:06.000Z',
      from: signatures.invite.device,
      to: signatures.responseV2.device,
      confirm: cpace[0]?.initiatorTag ?? '',
    };
    expect(envelopeSignText(envelope as GroupKeyEnvelope)).toBe(signatures.envelopeSignText);
    expect(verifySignature(signatures.invite.device.identityPublicKey, signatures.envelopeSignText, signatures.envelopeSignature)).toBe(true);
  });
});
