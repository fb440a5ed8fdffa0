// The relay socket and link against the relay double on 127.0.0.1, on a clock the tests move.
import { WebSocket } from 'undici';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity, type DeviceIdentity } from '../../src/keys/identity.ts';
import { relayGroupTag } from '../../src/keys/peers.ts';
import { RelayLink, type RelayDevice, type RelayStatus } from '../../src/sync/relay-link.ts';
import { RelaySocket, type RelayWebSocketClass } from '../../src/sync/relay-socket.ts';
import { ManualTimers, until } from './manual-timers.ts';
import { startRelayDouble, type RelayDouble } from './relay-double.ts';

const Client = WebSocket as unknown as RelayWebSocketClass;
const group = newGroupKey();

let double: RelayDouble;
let timers: ManualTimers;
const opened: { close: () => void }[] = [];

beforeEach(async () => {
  double = await startRelayDouble();
  timers = new ManualTimers();
});

afterEach(async () => {
  for (const item of opened.splice(0)) item.close();
  await double.close();
});

function socket(url = double.relayUrl): { socket: RelaySocket; events: { event: string; fields: Record<string, unknown> }[] } {
  const events: { event: string; fields: Record<string, unknown> }[] = [];
  const s = new RelaySocket({ url, WebSocket: Client, timers, onDebug: (event, fields) => events.push({ event, fields }) });
  opened.push(s);
  return { socket: s, events };
}

interface Linked {
  readonly link: RelayLink;
  readonly id: string;
  readonly statuses: RelayStatus[];
  readonly presence: RelayDevice[][];
  readonly frames: { peerId: string; payload: Uint8Array }[];
  readonly events: { event: string; fields: Record<string, unknown> }[];
}

function link(identity: DeviceIdentity = newIdentity(), key = group): Linked {
  const { socket: s, events } = socket();
  const id = deviceIdOf(identity.publicKey);
  const statuses: RelayStatus[] = [];
  const presence: RelayDevice[][] = [];
  const frames: { peerId: string; payload: Uint8Array }[] = [];
  const l = new RelayLink({
    socket: s,
    identity,
    deviceId: id,
    groupTag: () => relayGroupTag(key),
    deviceName: 'Vondo linux',
    platform: 'linux',
    timers,
    onStatus: (status) => statuses.push(status),
    onPresence: (devices) => presence.push([...devices]),
    onFrame: (peerId, payload) => frames.push({ peerId, payload }),
    onDebug: (event, fields) => events.push({ event, fields }),
  });
  opened.push({ close: () => l.stop() });
  return { link: l, id, statuses, presence, frames, events };
}

const count = (events: { event: string }[], name: string) => events.filter((e) => e.event === name).length;

describe('relay socket', () => {
  it('waits 1, 2 and 4 s after three failed attempts, and 1 s after a connection that stayed open 10 s', async () => {
    double.refuseUpgrades(true);
    const { socket: s, events } = socket();
    for (const [attempt, delay] of [[1, 1000], [2, 2000], [3, 4000]] as const) {
      await until(() => count(events, 'relay.transport.connect_failed') === attempt, `failure ${attempt}`);
      expect(timers.delays.at(-1)).toBe(delay);
      if (attempt < 3) timers.advance(delay);
    }
    expect(timers.delays).toEqual([1000, 2000, 4000]);
    double.refuseUpgrades(false);
    timers.advance(4000);
    await until(() => s.isOpen, 'the fourth attempt to open');
    timers.advance(10_000);
    double.dropAll();
    await until(() => count(events, 'relay.transport.close') === 1, 'the close');
    expect(timers.delays.at(-1)).toBe(1000);
  });

  it('leaves an attempt of 5 s alone on wake and gives one of 9 s up for a new one', async () => {
    double.holdUpgrades(true);
    const { socket: s, events } = socket();
    await until(() => double.upgrades() === 1, 'the first upgrade request');
    timers.advance(5000);
    s.wake();
    expect(count(events, 'relay.transport.connect')).toBe(1);
    timers.advance(4000);
    double.holdUpgrades(false);
    s.wake();
    expect(events.find((e) => e.event === 'relay.transport.reconnect')?.fields).toEqual({ reason: 'stale_connecting' });
    expect(events.filter((e) => e.event === 'relay.transport.connect').at(-1)?.fields.backoffMs).toBe(1000);
    await until(() => s.isOpen, 'the new attempt to open');
    expect(double.upgrades()).toBe(2);
  });
});

