// The LAN link over a fake native LAN adapter that records what it is asked and lets the test hand it
// frames and connection events.
import { describe, expect, it } from 'vitest';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../../src/keys/identity.ts';
import { makeLanHello } from '../../src/keys/peers.ts';
import { LanLink } from '../../src/sync/lan-link.ts';
import type { LanPeer, LanPeerLost, SyncLan } from '../../src/sync/pairing-lan-port.ts';
import { decodePeerMessage, encodePeerMessage, type PeerMessage } from '../../src/sync/peer-messages.ts';
import { ManualTimers } from './manual-timers.ts';

interface FakeNative extends SyncLan {
  readonly calls: string[];
  readonly broadcasts: PeerMessage[];
  readonly sent: { peerId: string; message: PeerMessage | undefined }[];
  reach: number;
  startError?: Error;
  frame(message: PeerMessage): void;
  peer(peer: LanPeer): void;
  lost(lost: LanPeerLost): void;
  listeners(): number;
}

function fakeNative(): FakeNative {
  const frames = new Set<(bytes: Uint8Array) => void>();
  const peers = new Set<(peer: LanPeer) => void>();
  const losts = new Set<(lost: LanPeerLost) => void>();
  const sub = <T>(set: Set<T>, listener: T) => {
    set.add(listener);
    return { remove: () => void set.delete(listener) };
  };
  const native: FakeNative = {
    calls: [],
    broadcasts: [],
    sent: [],
    reach: 1,
    start: async ({ discoveryTag }) => {
      native.calls.push(`start ${discoveryTag}`);
      if (native.startError) throw native.startError;
    },
    stop: async () => void native.calls.push('stop'),
    setDiscoveryTag: async (tag) => void native.calls.push(`retag ${tag}`),
    broadcast: async (bytes) => {
      const message = decodePeerMessage(bytes);
      if (message) native.broadcasts.push(message);
      return 1;
    },
    send: async (peerId, bytes) => {
      native.sent.push({ peerId, message: decodePeerMessage(bytes) });
      return native.reach;
    },
    setPeerVerified: async (deviceId, verified) => void native.calls.push(`verified ${deviceId} ${String(verified)}`),
    onFrame: (listener) => sub(frames, listener),
    onPeer: (listener) => sub(peers, listener),
    onPeerLost: (listener) => sub(losts, listener),
    onDiagnostic: () => ({ remove: () => undefined }),
    frame: (message) => {
      const bytes = encodePeerMessage(message);
      for (const listener of [...frames]) listener(bytes);
    },
    peer: (peer) => peers.forEach((l) => l(peer)),
    lost: (lost) => losts.forEach((l) => l(lost)),
    listeners: () => frames.size + peers.size + losts.size,
  };
  return native;
}

