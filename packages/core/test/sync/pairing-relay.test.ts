// The relay's side of the pairing slots against the double of its pairing endpoint on 127.0.0.1 (Node's
// own fetch), both ways together, finding an invite, and a whole exchange through the double.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { lanDiscoveryTag } from '../../src/keys/peers.ts';
import { awaitPairingReceipt, exchangeOwnGroup, receiveReturnedGroup, type PairingSlots } from '../../src/sync/pairing-exchange.ts';
import { inviteSlotId, pairingDiscoveryTag, pairingSlotId } from '../../src/sync/pairing-frames.ts';
import { decodePairingLink, encodePairingLink, type GroupKeyEnvelope, type PairingInvite, type PairingResponse } from '../../src/sync/pairing-messages.ts';
import { answerInvite, makeInvite, sealGroupKey } from '../../src/sync/pairing-protocol.ts';
import { RELAY_REFUSED, RELAY_UNREACHABLE, relayPairingClient, type RelayPairingClient } from '../../src/sync/pairing-relay.ts';
import { pairingRoads, type PairingRoads } from '../../src/sync/pairing-rendezvous.ts';
import { normalizeRelayUrl, pairingBaseUrl, readRelayEndpoints } from '../../src/sync/relay-endpoints.ts';
import { lanNetwork } from './fake-lan.ts';
import { party } from './pairing-fixtures.ts';
import { closedLoopbackUrl, startRelayDouble, type RelayDouble } from './relay-double.ts';

let double: RelayDouble;
let closed: string;
beforeAll(async () => {
  double = await startRelayDouble();
  closed = await closedLoopbackUrl();
});
afterAll(() => double.close());

const SESSION = 'c0ffee123456';
const slot = (name: Parameters<typeof pairingSlotId>[1], session = SESSION) => pairingSlotId(session, name);

function roadsOver(baseUrl: string, lan = lanNetwork().adapter('solo'), group = newGroupKey()) {
  const warnings: string[] = [];
  const roads = pairingRoads({
    lan,
    currentGroup: () => group,
    deviceId: () => 'this-device',
    relay: relayPairingClient({ baseUrl }),
    debug: () => undefined,
    warn: (event) => warnings.push(event),
  });
  return { roads, warnings, lan, group };
}

