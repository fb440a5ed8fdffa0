// The steps after the envelope over a shared slot table: the joiner's group going back, the receipt and
// the refusal; and what a failed pairing shows.
import { describe, expect, it, vi } from 'vitest';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import {
  awaitPairingReceipt,
  declinePairing,
  exchangeOwnGroup,
  receiveReturnedGroup,
  type PairingSlots,
} from '../../src/sync/pairing-exchange.ts';
import { PairingGroupChangeError, PairingIntegrityError, pairingErrorText } from '../../src/sync/pairing-errors.ts';
import { encodePairingLink } from '../../src/sync/pairing-messages.ts';
import { answerInvite, makeInvite, sealGroupKey } from '../../src/sync/pairing-protocol.ts';
import { markRecoveryRequired, otherPairedDevices, pairingGroupOf } from '../../src/sync/pairing-rules.ts';
import { deviceRecord, memorySlots, party } from './pairing-fixtures.ts';

const PIN = '271828';
const inviter = party('linux');
const joiner = party('android');

/** Both sides up to the sealed envelope; the joiner has another peer when `joinerKeeps`. */
function sealed(joinerKeeps: boolean) {
  const inviterKey = newGroupKey();
  const joinerKey = newGroupKey();
  const now = Date.now();
  const state = makeInvite(inviter.device, inviter.identity.privateKey, PIN, now, { id: inviterKey.id, peerIds: [joiner.device.id] });
  const peers = joinerKeeps ? [inviter.device.id, 'someone-else'] : [inviter.device.id];
  const joinerState = answerInvite(state.invite, joiner.device, joiner.identity.privateKey, PIN, now, { id: joinerKey.id, peerIds: peers });
  const envelope = sealGroupKey(state, joinerState.response, inviterKey, inviter.identity.privateKey, now);
  return { inviterKey, joinerKey, state, joinerState, envelope };
}

const never = new AbortController().signal;