function setup(options: { cooldown?: number } = {}) {
  const group = newGroupKey();
  const identity = newIdentity();
  const native = fakeNative();
  const timers = new ManualTimers();
  const events: { event: string; fields: Record<string, unknown> }[] = [];
  const up: string[] = [];
  const down: string[] = [];
  const frames: { from: string; payload: Uint8Array }[] = [];
  const link = new LanLink({
    native,
    identity,
    deviceId: deviceIdOf(identity.publicKey),
    group: () => group,
    timers,
    discoveryRestartCooldownMs: options.cooldown ?? 30_000,
    onPeerUp: (id, key) => up.push(`${id} ${key}`),
    onPeerDown: (id) => down.push(id),
    onFrame: (from, payload) => frames.push({ from, payload }),
    onDebug: (event, fields) => events.push({ event, fields }),
  });
  const stranger = (key: GroupKey = group) => {
    const id = newIdentity();
    return { id: deviceIdOf(id.publicKey), publicKey: id.publicKey, hello: makeLanHello(id, key) };
  };
  return { group, native, timers, events, up, down, frames, link, self: deviceIdOf(identity.publicKey), stranger };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const hellos = (native: FakeNative) => native.broadcasts.filter((m) => m.t === 'hello').length;

describe('LAN link', () => {
  it('keeps a device of its group: answers its hello, proves it and carries frames both ways', async () => {
    const t = setup();
    await t.link.start();
    t.native.peer({ deviceId: 'x', discoveryTag: 'another group' });
    expect(hellos(t.native)).toBe(0);
    t.native.peer({ deviceId: 'x', discoveryTag: '' });
    await settle();
    expect(hellos(t.native)).toBe(1);
    const peer = t.stranger();
    t.native.frame({ t: 'hello', hello: peer.hello });
    await settle();
    expect(t.up).toEqual([`${peer.id} ${peer.publicKey}`]);
    expect(t.link.connectedPeers()).toEqual([peer.id]);
    expect(t.native.calls).toContain(`verified ${peer.id} true`);
    expect(hellos(t.native)).toBe(2);

    t.native.frame({ t: 'data', from: peer.id, to: t.self, payload: Uint8Array.of(3, 1) });
    t.native.frame({ t: 'data', from: peer.id, to: 'someone-else', payload: Uint8Array.of(3, 2) });
    expect(t.frames).toEqual([{ from: peer.id, payload: Uint8Array.of(3, 1) }]);

    expect(t.link.send(peer.id, Uint8Array.of(7))).toBe(true);
    expect(t.link.send('nobody', Uint8Array.of(7))).toBe(false);
    expect(t.native.sent[0]).toEqual({ peerId: peer.id, message: { t: 'data', from: t.self, to: peer.id, payload: Uint8Array.of(7) } });
    t.native.reach = 0;
    t.link.send(peer.id, Uint8Array.of(8));
    await settle();
    expect(t.down).toEqual([peer.id]);
    expect(t.events.at(-1)).toEqual({ event: 'lan.peer.down', fields: { peerId: peer.id, reason: 'write_failed' } });
  });

  it('rejects a hello of another group: no peer, its connection closed, its data dropped with a hello', async () => {
    const t = setup();
    await t.link.start();
    const outsider = t.stranger(newGroupKey());
    t.native.frame({ t: 'hello', hello: outsider.hello });
    const forged = { ...t.stranger().hello, signature: outsider.hello.signature };
    t.native.frame({ t: 'hello', hello: forged });
    await settle();
    expect(t.up).toEqual([]);
    expect(t.native.calls.filter((c) => c.startsWith('verified'))).toEqual([`verified ${outsider.id} false`, `verified ${forged.deviceId} false`]);
    expect(t.events.filter((e) => e.event === 'lan.hello.rejected').map((e) => e.fields.peerId)).toEqual([outsider.id, forged.deviceId]);
    const before = hellos(t.native);
    t.native.frame({ t: 'data', from: outsider.id, to: t.self, payload: Uint8Array.of(1) });
    t.native.frame({ t: 'ping', from: outsider.id });
    await settle();
    expect(t.frames).toEqual([]);
    expect(hellos(t.native)).toBe(before + 2);
    expect(t.link.connectedPeers()).toEqual([]);
  });

  it('does not close a known peer for a hello that only names it', async () => {
    const t = setup();
    await t.link.start();
    const peer = t.stranger();
    t.native.frame({ t: 'hello', hello: peer.hello });
    t.native.frame({ t: 'hello', hello: { ...peer.hello, proof: peer.hello.signature } });
    await settle();
    expect(t.link.connectedPeers()).toEqual([peer.id]);
    expect(t.native.calls).not.toContain(`verified ${peer.id} false`);
  });

  it('pings while peers remain and drops one silent for more than 30 s', async () => {
    const t = setup();
    await t.link.start();
    const peer = t.stranger();
    t.native.frame({ t: 'hello', hello: peer.hello });
    t.timers.advance(30_000);
    expect(t.native.broadcasts.filter((m) => m.t === 'ping')).toHaveLength(3);
    expect(t.down).toEqual([]);
    t.timers.advance(10_000);
    expect(t.down).toEqual([peer.id]);
    expect(t.events.at(-1)).toEqual({ event: 'lan.peer.down', fields: { peerId: peer.id, reason: 'silent' } });
    expect(t.native.broadcasts.filter((m) => m.t === 'ping')).toHaveLength(3);
  });

  it('restarts discovery on wake at most once within the cooldown unless the network changed', async () => {
    const t = setup({ cooldown: 30_000 });
    await t.link.start();
    const retags = () => t.native.calls.filter((c) => c.startsWith('retag')).length;
    t.timers.advance(31_000);
    t.link.wake();
    t.timers.advance(1000);
    t.link.wake();
    await settle();
    expect(retags()).toBe(1);
    expect(t.events.at(-1)).toEqual({ event: 'lan.wake.discovery_restart_skipped', fields: { sinceMs: 1000 } });
    t.link.wake({ networkChanged: true });
    await settle();
    expect(retags()).toBe(2);
    t.native.frame({ t: 'hello', hello: t.stranger().hello });
    const before = hellos(t.native);
    t.link.wake({ networkChanged: true });
    expect(hellos(t.native)).toBe(before + 1);
    expect(retags()).toBe(2);
  });

  it('fails its start with the transport error and listens to nothing after', async () => {
    const t = setup();
    t.native.startError = new Error('LAN sync is already running');
    await expect(t.link.start()).rejects.toThrow('LAN sync is already running');
    expect(t.link.isStarted()).toBe(false);
    expect(t.native.listeners()).toBe(0);
  });

  it('drops peers whose connections are lost, and all of them at stop', async () => {
    const t = setup();
    await t.link.start();
    const [p, q, r] = [t.stranger(), t.stranger(), t.stranger()];
    for (const peer of [p, q, r]) t.native.frame({ t: 'hello', hello: peer.hello });
    t.native.lost({ deviceId: p.id, remainingPeers: 2 });
    t.native.lost({ deviceId: '', remainingPeers: 1 });
    expect(t.down).toEqual([p.id]);
    t.native.lost({ deviceId: '', remainingPeers: 0 });
    expect(t.down).toEqual([p.id, q.id, r.id]);
    t.native.frame({ t: 'hello', hello: p.hello });
    await t.link.stop();
    expect(t.down.at(-1)).toBe(p.id);
    expect(t.native.calls.at(-1)).toBe('stop');
    expect(t.native.listeners()).toBe(0);
  });
});
