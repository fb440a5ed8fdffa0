// The LAN side of the pairing slots, between two fake LAN adapters on one imagined network; plus the
// slot names and the session tag every device must derive alike.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { lanDiscoveryTag } from '../../src/keys/peers.ts';
import {
  acceptPairFrame,
  decodePairingPeerMessage,
  encodePairingPeerMessage,
  pairingDiscoveryTag,
  pairingSlotId,
  type PairFrame,
} from '../../src/sync/pairing-frames.ts';
import type { PairingSlotName } from '../../src/sync/pairing-exchange.ts';
import { LanPairingRendezvous } from '../../src/sync/pairing-lan.ts';
import { lanNetwork } from './fake-lan.ts';

const SESSION = '0a1b2c3d4e5f';
const TAG = pairingDiscoveryTag(SESSION);
const SLOT = pairingSlotId(SESSION, 'response');

/** Lets every queued delivery of the fake network run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

function pair(options: { group?: boolean } = {}) {
  const network = lanNetwork();
  const group = options.group === false ? null : newGroupKey();
  const events: { who: string; event: string; fields: Record<string, unknown> }[] = [];
  const side = (name: string) => {
    const lan = network.adapter(name);
    const rendezvous = new LanPairingRendezvous(SESSION, lan, { group, onDebug: (event, fields) => events.push({ who: name, event, fields }) });
    return { lan, rendezvous };
  };
  return { network, group, events, a: side('a'), b: side('b') };
}

describe('LAN pairing rendezvous', () => {
  it('holds a push that comes before any wait, and hands it to the first wait', async () => {
    const { a, b, events } = pair();
    await a.rendezvous.start('device-a');
    await b.rendezvous.start('device-b');
    a.rendezvous.publish(SLOT, 'the response');
    await settle();
    await expect(b.rendezvous.wait(SLOT, new AbortController().signal)).resolves.toBe('the response');
    expect(events).toContainEqual({ who: 'b', event: 'pairing.lan.wait.hit', fields: { session: SESSION, slot: SLOT, cached: true } });
  });

  it('replays what is served and waited on when a device connects', async () => {
    const { a, b, network } = pair();
    const invite = pairingSlotId(SESSION, 'invite');
    await a.rendezvous.start('device-a');
    a.rendezvous.publish(invite, 'the invite');
    const waiting = a.rendezvous.wait(SLOT, new AbortController().signal);
    await settle();
    network.frames.length = 0; // those reached nobody
    await b.rendezvous.start('device-b');
    await settle();
    const fromA = network.frames.filter((entry) => entry.from === 'a').map((entry) => [entry.frame.t, entry.frame.slot]);
    expect(fromA).toEqual(expect.arrayContaining([['pair-hello', undefined], ['pair-push', invite], ['pair-pull', SLOT]]));
    await expect(b.rendezvous.wait(invite, new AbortController().signal)).resolves.toBe('the invite');
    b.rendezvous.publish(SLOT, 'the response');
    await expect(waiting).resolves.toBe('the response');
  });

  it('answers a pull only for a slot it serves', async () => {
    const { b, network } = pair();
    await b.rendezvous.start('device-b');
    b.rendezvous.publish(SLOT, 'served');
    network.frames.length = 0;
    const pull = (slot: string) => encodePairingPeerMessage({ t: 'pair-pull', v: 2, discoveryTag: TAG, slot });
    b.lan.inject(pull(pairingSlotId(SESSION, 'envelope')));
    b.lan.inject(pull(SLOT));
    await settle();
    expect(network.frames).toEqual([{ from: 'b', frame: { t: 'pair-push', v: 2, discoveryTag: TAG, slot: SLOT, payload: 'served' } }]);
  });

  it('delivers two identical pushes once, and a changed text again', async () => {
    const { a, b } = pair();
    await a.rendezvous.start('device-a');
    await b.rendezvous.start('device-b');
    await settle();
    const first = b.rendezvous.wait(SLOT, new AbortController().signal);
    a.rendezvous.publish(SLOT, 'same');
    await expect(first).resolves.toBe('same');
    const again = new AbortController();
    const second = b.rendezvous.wait(SLOT, again.signal);
    a.rendezvous.publish(SLOT, 'same');
    await settle();
    again.abort();
    await expect(second).resolves.toBeNull();
    const third = b.rendezvous.wait(SLOT, new AbortController().signal);
    a.rendezvous.publish(SLOT, 'changed');
    await expect(third).resolves.toBe('changed');
  });

  const push = (fields: Partial<Record<keyof PairFrame | 'payload' | 'slot', unknown>>) =>
    encodePairingPeerMessage({ t: 'pair-push', v: 2, discoveryTag: TAG, slot: SLOT, payload: 'forged', ...fields } as PairFrame);
  it.each([
    ['version 1', push({ v: 1 }), 'pair-push'],
    ['another session’s tag', push({ discoveryTag: pairingDiscoveryTag('ffffffffffff') }), 'pair-push'],
    ['an empty slot', push({ slot: '' }), 'pair-push'],
    ['a payload that is not text', push({ payload: 7 }), 'pair-push'],
    ['an unknown kind', push({ t: 'pair-drop' }), 'pair-drop'],
    ['a list', Uint8Array.of(4, 0x91, 0x01), 'invalid'],
    ['bytes that are no MessagePack', Uint8Array.of(4, 0xc1), null],
    ['another peer message kind', Uint8Array.of(2, 1, 65), null],
  ])('ignores a frame with %s', async (_name, bytes, kind) => {
    const { a, events } = pair();
    await a.rendezvous.start('device-a');
    const wait = new AbortController();
    const pending = a.rendezvous.wait(SLOT, wait.signal);
    a.lan.inject(bytes);
    await settle();
    wait.abort();
    await expect(pending).resolves.toBeNull();
    const ignored = events.filter((entry) => entry.event === 'pairing.lan.frame.ignored');
    expect(ignored.map((entry) => entry.fields.kind)).toEqual(kind === null ? [] : [kind]);
  });

  it('claims the transport by retagging, and gives the group its tag back on stop', async () => {
    const { a, group } = pair();
    await a.lan.start({ deviceId: 'device-a', discoveryTag: 'group-tag' });
    await a.rendezvous.start('device-a');
    expect(a.lan.tag()).toBe(TAG);
    await a.rendezvous.stop();
    expect(a.lan.tag()).toBe(lanDiscoveryTag(group ?? newGroupKey()));
    expect(a.lan.calls).toEqual(['start group-tag', `retag ${TAG}`, `retag ${lanDiscoveryTag(group ?? newGroupKey())}`]);
  });

  it.each([
    ['without restoring the group', { group: true }, false],
    ['without a group key', { group: false }, true],
  ])('stops the transport on stop %s', async (_name, options, restore) => {
    const { a } = pair(options);
    await a.rendezvous.start('device-a');
    await a.rendezvous.stop(restore);
    expect(a.lan.calls).toEqual([`retag ${TAG}`, `start ${TAG}`, 'stop']);
    expect(a.lan.tag()).toBeNull();
  });

  it('undoes its start and passes the error on when the transport will not start', async () => {
    const { a, events } = pair();
    a.lan.failNext = { start: new Error('no listener') };
    await expect(a.rendezvous.start('device-a')).rejects.toThrow('no listener');
    expect(a.rendezvous.started).toBe(false);
    expect(a.lan.calls.at(-1)).toBe('stop');
    expect(events.map((entry) => entry.event)).toEqual(['pairing.lan.start', 'pairing.lan.retag.failed', 'pairing.lan.start.failed']);
    a.rendezvous.publish(SLOT, 'after the failure');
    expect(await a.lan.broadcast(new Uint8Array(0))).toBe(0);
  });

  it('resolves a wait with nothing when its signal is already aborted', async () => {
    const { a } = pair();
    await a.rendezvous.start('device-a');
    await expect(a.rendezvous.wait(SLOT, AbortSignal.abort())).resolves.toBeNull();
  });
});

describe('pairing frames and slots', () => {
  it('reproduces the shared slot ids and session tag', () => {
    const { rendezvous } = JSON.parse(readFileSync(new URL('../../../../testdata/pairing.json', import.meta.url), 'utf8')) as {
      rendezvous: { sessionId: string; discoveryTag: string; slotIds: Record<PairingSlotName, string> };
    };
    expect(pairingDiscoveryTag(rendezvous.sessionId)).toBe(rendezvous.discoveryTag);
    for (const [name, id] of Object.entries(rendezvous.slotIds)) expect(pairingSlotId(rendezvous.sessionId, name as PairingSlotName)).toBe(id);
  });

  it('keeps only the named fields of an accepted frame', () => {
    const bytes = encodePairingPeerMessage({ t: 'pair-pull', v: 2, discoveryTag: TAG, slot: SLOT, extra: true } as PairFrame);
    expect(acceptPairFrame(decodePairingPeerMessage(bytes)?.frame, TAG)).toEqual({ t: 'pair-pull', v: 2, discoveryTag: TAG, slot: SLOT });
  });
});