describe('pairing exchange', () => {
  it.each([
    ['the inviter’s group survives', false],
    ['the joiner’s group survives', true],
  ])('leaves both sides with one key when %s', async (_name, joinerKeeps) => {
    const { inviterKey, joinerKey, state, joinerState, envelope } = sealed(joinerKeeps);
    const slots = memorySlots();
    const adopted: GroupKey[] = [];
    const [inviterSide, joinerSide] = await Promise.all([
      receiveReturnedGroup(state, joinerState.response, slots, async (key) => void adopted.push(key), never),
      exchangeOwnGroup(joinerState, state.invite, envelope, joinerKey, joiner.identity.privateKey, slots, never),
    ]);
    const kept = joinerKeeps ? joinerKey : inviterKey;
    expect(joinerSide).toEqual(kept);
    expect(inviterSide).toEqual(joinerKeeps ? joinerKey : null);
    expect(adopted).toEqual(joinerKeeps ? [joinerKey] : []);
    if (joinerKeeps) expect(slots.texts.get('group-accepted')).toBe(slots.texts.get('group-return'));
  });

  it('fails the joiner when the inviter confirms another text, and the inviter on a timeout', async () => {
    const { joinerKey, state, joinerState, envelope } = sealed(true);
    const slots = memorySlots();
    await slots.publish('group-accepted', 'vondo-pair:other');
    await expect(exchangeOwnGroup(joinerState, state.invite, envelope, joinerKey, joiner.identity.privateKey, slots, never)).rejects.toThrow(
      'The other device did not confirm the existing sync group. Try again.',
    );
    const aborted = AbortSignal.abort();
    await expect(receiveReturnedGroup(state, joinerState.response, memorySlots(), async () => undefined, aborted)).rejects.toThrow(
      'Pairing timed out before the existing sync group was received. Try again.',
    );
    const wrongKind = memorySlots();
    await wrongKind.publish('group-return', encodePairingLink(state.invite));
    await expect(receiveReturnedGroup(state, joinerState.response, wrongKind, async () => undefined, never)).rejects.toThrow(
      'Unexpected pairing payload.',
    );
  });

  it('refuses a tampered returned group before adopting it', async () => {
    const { state, joinerState, envelope } = sealed(true);
    const slots = memorySlots();
    await slots.publish('group-return', encodePairingLink({ ...envelope, from: joiner.device, to: inviter.device }));
    const adopt = vi.fn(async () => undefined);
    await expect(receiveReturnedGroup(state, joinerState.response, slots, adopt, never)).rejects.toThrow(PairingIntegrityError);
    expect(adopt).not.toHaveBeenCalled();
    expect(slots.texts.has('group-accepted')).toBe(false);
  });

  it.each([
    ['a receipt', [['receipt', 'anything']], 'confirmed'],
    ['a refusal naming the envelope', [['declined', 'ENVELOPE']], 'declined'],
    ['a refusal naming another text', [['declined', 'forged']], 'silent'],
    ['nothing', [], 'silent'],
  ] as const)('reads %s as %s', async (_name, published, outcome) => {
    const slots = memorySlots();
    for (const [slot, text] of published) await slots.publish(slot, text);
    await expect(awaitPairingReceipt('ENVELOPE', slots, undefined, 50)).resolves.toBe(outcome);
  });

  it('gives up on the receipt after its time and stops both waits', async () => {
    vi.useFakeTimers();
    try {
      const signals: AbortSignal[] = [];
      const slots: PairingSlots = {
        publish: async () => undefined,
        wait: (_slot, signal) => {
          signals.push(signal);
          return new Promise((resolve) => signal.addEventListener('abort', () => resolve(null)));
        },
      };
      const outcome = awaitPairingReceipt('ENVELOPE', slots);
      await vi.advanceTimersByTimeAsync(7999);
      expect(signals.some((signal) => signal.aborted)).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await expect(outcome).resolves.toBe('silent');
      expect(signals.every((signal) => signal.aborted)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('declines without failing when the slot cannot be written', async () => {
    const slots = memorySlots();
    await declinePairing('ENVELOPE', slots);
    expect(slots.texts.get('declined')).toBe('ENVELOPE');
    await expect(declinePairing('ENVELOPE', { ...slots, publish: () => Promise.reject(new Error('offline')) })).resolves.toBeUndefined();
  });
});

describe('pairing devices and texts', () => {
  const devices = [
    deviceRecord('self', 'This one', { isCurrent: true }),
    deviceRecord('zed', 'Zed'),
    deviceRecord('amy', 'Amy', { trustState: 'recovery-required', online: false }),
    deviceRecord('gone', 'Gone', { trustState: 'revoked' }),
    deviceRecord('new', 'New', { paired: false }),
    deviceRecord('peer', 'Peer'),
  ];

  it('names the group and the other paired devices', () => {
    expect(pairingGroupOf({ id: 'G', key: '' }, devices)).toEqual({ id: 'G', peerIds: ['amy', 'peer', 'zed'] });
    expect(pairingGroupOf(null, devices)).toBeUndefined();
    expect(otherPairedDevices(devices, 'peer').map((device) => device.id)).toEqual(['zed', 'amy']);
    expect(markRecoveryRequired([deviceRecord('zed', 'Zed')])).toEqual([deviceRecord('zed', 'Zed', { online: false, trustState: 'recovery-required' })]);
  });

  it.each([
    [['Amy'], 'paired with Amy. Joining', 'so it will stop syncing here unless it is already'],
    [['Amy', 'Bo'], 'paired with Amy and Bo. Joining', 'so they will stop syncing here unless they are already'],
    [['Amy', 'Bo', 'Cy'], 'paired with Amy, Bo and Cy. Joining', 'they are already'],
  ])('lists %j in the group change message', (names, list, verb) => {
    const error = new PairingGroupChangeError(names.map((name) => deviceRecord(name, name)));
    expect(error.name).toBe('PairingGroupChangeError');
    expect(error.devices).toHaveLength(names.length);
    expect(error.message).toContain(list);
    expect(error.message).toContain(verb);
    expect(error.message).toContain('joining.\n\nTo add a device');
  });

  it.each([
    [new PairingIntegrityError('pairing invite signature is invalid'), 'Pairing couldn’t be verified. Make a new code on the other device and try again.'],
    [new Error('The pairing group changed. Start pairing again.'), 'The pairing group changed. Start pairing again.'],
    ['a rejection text', 'a rejection text'],
    [new Error(''), 'FALLBACK'],
    [undefined, 'FALLBACK'],
  ])('shows %s as %s', (error, text) => {
    expect(pairingErrorText(error, 'FALLBACK')).toBe(text);
  });
});