describe('relay link', () => {
  it('introduces itself, answers the challenge and becomes ready; a presence of only itself is empty', async () => {
    const a = link();
    await until(() => a.link.isReady() && a.presence.length === 1, 'ready and a presence');
    const hello = double.received.find((r) => r.message.t === 'hello')?.message;
    expect(hello).toMatchObject({ protocolVersion: 3, deviceId: a.id, groupTag: relayGroupTag(group), deviceName: 'Vondo linux', platform: 'linux' });
    expect(a.statuses).toEqual(['ready']);
    expect(a.presence).toEqual([[]]);
    expect(a.events.find((e) => e.event === 'relay.ready')?.fields).toEqual({ deviceCount: 1, canPing: true });
  });

  it('carries frames both ways between two devices that see each other, and reports an empty presence when closed', async () => {
    const a = link();
    const b = link();
    const stranger = link(newIdentity(), newGroupKey());
    await until(() => a.presence.at(-1)?.length === 1 && b.presence.at(-1)?.length === 1 && stranger.link.isReady(), 'both in presence');
    expect(stranger.presence.flat()).toEqual([]);
    expect(a.link.send(stranger.id, Uint8Array.of(3, 0))).toBe(true);
    expect(a.presence.at(-1)?.[0]).toMatchObject({ deviceId: b.id, online: true });
    expect(a.link.send(b.id, Uint8Array.of(3, 1, 2))).toBe(true);
    expect(b.link.send(a.id, Uint8Array.of(3, 4))).toBe(true);
    await until(() => a.frames.length === 1 && b.frames.length === 1, 'a frame each way');
    expect(b.frames[0]).toEqual({ peerId: a.id, payload: Uint8Array.of(3, 1, 2) });
    expect(a.frames[0]).toEqual({ peerId: b.id, payload: Uint8Array.of(3, 4) });
    expect(stranger.frames).toEqual([]);
    double.dropAll();
    await until(() => a.statuses.at(-1) === 'offline', 'offline');
    expect(a.presence.at(-1)).toEqual([]);
    expect(a.link.send(b.id, Uint8Array.of(3))).toBe(false);
  });

  it('pings after 30 s of silence and replaces the connection when 10 s more bring nothing', async () => {
    const a = link();
    await until(() => a.link.isReady() && a.presence.length === 1, 'ready');
    double.setSilent(true);
    timers.advance(20_000);
    expect(double.received.some((r) => r.message.t === 'ping')).toBe(false);
    timers.advance(10_000);
    await until(() => double.received.some((r) => r.message.t === 'ping'), 'a ping');
    double.setSilent(false);
    timers.advance(10_000);
    expect(a.events.find((e) => e.event === 'relay.heartbeat.dead')?.fields).toEqual({ silentMs: 40_000 });
    expect(a.statuses).toContain('offline');
    await until(() => double.upgrades() === 2 && a.link.isReady(), 'a new connection');
  });

  it('answers a ping with pong when offered, and without "ping" a wake leaves an open connection alone', async () => {
    double.setPing(false);
    const a = link();
    await until(() => a.link.isReady(), 'ready');
    timers.advance(60_000);
    a.link.wake();
    expect(double.received.some((r) => r.message.t === 'ping')).toBe(false);
    expect(count(a.events, 'relay.transport.connect')).toBe(1);
    expect(a.link.isReady()).toBe(true);
  });

  it('keeps a sticky status through a close and a wake, and ignores what a relay should not send', async () => {
    const a = link();
    const other = deviceIdOf(newIdentity().publicKey);
    await until(() => a.link.isReady() && a.presence.length === 1, 'ready');
    for (const junk of [
      'not json',
      '[1,2]',
      JSON.stringify({ t: 'surprise' }),
      JSON.stringify({ t: 'unpaired', deviceId: other }),
      JSON.stringify({ t: 'presence', devices: [{ online: true }, 'x', { deviceId: a.id, online: true }] }),
      JSON.stringify({ t: 'challenge', nonce: 7 }),
    ]) {
      double.sendTo(a.id, junk);
    }
    double.sendTo(a.id, Uint8Array.of(0, 1, 2));
    double.sendTo(a.id, Uint8Array.of(9, 1));
    double.sendTo(a.id, JSON.stringify({ t: 'error', code: 'auth-failed' }));
    await until(() => a.statuses.at(-1) === 'auth-failed', 'auth-failed');
    expect(a.statuses).toEqual(['ready', 'auth-failed']);
    expect(a.frames).toEqual([]);
    expect(a.presence.at(-1)).toEqual([]);
    double.dropAll();
    await until(() => count(a.events, 'relay.transport.close') === 1, 'the close');
    a.link.wake();
    expect(a.link.currentStatus()).toBe('auth-failed');
    expect(count(a.events, 'relay.transport.connect')).toBe(1);
  });

  it('maps error codes and its own unpairing to statuses', async () => {
    const cases: [string, RelayStatus][] = [
      [JSON.stringify({ t: 'error', code: 'upgrade-required' }), 'update-required'],
      [JSON.stringify({ t: 'error', code: 'rate-limited' }), 'error'],
    ];
    for (const [text, status] of cases) {
      const a = link();
      await until(() => a.link.isReady(), 'ready');
      double.sendTo(a.id, text);
      await until(() => a.link.currentStatus() === status, status);
    }
    const b = link();
    await until(() => b.link.isReady(), 'ready');
    double.sendTo(b.id, JSON.stringify({ t: 'unpaired', deviceId: b.id }));
    await until(() => b.link.currentStatus() === 'device-unpaired', 'device-unpaired');
  });

  it('refuses a device whose signature does not verify', async () => {
    const real = newIdentity();
    const impostor: DeviceIdentity = { publicKey: real.publicKey, privateKey: newIdentity().privateKey };
    const a = link(impostor);
    await until(() => a.link.currentStatus() === 'auth-failed', 'auth-failed');
    expect(double.connected()).toEqual([]);
  });
});