describe('relay pairing client', () => {
  it('publishes on the third attempt after two refusals, 400 and 800 ms apart', async () => {
    double.refusePublishes(2);
    const started = performance.now();
    await relayPairingClient({ baseUrl: double.baseUrl }).publish(slot('invite'), 'third time');
    expect(performance.now() - started).toBeGreaterThanOrEqual(1150);
    expect(double.posts.at(-1)).toEqual({ slot: slot('invite'), payload: 'third time' });
  });

  it.each([
    ['an unreachable relay', () => closed, undefined, RELAY_UNREACHABLE],
    ['a refusal with an error text', () => double.baseUrl, 'slot taken', 'slot taken'],
    ['a refusal without one', () => double.baseUrl, undefined, RELAY_REFUSED],
  ])('fails after three attempts with %s', async (_name, base, error, message) => {
    double.refusePublishes(3, 409, error);
    await expect(relayPairingClient({ baseUrl: base() }).publish(slot('response'), 'refused')).rejects.toThrow(message);
    double.refusePublishes(0);
  });

  it('hands a text published by one client to another’s poll within one interval', async () => {
    const waiting = relayPairingClient({ baseUrl: double.baseUrl }).poll(slot('envelope'), new AbortController().signal);
    await vi.waitUntil(() => double.gets.includes(slot('envelope')), { timeout: 5000 });
    const published = performance.now();
    await relayPairingClient({ baseUrl: double.baseUrl }).publish(slot('envelope'), 'sealed key');
    await expect(waiting).resolves.toBe('sealed key');
    expect(performance.now() - published).toBeLessThan(2500);
  });

  it('sends nothing for a poll started with an aborted signal, and swallows failures while polling', async () => {
    const before = double.gets.length;
    await expect(relayPairingClient({ baseUrl: double.baseUrl }).poll(slot('receipt'), AbortSignal.abort())).resolves.toBeNull();
    expect(double.gets.length).toBe(before);
    const stop = new AbortController();
    const refused = relayPairingClient({ baseUrl: closed }).poll(slot('receipt'), stop.signal);
    stop.abort();
    await expect(refused).resolves.toBeNull();
    await expect(relayPairingClient({ baseUrl: closed }).fetchSlot('ABCDEF')).resolves.toBeNull();
  });

  it('looks every 2 seconds and ends the poll after 5 minutes', async () => {
    vi.useFakeTimers();
    try {
      let gets = 0;
      const client = relayPairingClient({
        baseUrl: 'http://127.0.0.1:1',
        fetch: async () => {
          gets += 1;
          return new Response('{}', { status: 404 });
        },
      });
      let result: string | null | undefined;
      void client.poll('slot', new AbortController().signal).then((text) => (result = text));
      await vi.advanceTimersByTimeAsync(1999);
      expect(gets).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(gets).toBe(2);
      await vi.advanceTimersByTimeAsync(300_000);
      expect(result).toBeNull();
      expect(gets).toBe(150);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('pairing on both ways', () => {
  it('publishes over the LAN alone when the relay is down, and says so', async () => {
    const network = lanNetwork();
    const inviter = roadsOver(closed, network.adapter('inviter'));
    const joiner = roadsOver(closed, network.adapter('joiner'));
    const ours = inviter.roads.openPairingRendezvous(SESSION);
    const theirs = joiner.roads.openPairingRendezvous(SESSION);
    await ours.start('inviter');
    await theirs.start('joiner');
    const lanOnly: unknown[] = [];
    await inviter.roads.publishPairingText('the invite', slot('invite'), ours, (error) => lanOnly.push(error));
    expect(lanOnly).toEqual([new Error(RELAY_UNREACHABLE)]);
    expect(inviter.warnings).toEqual(['pairing.publish.lan_only']);
    await expect(joiner.roads.awaitPairingSlot(theirs, slot('invite'), new AbortController().signal)).resolves.toBe('the invite');
    await expect(inviter.roads.publishPairingText('no way', slot('response'), null)).rejects.toThrow(RELAY_UNREACHABLE);
  });

  it('takes the relay’s text while the LAN stays silent, and stops the LAN wait', async () => {
    const { roads } = roadsOver(double.baseUrl);
    const rendezvous = roads.openPairingRendezvous(SESSION);
    await rendezvous.start('this-device');
    await relayPairingClient({ baseUrl: double.baseUrl }).publish(slot('group-return'), 'from the relay');
    await expect(roads.awaitPairingSlot(rendezvous, slot('group-return'), new AbortController().signal)).resolves.toBe('from the relay');
    await rendezvous.stop();
  });

  it('gives up finding an invite after 12 seconds, and hands the transport back', async () => {
    vi.useFakeTimers();
    try {
      const group = newGroupKey();
      const lan = lanNetwork().adapter('joiner');
      await lan.start({ deviceId: 'this-device', discoveryTag: lanDiscoveryTag(group) });
      const silent: RelayPairingClient = { publish: async () => undefined, fetchSlot: async () => null, poll: async () => null };
      const roads = pairingRoads({ lan, currentGroup: () => group, deviceId: () => 'this-device', relay: silent, debug: () => undefined });
      let found: string | null | undefined;
      void roads.findInvite('C0FFEE123456', inviteSlotId(SESSION)).then((text) => (found = text));
      await vi.advanceTimersByTimeAsync(11_999);
      expect(found).toBeUndefined();
      expect(lan.tag()).toBe(pairingDiscoveryTag(SESSION));
      await vi.advanceTimersByTimeAsync(1);
      expect(found).toBeNull();
      expect(lan.tag()).toBe(lanDiscoveryTag(group));
    } finally {
      vi.useRealTimers();
    }
  });

  it('finds an invite on the LAN, or through the relay by its short code', async () => {
    const network = lanNetwork();
    const inviter = roadsOver(double.baseUrl, network.adapter('inviter'));
    const served = inviter.roads.openPairingRendezvous('aaaaaabbbbbb');
    await served.start('inviter');
    served.publish(inviteSlotId('aaaaaabbbbbb'), 'invite on the LAN');
    const joiner = roadsOver(closed, network.adapter('joiner'));
    await expect(joiner.roads.findInvite('AAAAAABBBBBB', inviteSlotId('aaaaaabbbbbb'))).resolves.toBe('invite on the LAN');
    await served.stop();
    await relayPairingClient({ baseUrl: double.baseUrl }).publish(inviteSlotId('dddddd000000'), 'invite online');
    const code = inviteSlotId('dddddd000000').slice(0, 6).toUpperCase();
    const online = roadsOver(double.baseUrl, lanNetwork().adapter('alone'));
    await expect(online.roads.findInvite(code, code)).resolves.toBe('invite online');
    expect(online.lan.tag()).toBe(lanDiscoveryTag(online.group));
  });

  it('leaves both devices with one key after a whole exchange through the relay', async () => {
    const inviterParty = party('linux');
    const joinerParty = party('windows');
    const inviterKey = newGroupKey();
    const inviterSide = roadsOver(double.baseUrl).roads;
    const joinerSide = roadsOver(double.baseUrl).roads;
    const slotsOf = (roads: PairingRoads, session: string): PairingSlots => ({
      publish: (name, text) => roads.publishPairingText(text, pairingSlotId(session, name), null),
      wait: (name, signal) => roads.awaitPairingSlot(null, pairingSlotId(session, name), signal),
    });
    const never = new AbortController().signal;

    const state = makeInvite(inviterParty.device, inviterParty.identity.privateKey, '135790', Date.now(), { id: inviterKey.id, peerIds: [] });
    const session = state.invite.sessionId;
    const inviterSlots = slotsOf(inviterSide, session);
    await inviterSlots.publish('invite', encodePairingLink(state.invite));

    const runInviter = async () => {
      const response = decodePairingLink((await inviterSlots.wait('response', never)) ?? '') as PairingResponse;
      const envelope = sealGroupKey(state, response, inviterKey, inviterParty.identity.privateKey, Date.now());
      const text = encodePairingLink(envelope);
      await inviterSlots.publish('envelope', text);
      await receiveReturnedGroup(state, response, inviterSlots, async () => undefined, never);
      return awaitPairingReceipt(text, inviterSlots);
    };
    const runJoiner = async () => {
      const found = await joinerSide.findInvite(session.toUpperCase(), inviteSlotId(session));
      const invite = decodePairingLink(found ?? '') as PairingInvite;
      const joinerState = answerInvite(invite, joinerParty.device, joinerParty.identity.privateKey, '135790', Date.now(), undefined);
      const joinerSlots = slotsOf(joinerSide, invite.sessionId);
      await joinerSlots.publish('response', encodePairingLink(joinerState.response));
      const text = (await joinerSlots.wait('envelope', never)) ?? '';
      const kept = await exchangeOwnGroup(joinerState, invite, decodePairingLink(text) as GroupKeyEnvelope, null, joinerParty.identity.privateKey, joinerSlots, never);
      await joinerSlots.publish('receipt', text);
      return kept;
    };
    const [receipt, joinerKey] = await Promise.all([runInviter(), runJoiner()]);
    expect(receipt).toBe('confirmed');
    expect(joinerKey).toEqual(inviterKey);
  });
});

describe('relay addresses', () => {
  it.each([
    ['relay.example.net:8443', 'wss://relay.example.net:8443/sync', 'https://relay.example.net:8443'],
    ['192.168.1.20:9000', 'ws://192.168.1.20:9000/sync', 'http://192.168.1.20:9000'],
    ['http://localhost:8080/', 'ws://localhost:8080/sync', 'http://localhost:8080'],
    ['ws://relay.example.net', 'wss://relay.example.net/sync', 'https://relay.example.net'],
    ['HTTPS://relay.example.net/sync/', 'wss://relay.example.net/sync', 'https://relay.example.net'],
    ['https://relay.example.net/v2', 'wss://relay.example.net/v2/sync', 'https://relay.example.net/v2'],
    ['172.20.0.5', 'ws://172.20.0.5/sync', 'http://172.20.0.5'],
    ['172.32.0.5', 'wss://172.32.0.5/sync', 'https://172.32.0.5'],
    ['10.0.0.1.example.com', 'wss://10.0.0.1.example.com/sync', 'https://10.0.0.1.example.com'],
  ])('reads %s', (text, relay, pairing) => {
    expect(normalizeRelayUrl(text)).toBe(relay);
    expect(pairingBaseUrl(normalizeRelayUrl(text))).toBe(pairing);
  });

  it.each([
    ['no overrides', {}, 'wss://relay.vondo.app/sync', true, 'https://relay.vondo.app'],
    ['empty overrides', { 'vondo.relayUrl': '', 'vondo.pairingUrl': ' ' }, 'wss://relay.vondo.app/sync', true, 'https://relay.vondo.app'],
    ['a relay override', { 'vondo.relayUrl': '127.0.0.1:4000' }, 'ws://127.0.0.1:4000/sync', false, 'http://127.0.0.1:4000'],
    ['a public http pairing override', { 'vondo.pairingUrl': 'http://pair.example.net/' }, 'wss://relay.vondo.app/sync', true, 'https://pair.example.net'],
  ])('derives the addresses from %s', (_name, items: Record<string, string>, relayUrl, usingDefaultRelay, base) => {
    expect(readRelayEndpoints({ getItem: (key) => items[key] ?? null })).toEqual({ relayUrl, usingDefaultRelay, pairingBaseUrl: base });
  });

  it("starts from the back end's address, which an override still replaces", () => {
    const loopback = 'ws://127.0.0.1:4000/sync';
    expect(readRelayEndpoints(null, loopback)).toEqual({ relayUrl: loopback, usingDefaultRelay: true, pairingBaseUrl: 'http://127.0.0.1:4000' });
    const items: Record<string, string> = { 'vondo.relayUrl': 'relay.example.net' };
    expect(readRelayEndpoints({ getItem: (key) => items[key] ?? null }, loopback).relayUrl).toBe('wss://relay.example.net/sync');
  });

  it('counts an unreadable storage as no overrides', () => {
    const broken = { getItem: () => { throw new Error('denied'); } };
    expect(readRelayEndpoints(broken).relayUrl).toBe('wss://relay.vondo.app/sync');
    expect(readRelayEndpoints(null).pairingBaseUrl).toBe('https://relay.vondo.app');
  });
});
